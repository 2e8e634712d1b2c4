// The server's records, for the module's own files and its tests.
#pragma once

#include <atomic>
#include <pthread.h>

#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <event2/event.h>

#include "http_parser/http_request_parser_internal.h"
#include "http_server/http_handover.h"
#include "http_server/http_request_budget.h"
#include "http_server/http_server.h"
#include "http_server/http_socket.h"
#include "util/thread_check.h"

struct Route {
    HttpMethod method;
    std::string uri;  // without the final "*" of a prefix route
    RouteHandler handler;
    bool prefix;  // take every path that begins with uri
};

struct Client;

// Server loop: reads on once the budget has granted the client's body.
void resumeReading(Client* client);

// Traces the release of a connection's socket object, then deletes it.
struct ClientSocketDeleter {
    void operator()(vantrel::http_server::IClientSocket* socket) const;
};

struct HttpServer {
    HttpServerConfig config;
    int listenFd = -1;
    std::vector<Route> routes;         // in the order of addition
    std::list<Client*> clients;        // open connections; server thread only
    event_base* serverBase = nullptr;  // owned: the server loop
    // Owned; persistent: armed while the table has room (see on_accept).
    event* listenEvent = nullptr;
    // Owned. After a failed accept with no connection open (so no clean-up to
    // re-arm listenEvent), re-arms it after a pause, so that a lasting error
    // such as EMFILE neither stops accepting for good nor spins the loop.
    event* acceptRetryEvent = nullptr;
    event* trimEvent = nullptr;  // owned: see onTrimDue
    pthread_t thread{};
    std::atomic<bool> started{false};     // the server thread was created; read by stop on any thread
    vantrel::ThreadOwner serverThread;    // held by the server thread while it runs (debug checks)
    Handover toApplication;               // complete requests, to the application loop
    Handover toServer;                    // responses and clean-ups, to the server loop
    RequestBudget budget{resumeReading};  // the requests held over all connections
    char readBuffer[1024];                // shared by all connections; server thread only
    vantrel::http_server::IServerSocket* serverSocket = nullptr;  // owned
    std::vector<vantrel::nmos::HttpRestEndpoint*> endpointers;    // owned

    // At most this many open connections, lingering ones included. When the
    // table is full, the one that has waited longest for a complete request,
    // or lingered longest, makes room for the next.
    static constexpr size_t kMaxClients = 128;
};

// One accepted connection. It belongs to the server thread in every state but
// StateProcess, when it belongs to the application loop's thread; both client
// events are disarmed before each hand-over, so the two threads never touch
// one client at once.
struct Client {
    // StateLinger: the server has answered a request it refused before all of
    // it was read; the write side is shut, and what the client still sends is
    // read and dropped until it falls silent, so that the close does not
    // reset the connection before the client has read the answer.
    enum State { StateRead = 0, StateProcess = 1, StateWrite = 2, StateDone = 3, StateError = 4, StateLinger = 5 };

    Client(HttpServer* server, int fd) : server(server), fd(fd), parser(&request) {}

    HttpServer* server;
    int fd;
    HttpReqMessage request;
    HttpResMessage response;
    HttpParser parser;
    event* readEvent = nullptr;   // owned; not persistent; armed by the socket's wantRead
    event* writeEvent = nullptr;  // owned; not persistent; armed by the socket's wantWrite
    State state = StateRead;
    // The whole request (TLS handshake, head and body) must have arrived by
    // then, however the client spaces its bytes.
    std::chrono::steady_clock::time_point requestDeadline;
    // The wait last armed ends at requestDeadline rather than at the silence
    // limit: its time-out is the deadline's.
    bool waitEndsAtDeadline = false;
    // readEvent was armed to come back to an unfinished read after the loop
    // has served others; its time-out then means "go on", not silence.
    bool resuming = false;
    // The response is the server's answer to a refused request: linger after it.
    bool lingerAfterAnswer = false;
    // The request budget's share: bytes granted (and from which part), what
    // the request holds, and while waiting in line, the bytes asked for,
    // since when, and where.
    size_t granted = 0;
    bool grantedLarge = false;  // granted within the budget's kBytes
    size_t held = 0;
    size_t wanted = 0;
    bool waitingForBudget = false;
    std::chrono::steady_clock::time_point waitingSince;
    std::list<Client*>::iterator budgetPosition;
    size_t bytesRead = 0;                                  // of this request, head and framing included
    std::chrono::steady_clock::time_point lingerDeadline;  // the latest close while lingering
    std::list<Client*>::iterator listPosition;             // in server->clients
    size_t written = 0;                                    // bytes of response.buf already sent
    std::unique_ptr<vantrel::http_server::IClientSocket, ClientSocketDeleter> socket;
};

// Adds a "Content-Length" line to the end of the head when the response is
// an HTTP/1.x head followed by a body, its status allows a body, and the head
// has no Content-Length or Transfer-Encoding line of its own.
void addContentLength(HttpResMessage* response);
// Server loop: gives freed memory back to the system once large request
// bodies have been quiet for a while (callback of HttpServer::trimEvent).
void onTrimDue(evutil_socket_t fd, short what, void* arg) noexcept;
// Server loop: accepts one connection (callback of HttpServer::listenEvent).
void on_accept(evutil_socket_t fd, short what, void* arg) noexcept;
// Closes and frees a connection, then re-arms accepting. Server loop, or the
// caller of http_server_wait once the server thread has ended.
void cleanupClient(Client* client);
// Application loop: routes the client's request; then hands it back to the
// server loop for writing.
void generateResponse(Client* client) noexcept;
// Server loop: writes the response generateResponse has made.
void onResponseGenerated(Client* client) noexcept;

// Debug builds: the caller is the server thread (or the one that took its
// connections over once it ended), or the application loop's thread.
#define VTL_ASSERT_SERVER_THREAD(server) VTL_ASSERT_THREAD((server)->serverThread.heldHereOrFree(), "the server thread")
#define VTL_ASSERT_APPLICATION_THREAD(server)                                                                      \
    VTL_ASSERT_THREAD(!(server)->config.applicationThread || (server)->config.applicationThread->heldHereOrFree(), \
                      "the application loop's thread")
