// TLS 1.2 sockets of the HTTP server (AMWA BCP-003-01), through OpenSSL.
#pragma once

#include "http_server/http_server.h"
#include "http_server/http_socket.h"

namespace vantrel {
namespace http_server {

// The TLS socket factory on the listening descriptor `fd` (not owned), with
// both certificate and key pairs of `config` loaded into one context; a pair
// whose two files are not both there is first made anew as a self-signed one.
// Null after logging when the context cannot be set up. Only for a secure
// configuration.
IServerSocket* createOpenSslServerSocket(const HttpServerConfig& config, int fd);

// Replaces one certificate chain and key of a running server's TLS context;
// `keyType` is "RSA" or "ECDSA". Any thread. The pair is read and checked
// first: a pair that cannot be read or does not match leaves the context as
// it was (logged). Nothing happens for a plain server.
void replaceCtxCertKey(IServerSocket* socket, const char* certFile, const char* keyFile, const char* keyType);

}  // namespace http_server
}  // namespace vantrel
