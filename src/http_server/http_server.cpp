// Life of the server: create (bound, not listening), routes added, start (the
// server thread listens and runs the server loop), stop, wait, destroy. The
// connections themselves are served in http_server_conn.cpp.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>

#include "http_rest_endpoint/http_rest_endpoint.h"
#include "http_server/http_server_internal.h"
#include "util/log.h"

namespace {

constexpr int kListenBacklog = 128;
// A connection is handed to the server once its first bytes have come, or
// after this many seconds without any (the kernel holds it meanwhile).
constexpr int kDeferAcceptSeconds = 1;

void onAcceptRetry(evutil_socket_t, short, void* arg) noexcept {
    auto* server = static_cast<HttpServer*>(arg);
    VTL_ASSERT_SERVER_THREAD(server);
    if (server->clients.size() < HttpServer::kMaxClients) event_add(server->listenEvent, nullptr);
}

void* server_thread(void* arg) {
    auto* server = static_cast<HttpServer*>(arg);
    const vantrel::ThreadOwnerScope owner(server->serverThread);
    // A peer that vanishes makes writes on its socket raise SIGPIPE; blocked in
    // this thread (the host's own signal handling stays as it is), the write
    // fails with EPIPE instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    if (listen(server->listenFd, kListenBacklog) != 0) {
        char text[256];
        VTL_ERROR("Error listening on HTTP server socket: %s\n", strerror_r(errno, text, sizeof text));
        return nullptr;
    }
    event_add(server->listenEvent, nullptr);
    VTL_INFO("HTTP server listening\n");
    event_base_loop(server->serverBase, EVLOOP_NO_EXIT_ON_EMPTY);
    return nullptr;
}

// Null after logging `message` and freeing what was built.
HttpServer* failCreate(HttpServer* server, const char* message) {
    VTL_ERROR("%s", message);
    http_server_destroy(server);
    return nullptr;
}

}  // namespace

HttpServer* http_server_create(const HttpServerConfig& config) {
    auto* server = new (std::nothrow) HttpServer();
    if (!server) return nullptr;
    server->serverBase = event_base_new();
    server->config = config;
    if (!server->serverBase) return failCreate(server, "Unable to create HTTP server event base\n");

    server->listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server->listenFd < 0) return failCreate(server, "Unable to create HTTP server socket\n");
    // No SO_REUSEPORT: a second process must not be able to bind the port
    // beside a running node and take part of its connections.
    int one = 1;
    setsockopt(server->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(config.port);
    // inet_pton, not inet_addr: a text that is no address (an interface
    // without one gives "") must fail here, not bind to 255.255.255.255.
    if (inet_pton(AF_INET, config.bindAddress.c_str(), &address.sin_addr) != 1 ||
        bind(server->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return failCreate(server, "Error binding HTTP server socket\n");
    evutil_make_socket_nonblocking(server->listenFd);
    // Most clients send their request (or TLS hello) right after connecting:
    // taken only then, the first read finds it, and the connection needs no
    // read event at all (no epoll registration, no wait, no wake).
    setsockopt(server->listenFd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &kDeferAcceptSeconds, sizeof kDeferAcceptSeconds);

    if (config.secure)
        server->serverSocket = vantrel::http_server::createOpenSslServerSocket(config, server->listenFd);
    else
        server->serverSocket = vantrel::http_server::createDefaultServerSocket(server->listenFd);
    if (!server->serverSocket) return failCreate(server, "Error creating HTTP server socket\n");

    server->listenEvent = event_new(server->serverBase, server->listenFd, EV_READ | EV_PERSIST, on_accept, server);
    server->acceptRetryEvent = evtimer_new(server->serverBase, onAcceptRetry, server);
    server->trimEvent = evtimer_new(server->serverBase, onTrimDue, server);
    if (!server->listenEvent || !server->acceptRetryEvent || !server->trimEvent ||
        !server->toApplication.open(config.eventBase) || !server->toServer.open(server->serverBase))
        return failCreate(server, "Unable to create HTTP server events\n");

    HttpParser::initSettings();
    return server;
}

size_t http_server_add_route(HttpServer* server, HttpMethod method, const char* uri, const RouteHandler& handler) {
    std::string path(uri);
    bool prefix = !path.empty() && path.back() == '*';
    if (prefix) path.pop_back();
    server->routes.push_back(Route{method, path, handler, prefix});
    return server->routes.size();
}

std::vector<vantrel::nmos::HttpRestEndpoint*>* http_server_get_endpointers(HttpServer* server) {
    return &server->endpointers;
}

int http_server_start(HttpServer* server) {
    int error = pthread_create(&server->thread, nullptr, server_thread, server);
    if (error != 0) return error;
    server->started = true;
    return 0;
}

void http_server_stop(HttpServer* server) {
    if (server->started) event_base_loopexit(server->serverBase, nullptr);
}

void http_server_wait(HttpServer* server) {
    if (!server->started) return;
    pthread_join(server->thread, nullptr);
    // The server loop has ended; nothing else touches the clients now.
    while (!server->clients.empty()) cleanupClient(server->clients.front());
}

void http_server_destroy(HttpServer* server) {
    if (!server) return;
    delete server->serverSocket;
    if (server->listenFd >= 0) {
        shutdown(server->listenFd, SHUT_RDWR);
        close(server->listenFd);
    }
    if (server->listenEvent) event_free(server->listenEvent);
    if (server->acceptRetryEvent) event_free(server->acceptRetryEvent);
    if (server->trimEvent) event_free(server->trimEvent);
    server->toApplication.close();
    server->toServer.close();
    if (server->serverBase) event_base_free(server->serverBase);
    for (vantrel::nmos::HttpRestEndpoint* endpoint : server->endpointers) delete endpoint;
    delete server;
}

void http_server_replace_ctx_certkeys(HttpServer*, const char*, const char*, const char*) {}
