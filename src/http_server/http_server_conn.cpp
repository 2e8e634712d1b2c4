// Serving connections on the server loop: accept, read and parse one request,
// hand it to the application loop, write the response it comes back with,
// close. Every wait on a socket allows 5 seconds of silence, and the whole
// request must arrive within 10 seconds of the accept. A request refused
// before it was read whole gets the server's own answer, and the connection
// then lingers: what the client still sends is read and dropped until it has
// been silent for 2 seconds, for at most 10 seconds, so that the close does
// not reset the connection under an answer the client has yet to read (a
// client that sends its whole body before it reads would lose it). A body
// is read only once the request budget grants it (http_request_budget.h); a
// connection waiting for that has no event armed and no time running. A
// connection is always closed through a queued cleanupClient, never inside
// one of its own event callbacks, so that no callback frees the event it runs
// from; the one exception is a connection closed to make room, which has no
// callback running and nothing queued (see makeRoom).
#include <arpa/inet.h>
#include <errno.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <new>

#include "http_headers/http_headers.h"
#include "http_headers/http_headers_internal.h"
#include "http_server/http_server_internal.h"
#include "util/log.h"

using vantrel::http_server::IClientSocket;
using vantrel::http_server::kSocketWouldBlock;

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::seconds kSilenceAllowed{5};
constexpr std::chrono::seconds kRequestTimeAllowed{10};
constexpr std::chrono::seconds kLingerSilence{2};
constexpr std::chrono::seconds kLingerTimeAllowed{10};
// Dropped per read while lingering (no copy: MSG_TRUNC).
constexpr size_t kLingerDropPerRead = 1024 * 1024;
// Reads of one connection per readiness event: a client that keeps its
// socket full must not keep the loop from the others.
constexpr int kReadsPerTurn = 16;
// A body of this size or more is large: see dropRequest.
constexpr size_t kLargeBody = 64 * 1024;
// Quiet time after the last large body before malloc is trimmed (see onTrimDue).
const timeval kTrimDelay{0, 100 * 1000};
// Pause before accepting again after a failed accept with no connection open.
const timeval kAcceptRetryPause{0, 100 * 1000};
const timeval kNow{0, 0};

void onSocketReady(evutil_socket_t fd, short what, void* arg) noexcept;

void queueCleanup(Client* client) { client->server->toServer.post(client, cleanupClient); }

// Ends the connection without (more of) a response: nothing of it runs again
// before the queued clean-up.
void abandon(Client* client) {
    client->state = Client::StateError;
    event_del(client->readEvent);
    event_del(client->writeEvent);
    queueCleanup(client);
}

timeval toTimeval(std::chrono::microseconds wait) {
    return timeval{static_cast<time_t>(wait.count() / 1000000), static_cast<suseconds_t>(wait.count() % 1000000)};
}

// How long the socket may now wait: the silence limit, and while the request
// is still coming no longer than its deadline allows. Notes which of the two
// ends the wait: libevent measures from its cached time, so the time-out may
// come slightly before the deadline by the clock read then.
timeval allowedWait(Client* client) {
    auto allowed = std::chrono::duration_cast<std::chrono::microseconds>(kSilenceAllowed);
    client->waitEndsAtDeadline = false;
    if (client->state == Client::StateRead) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(client->requestDeadline - SteadyClock::now());
        if (left < allowed) {
            allowed = std::max(left, std::chrono::microseconds::zero());
            client->waitEndsAtDeadline = true;
        }
    }
    return toTimeval(allowed);
}

void waitToRead(Client* client) {
    timeval allowed = allowedWait(client);
    event_add(client->readEvent, &allowed);
}

void waitToWrite(Client* client) {
    timeval allowed = allowedWait(client);
    event_add(client->writeEvent, &allowed);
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
    client->requestDeadline = SteadyClock::now() + kRequestTimeAllowed;

    client->readEvent = event_new(server->serverBase, fd, EV_READ, onSocketReady, client);
    client->writeEvent = event_new(server->serverBase, fd, EV_WRITE, onSocketReady, client);
    if (client->readEvent && client->writeEvent) {
        try {
            IClientSocket* socket = server->serverSocket->createClient(
                fd, [client] { waitToRead(client); }, [client] { waitToWrite(client); });
            client->socket.reset(socket);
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

// The input ended inside a request: closed without an answer, as for a
// client that went away.
void closeMidRequest(Client* client) {
    http_errno error = HTTP_PARSER_ERRNO(&client->parser.parser);
    VTL_ERROR("Error parsing HTTP request: %s %s\n", http_errno_name(error), http_errno_description(error));
    client->parser.error = true;
    abandon(client);
}

void writeResponse(Client* client);

// The request is done with (served, or refused): what it holds goes back to
// the budget, and a body's memory is freed now rather than at the close. When
// no other large body is in flight, malloc is soon asked to give back what it
// keeps (see onTrimDue).
void dropRequest(Client* client) {
    HttpReqMessage& request = client->request;
    HttpServer* server = client->server;
    const bool large = request.bodyStr.capacity() >= kLargeBody;
    if (!request.bodyStr.empty()) {
        std::string().swap(request.bodyStr);
        request.body = request.bodyStr.c_str();
    }
    server->budget.release(client);
    if (large && server->budget.largeBytesGranted() < kLargeBody) event_add(server->trimEvent, &kTrimDelay);
}

// The server's own answers, one per status it refuses with; made once, and
// shaped like a handler's error answer.
const std::string& refusalResponse(int status) {
    static const std::map<int, std::string> responses = [] {
        const std::map<int, const char*> errors = {
            {400, "Bad Request"},     {413, "Payload Too Large"},
            {414, "URI Too Long"},    {431, "Request Header Fields Too Large"},
            {501, "Not Implemented"}, {505, "HTTP Version Not Supported"},
        };
        std::map<int, std::string> made;
        for (const auto& [code, error] : errors) {
            HttpResMessage response;
            response.appendToBuf(headerResponses.at(code) +
                                 VTL_JSON_LINE VTL_CORS_LINES VTL_HSTS_LINE VTL_METHODS_LINE "\r\n{\"code\": " +
                                 std::to_string(code) + ", \"error\": \"" + error + "\", \"debug\": null}");
            addContentLength(&response);
            made[code] = std::string(response.buf.begin(), response.buf.end());
        }
        return made;
    }();
    return responses.at(status);
}

// The only answers the server gives of its own: the request is refused before
// it was read whole (its body is never kept), and the connection lingers after
// the answer.
void refuse(Client* client, const HttpParser::Refusal& refusal) {
    if (refusal.status == 413)
        VTL_WARN("Client socket: %d request body over %zu bytes refused\n", client->fd, HttpParser::kMaxBody);
    else
        VTL_ERROR("Error parsing HTTP request: %s %s\n", refusal.name, refusal.description);
    client->parser.error = true;
    dropRequest(client);
    client->response.appendToBuf(refusalResponse(refusal.status));
    client->lingerAfterAnswer = true;
    client->state = Client::StateWrite;
    writeResponse(client);
}

// The request is complete: park the connection and hand it to the application loop.
void processRequestData(Client* client) {
    client->server->budget.setGranted(client, client->held);
    client->state = Client::StateProcess;
    event_del(client->readEvent);
    event_del(client->writeEvent);
    client->server->toApplication.post(client, generateResponse);
}

enum class ParseResult { NeedMore, Complete, ClosedEarly, ClosedMidRequest, Refused };

// Feeds `count` bytes of the read buffer (0: end of input) to the parser.
ParseResult process(Client* client, size_t count) {
    HttpParser& parser = client->parser;
    parser.execute(client->server->readBuffer, count);
    if (parser.complete) return ParseResult::Complete;
    // The input ended where a request may begin: no request was sent.
    if (count == 0) return parser.failed() ? ParseResult::ClosedMidRequest : ParseResult::ClosedEarly;
    // An error is taken at once, also when the parser consumed part of the
    // chunk before it stopped.
    if (parser.refusal().status != 0) return ParseResult::Refused;
    return ParseResult::NeedMore;
}

// What the request holds now: the bytes read, and the room its body has taken.
void noteHeld(Client* client, size_t count) {
    const std::string& body = client->request.bodyStr;
    client->bytesRead += count;
    client->server->budget.setHeld(client, client->bytesRead + body.capacity() - body.size());
}

// An announced body gets its room at once. When that much memory cannot be
// had, the body grows as it comes, where a shortage fails only the request.
void reserveBody(Client* client) {
    const HttpParser& parser = client->parser;
    if (parser.parser.flags & F_CHUNKED) return;
    try {
        client->request.bodyStr.reserve(parser.bodyRoom);
    } catch (const std::bad_alloc&) {
        VTL_TRACE("Client socket: %d no room for its body at once\n", client->fd);
    }
}

// A body follows the head: read on only once the budget grants it; until then
// the connection waits, no event armed, and its bytes stay in the kernel.
bool mayReadBody(Client* client) {
    const HttpParser& parser = client->parser;
    if (!parser.headComplete || parser.bodyRoom == 0 || client->granted != 0) return true;
    if (client->server->budget.grantBody(client, parser.bodyRoom)) {
        reserveBody(client);
        return true;
    }
    VTL_TRACE("Client socket: %d waits for the request budget\n", client->fd);
    client->waitingSince = SteadyClock::now();
    event_del(client->readEvent);
    event_del(client->writeEvent);
    return false;
}

void readRequest(Client* client) {
    HttpServer* server = client->server;
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        ssize_t count = client->socket->read(server->readBuffer, sizeof server->readBuffer);
        if (count == kSocketWouldBlock) return;
        if (count < 0) {
            abandon(client);
            return;
        }
        ParseResult result = process(client, static_cast<size_t>(count));
        noteHeld(client, static_cast<size_t>(count));
        switch (result) {
            case ParseResult::NeedMore:
                if (!mayReadBody(client)) return;
                break;
            case ParseResult::Complete:
                processRequestData(client);
                return;
            case ParseResult::ClosedEarly:
                VTL_INFO("Client socket: %d closed before sending a request\n", client->fd);
                abandon(client);
                return;
            case ParseResult::ClosedMidRequest:
                closeMidRequest(client);
                return;
            case ParseResult::Refused:
                refuse(client, client->parser.refusal());
                return;
        }
    }
    // More may be waiting, also inside a TLS record: come back to it once the
    // loop has served the others.
    client->resuming = true;
    event_add(client->readEvent, &kNow);
}

// The read event's wait while lingering: until the silence allowed ends, or
// the lingering time does. False when that time is up.
bool waitWhileLingering(Client* client) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(client->lingerDeadline - SteadyClock::now());
    if (left <= std::chrono::microseconds::zero()) return false;
    timeval wait = toTimeval(std::min<std::chrono::microseconds>(left, kLingerSilence));
    event_add(client->readEvent, &wait);
    return true;
}

// Drops what the client sends until it ends its input, falls silent or has
// lingered for the time allowed; then the connection is closed.
void linger(Client* client, short what) {
    bool goOn = false;
    if (!(what & EV_TIMEOUT)) {
        goOn = true;  // after a full turn input is still waiting: the read event fires again at once
        for (int turn = 0; turn < kReadsPerTurn; ++turn) {
            ssize_t count = recv(client->fd, nullptr, kLingerDropPerRead, MSG_TRUNC | MSG_DONTWAIT);
            if (count > 0) continue;
            // Anything but "nothing yet" (an end of input, an error) ends it.
            goOn = count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
    }
    if (goOn && waitWhileLingering(client)) return;
    client->state = Client::StateDone;
    event_del(client->readEvent);
    queueCleanup(client);
}

void startLingering(Client* client) {
    client->state = Client::StateLinger;
    client->lingerDeadline = SteadyClock::now() + kLingerTimeAllowed;
    shutdown(client->fd, SHUT_WR);
    linger(client, 0);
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
    event_del(client->readEvent);
    event_del(client->writeEvent);
    if (client->state != Client::StateError && client->lingerAfterAnswer) {
        startLingering(client);
        return;
    }
    if (client->state != Client::StateError) client->state = Client::StateDone;
    queueCleanup(client);
}

// Callback of both client events; also called directly (what == 0) to try the
// socket at once.
void onSocketReady(evutil_socket_t fd, short what, void* arg) noexcept {
    auto* client = static_cast<Client*>(arg);
    VTL_ASSERT_SERVER_THREAD(client->server);
    // Its time-out is the end of the silence allowed, not a fault.
    if (client->state == Client::StateLinger) {
        linger(client, what);
        return;
    }
    bool resumed = client->resuming;
    client->resuming = false;
    if ((what & EV_TIMEOUT) && !resumed) {
        if (client->waitEndsAtDeadline)
            VTL_ERROR("Client socket: %d sent no complete request within %d seconds\n", static_cast<int>(fd),
                      static_cast<int>(kRequestTimeAllowed.count()));
        else
            VTL_ERROR("Client socket: %d timed out\n", static_cast<int>(fd));
        abandon(client);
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
        case Client::StateLinger:
            return;  // taken above
        case Client::StateProcess:
        case Client::StateDone:
            return;  // no event is armed in these states
    }
}

// With the table full, the connection that has waited longest for a complete
// request, or lingered longest after an answer, is closed, so that clients
// trickling their requests or their lingering input cannot lock the others
// out; one that waits for the request budget is the server's doing and is
// left alone. Connections in accept order, so the first such one is the
// oldest. It has no callback running and nothing queued (every queued
// clean-up follows a state change), so it is freed at once. False when every
// connection is being served or waits for the budget.
bool makeRoom(HttpServer* server) {
    for (Client* client : server->clients) {
        if (client->state != Client::StateRead && client->state != Client::StateLinger) continue;
        if (client->waitingForBudget) continue;  // held back by the server, not slow
        VTL_WARN("Client socket: %d closed to make room for a new connection\n", client->fd);
        cleanupClient(client);
        return true;
    }
    return false;
}

}  // namespace

void ClientSocketDeleter::operator()(IClientSocket* socket) const {
    VTL_TRACE_AS("deleteClientSocket", "IClientSocket need delete\n");
    delete socket;
}

void on_accept(evutil_socket_t, short, void* arg) noexcept {
    auto* server = static_cast<HttpServer*>(arg);
    VTL_ASSERT_SERVER_THREAD(server);
    if (server->clients.size() >= HttpServer::kMaxClients && !makeRoom(server)) {
        // The connection waits in the backlog; the next clean-up re-arms accepting.
        event_del(server->listenEvent);
        VTL_TRACE("Maximum number of client connections reached.\n");
        return;
    }
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    int fd = accept4(server->listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        // Gone before it was taken, or taken already: nothing to wait for.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) return;
        VTL_INFO("Error accepting client connection\n");
        // A lasting error (no descriptor left) must not spin the loop: accepting
        // pauses until a clean-up, or with no connection open a timer, resumes it.
        event_del(server->listenEvent);
        if (server->clients.empty()) event_add(server->acceptRetryEvent, &kAcceptRetryPause);
        return;
    }
    char address[INET_ADDRSTRLEN] = "";
    VTL_TRACE("Accept 1 client.  %s:%d\n", inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address),
              ntohs(peer.sin_port));

    Client* client = createClient(server, fd);
    if (!client) {
        VTL_ERROR("Out of memory for HTTP client %d\n", fd);
        close(fd);
        event_del(server->listenEvent);
        event_add(server->acceptRetryEvent, &kAcceptRetryPause);
        return;
    }
    onSocketReady(fd, 0, client);
}

// The application loop has freed what it built from the large bodies
// (parsed documents, many times a body's size), but malloc keeps freed memory
// for good unless asked: once the large bodies have been quiet for a while,
// it is asked to give it back. A trim takes some milliseconds, so a burst of
// large bodies is followed by one trim, not one per body.
void onTrimDue(evutil_socket_t, short, void* arg) noexcept {
    auto* server = static_cast<HttpServer*>(arg);
    VTL_ASSERT_SERVER_THREAD(server);
    if (server->budget.largeBytesGranted() < kLargeBody) malloc_trim(0);
}

void resumeReading(Client* client) {
    // The wait was the server's: it counts neither as silence nor against the deadline.
    client->requestDeadline += SteadyClock::now() - client->waitingSince;
    reserveBody(client);
    client->resuming = true;
    event_add(client->readEvent, &kNow);
}

void onResponseGenerated(Client* client) noexcept {
    dropRequest(client);
    client->state = Client::StateWrite;
    onSocketReady(client->fd, 0, client);
}

void cleanupClient(Client* client) {
    HttpServer* server = client->server;
    VTL_ASSERT_SERVER_THREAD(server);
    event_add(server->listenEvent, nullptr);
    if (client->readEvent) event_free(client->readEvent);
    if (client->writeEvent) event_free(client->writeEvent);
    shutdown(client->fd, SHUT_RDWR);
    close(client->fd);
    server->budget.release(client);
    server->clients.erase(client->listPosition);
    client->socket.reset();
    delete client;
}
