// Embedded HTTP/1.1 server. It has its own thread and libevent loop, which
// accept, read, parse, write and close connections; route handlers run on the
// caller's loop (HttpServerConfig::eventBase). One request per connection: every
// connection is closed after its response. Limits against slow or greedy
// clients: 5 s of silence at each wait, 10 s for the whole request, 128 open
// connections (the one that has waited longest for its request, or lingered
// longest, makes room for a new one), request bodies up to 1 MiB (beyond:
// "413 Payload Too Large"), targets up to 8 KiB, header blocks up to 80 KiB.
// Requests it refuses the server answers itself (400, 413, 414, 431, 501,
// 505); it adds "Content-Length" to every answer that has a body.
//
// Order of calls: http_server_create; every http_server_add_route and every push
// into http_server_get_endpointers; http_server_start; later http_server_stop
// (any thread), http_server_wait, http_server_destroy. No route may be added
// after start: the route table has no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/nmos/http_route.h"

struct event_base;

namespace vantrel {
class ThreadOwner;
namespace nmos {
class HttpRestEndpoint;
}
}  // namespace vantrel

// Filled by the caller and copied by http_server_create.
struct HttpServerConfig {
    uint16_t port = 0;                // host byte order
    std::string bindAddress;          // dotted IPv4
    bool secure = false;              // TLS instead of plain TCP
    event_base* eventBase = nullptr;  // not owned: the loop where route handlers run
    // Not owned: the thread that runs eventBase's loop, which debug builds
    // check route handlers against; null: not checked.
    const vantrel::ThreadOwner* applicationThread = nullptr;
    // Not owned; read only while http_server_create runs, and only when secure.
    const char* certFile = nullptr;
    const char* keyFile = nullptr;
    const char* rsaCertFile = nullptr;
    const char* rsaKeyFile = nullptr;
    // The names clients reach the node by, also read only while http_server_create
    // runs and only when secure: a self-made certificate names them (besides
    // "localhost" and 127.0.0.1), and one that is there already is checked for
    // the host names.
    std::vector<std::string> certificateHostNames;
    std::vector<std::string> certificateAddresses;  // dotted IPv4
};

// A new server, bound but not listening yet; null after logging, with nothing
// left behind.
HttpServer* http_server_create(const HttpServerConfig& config);

// http_server_add_route (vantrel/nmos/http_route.h) appends the routes.

// The server owns every endpoint pushed here and deletes it in http_server_destroy.
std::vector<vantrel::nmos::HttpRestEndpoint*>* http_server_get_endpointers(HttpServer* server);

// 0 when the server thread runs; otherwise the error number of the thread creation.
int http_server_start(HttpServer* server);
// Any thread. Makes the server loop exit (also when it has not begun yet).
void http_server_stop(HttpServer* server);
// Joins the server thread, then closes every connection still open. The
// application loop must no longer run by then: a request still queued there is
// freed here.
void http_server_wait(HttpServer* server);
// Requires that no connection is open (after http_server_wait, or never started).
void http_server_destroy(HttpServer* server);

// Does nothing: a TLS pair is replaced through vantrel::http_server::replaceCtxCertKey.
void http_server_replace_ctx_certkeys(HttpServer* server, const char* certFile, const char* keyFile,
                                      const char* keyType);
