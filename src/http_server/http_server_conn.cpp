// Serving connections on the server loop: accept, read and parse one request,
// hand it to the application loop, write the response it comes back with,
// close. Every wait on a socket allows 5 seconds of silence. A connection is
// always closed through a queued cleanupClient, never inside one of its own
// event callbacks, so that no callback frees the event it runs from.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "http_server/http_server_internal.h"
#include "util/log.h"

using vantrel::http_server::IClientSocket;
using vantrel::http_server::kSocketWouldBlock;

namespace {

const timeval kSilenceAllowed{5, 0};
// Pause before accepting again after a failed accept with no connection open.
const timeval kAcceptRetryPause{0, 100 * 1000};

void onSocketReady(evutil_socket_t fd, short what, void* arg) noexcept;

void onCleanupQueued(evutil_socket_t, short, void* arg) noexcept { cleanupClient(static_cast<Client*>(arg)); }

void queueCleanup(Client* client) { queue_on(client->server->serverBase, onCleanupQueued, client); }

void deleteClientSocket(IClientSocket* socket) {
    VTL_WARN("IClientSocket need delete\n");
    delete socket;
}

// Null when no memory can be had for the record (nothing is listed then).
Client* createClient(HttpServer* server, int fd) {
    Client* client;
    try {
        auto made = std::make_unique<Client>(server, fd);
        server->clients.push_back(made.get());
        client = made.release();  // listed: cleanupClient frees it from now on
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    client->listPosition = std::prev(server->clients.end());

    evutil_make_socket_nonblocking(fd);
    client->readEvent = event_new(server->serverBase, fd, EV_READ, onSocketReady, client);
    client->writeEvent = event_new(server->serverBase, fd, EV_WRITE, onSocketReady, client);
    if (client->readEvent && client->writeEvent) {
        try {
            IClientSocket* socket = server->serverSocket->createClient(
                fd, [client] { event_add(client->readEvent, &kSilenceAllowed); },
                [client] { event_add(client->writeEvent, &kSilenceAllowed); });
            if (socket) client->socket.reset(socket, deleteClientSocket);
        } catch (const std::bad_alloc&) {
            // no socket object: the connection is closed as an error below
        }
    }
    if (!client->socket) {
        VTL_ERROR("Error creating client socket %d\n", fd);
        client->state = Client::StateError;
    }
    return client;
}

void refuseRequest(Client* client) {
    http_errno error = HTTP_PARSER_ERRNO(&client->parser.parser);
    VTL_ERROR("Error parsing HTTP request: %s %s\n", http_errno_name(error), http_errno_description(error));
    client->parser.error = true;
    client->state = Client::StateError;
    queueCleanup(client);
}

// The request is complete: park the connection and hand it to the application loop.
void processRequestData(Client* client) {
    client->state = Client::StateProcess;
    event_del(client->readEvent);
    event_del(client->writeEvent);
    queue_on(client->server->config.eventBase, generateResponse, client);
}

enum class ParseResult { NeedMore, Complete, Refused };

// Feeds `count` bytes of the read buffer (0: end of input) to the parser.
ParseResult process(Client* client, size_t count) {
    size_t parsed = client->parser.execute(client->server->readBuffer, count);
    if (client->parser.complete) return ParseResult::Complete;
    // An error is taken at once, also when the parser consumed part of the
    // chunk before it stopped; an end of input before the request was whole
    // (parsed == 0) refuses it too.
    if (client->parser.failed() || parsed == 0) return ParseResult::Refused;
    return ParseResult::NeedMore;
}

void readRequest(Client* client) {
    HttpServer* server = client->server;
    for (;;) {
        ssize_t count = client->socket->read(server->readBuffer, sizeof server->readBuffer);
        if (count == kSocketWouldBlock) return;
        if (count < 0) {
            client->state = Client::StateError;
            queueCleanup(client);
            return;
        }
        switch (process(client, static_cast<size_t>(count))) {
            case ParseResult::NeedMore:
                break;
            case ParseResult::Complete:
                processRequestData(client);
                return;
            case ParseResult::Refused:
                refuseRequest(client);
                return;
        }
    }
}

void writeResponse(Client* client) {
    const std::vector<char>& buf = client->response.buf;
    while (client->written < buf.size()) {
        ssize_t count = client->socket->write(buf.data() + client->written, buf.size() - client->written);
        if (count == kSocketWouldBlock) return;
        if (count <= 0) {
            client->state = Client::StateError;
            break;
        }
        client->written += static_cast<size_t>(count);
    }
    if (client->state != Client::StateError) client->state = Client::StateDone;
    event_del(client->readEvent);
    event_del(client->writeEvent);
    queueCleanup(client);
}

// Callback of both client events; also called directly (what == 0) to try the
// socket at once.
void onSocketReady(evutil_socket_t fd, short what, void* arg) noexcept {
    auto* client = static_cast<Client*>(arg);
    if (what & EV_TIMEOUT) {
        VTL_ERROR("Client socket: %d timed out\n", static_cast<int>(fd));
        queueCleanup(client);
        return;
    }
    switch (client->state) {
        case Client::StateRead:
            readRequest(client);
            return;
        case Client::StateWrite:
            writeResponse(client);
            return;
        case Client::StateError:
            queueCleanup(client);
            return;
        case Client::StateProcess:
        case Client::StateDone:
            return;  // no event is armed in these states
    }
}

}  // namespace

// The one way a client crosses to another loop. The caller has disarmed both
// client events; from here the client belongs to the loop of `base`, and the
// queued `fn` owns it. libevent frees its one-shot record, never the client. A
// loop that has stopped never runs `fn`: such a client is freed by
// http_server_wait. Failing to queue (no memory) is logged; the client then
// stays parked until http_server_wait.
bool queue_on(event_base* base, event_callback_fn fn, Client* client) {
    static const timeval kNow{0, 0};
    if (event_base_once(base, -1, EV_TIMEOUT, fn, client, &kNow) == 0) return true;
    VTL_ERROR("Error queueing HTTP client %d\n", client->fd);
    return false;
}

void on_accept(evutil_socket_t, short, void* arg) noexcept {
    auto* server = static_cast<HttpServer*>(arg);
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    int fd = accept(server->listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (fd < 0) {
        VTL_INFO("Error accepting client connection\n");
        // With a connection open, its clean-up re-arms accepting.
        if (server->clients.empty()) event_add(server->acceptRetryEvent, &kAcceptRetryPause);
        return;
    }
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    VTL_INFO("Accept 1 client.  %s:%d\n", address, ntohs(peer.sin_port));

    Client* client = createClient(server, fd);
    if (!client) {
        VTL_ERROR("Out of memory for HTTP client %d\n", fd);
        close(fd);
        event_add(server->acceptRetryEvent, &kAcceptRetryPause);
        return;
    }
    if (server->clients.size() >= HttpServer::kMaxClients) {
        VTL_TRACE("Maximum number of client connections reached.\n");
    } else {
        event_add(server->listenEvent, nullptr);
    }
    onSocketReady(fd, 0, client);
}

void onResponseGenerated(evutil_socket_t, short, void* arg) noexcept {
    auto* client = static_cast<Client*>(arg);
    client->state = Client::StateWrite;
    onSocketReady(client->fd, 0, client);
}

void cleanupClient(Client* client) {
    HttpServer* server = client->server;
    event_add(server->listenEvent, nullptr);
    if (client->readEvent) event_free(client->readEvent);
    if (client->writeEvent) event_free(client->writeEvent);
    shutdown(client->fd, SHUT_RDWR);
    close(client->fd);
    server->clients.erase(client->listPosition);
    client->socket.reset();
    delete client;
}
