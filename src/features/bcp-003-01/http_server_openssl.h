// TLS 1.2 sockets of the HTTP server (AMWA BCP-003-01), through OpenSSL.
#pragma once

#include "http_server/http_socket.h"

namespace vantrel {
namespace http_server {

// createOpenSslServerSocket, the factory the server calls, is declared with
// the socket interfaces in http_server/http_socket.h.

// Replaces one certificate chain and key of a running server's TLS context;
// `keyType` is "RSA" or "ECDSA". Any thread. The pair is read and checked
// first: a pair that cannot be read or does not match leaves the context as
// it was (logged). Nothing happens for a plain server.
void replaceCtxCertKey(IServerSocket* socket, const char* certFile, const char* keyFile, const char* keyType);

}  // namespace http_server
}  // namespace vantrel
