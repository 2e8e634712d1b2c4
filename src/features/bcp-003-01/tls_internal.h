// Shared by the TLS sockets and the self-signed certificate maker.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace vantrel {
namespace http_server {

// unique_ptr deleter calling an OpenSSL free function.
template <auto Free>
struct Freer {
    template <typename T>
    void operator()(T* object) const {
        Free(object);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;

// Who a self-made certificate is for.
struct CertificateIdentity {
    std::string unit;                    // the subject's OU: tells the two pairs' certificates apart
    std::vector<std::string> hostNames;  // DNS names clients are given, besides "localhost"
    std::vector<std::string> addresses;  // dotted IPv4 addresses, besides 127.0.0.1
};

// Makes a self-signed RSA-2048 X.509 v3 certificate (365 days, SHA-256)
// naming `identity`, and its key, at these paths when either file is missing;
// both are then written anew. Two files that are there are kept as they are;
// a certificate among them that does not name every host name of `identity`
// is reported in one line. A path that holds anything but a regular file (a
// planted link above all) is never written through. True when both files are
// there afterwards.
bool create_cert(const char* certFile, const char* keyFile, const CertificateIdentity& identity);

// Refuses to ask for the pass phrase of an encrypted PEM file.
int noPassphrase(char*, int, int, void*);

// Prints the calling thread's OpenSSL error queue to standard error and empties it.
void logOpenSslErrors();

}  // namespace http_server
}  // namespace vantrel
