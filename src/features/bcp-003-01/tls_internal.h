// Shared by the TLS sockets and the self-signed certificate maker.
#pragma once

#include <memory>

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

// Makes a self-signed RSA-2048 certificate (365 days, SHA-1) and its key at
// these paths when either file is missing; both are then written anew. A path
// that holds anything but a regular file (a planted link above all) is never
// written through. True when both files are there afterwards.
bool create_cert(const char* certFile, const char* keyFile);

// Prints the calling thread's OpenSSL error queue to standard error and empties it.
void logOpenSslErrors();

}  // namespace http_server
}  // namespace vantrel
