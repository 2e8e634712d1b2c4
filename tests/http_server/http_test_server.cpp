#include "http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <event2/event.h>

#include "http_server/http_server_internal.h"
#include "support/content_length.h"
#include "support/isolation.h"
#include "support/wait.h"
#include "util/libevent_init.h"
#include "vantrel/logger/logger.h"

namespace http_server_test {
namespace {

const char kLogPath[] = "/tmp/http-server-test.log";

void* runAppLoop(void* base) {
    // Without this flag the loop would return at once, because no event is registered when the
    // thread starts.
    event_base_loop(static_cast<event_base*>(base), EVLOOP_NO_EXIT_ON_EMPTY);
    return nullptr;
}

}  // namespace

void HttpServerTest::SetUp() {
    ASSERT_TRUE(vantrel_test::enterPrivateNetwork());
    ASSERT_TRUE(vantrel::logger::set_log_file(kLogPath));
    // Has to precede event_base_new: libevent applies thread support just to bases created after
    // it is enabled, and this base is used from more than one thread.
    vantrel::nmos::libevent_init();
    appBase = event_base_new();
    ASSERT_NE(nullptr, appBase);
    ASSERT_EQ(0, pthread_create(&appThread_, nullptr, runAppLoop, appBase));
    // A pthread_t has no "none" value, so this flag tells TearDown, which also runs after a failed
    // SetUp, whether there is a thread to join.
    appRunning_ = true;
}

void HttpServerTest::TearDown() {
    // Stop first, then end and join the application loop, so no handler can be running when the
    // server is destroyed. The base is freed after the server that was configured with it.
    if (server) http_server_stop(server);
    if (appRunning_) {
        event_base_loopexit(appBase, nullptr);
        pthread_join(appThread_, nullptr);
    }
    if (server) {
        http_server_wait(server);
        http_server_destroy(server);
    }
    if (appBase) event_base_free(appBase);
    // Comes last so that lines logged while the server is destroyed still reach the file.
    vantrel::logger::set_log_file("");
}

void HttpServerTest::startServer(const std::function<void(HttpServer*)>& addRoutes) {
    HttpServerConfig config;
    config.bindAddress = "127.0.0.1";
    config.eventBase = appBase;
    startServer(config, addRoutes);
}

void HttpServerTest::startServer(const HttpServerConfig& config, const std::function<void(HttpServer*)>& addRoutes) {
    // Kept in the member before any check, so TearDown also cleans up a server that was created
    // but failed to start.
    server = http_server_create(config);
    ASSERT_NE(nullptr, server) << logText();
    addRoutes(server);
    ASSERT_EQ(0, http_server_start(server));
    ASSERT_TRUE(waitForLog("HTTP server listening\n", 5000));
}

uint16_t HttpServerTest::port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Asks the kernel for the port, which is the way to learn it when the server was bound to port
    // 0.
    getsockname(server->listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

std::string logText() { return vantrel_test::readFile(kLogPath); }

size_t logCount(const std::string& text) {
    std::string log = logText();
    size_t count = 0;
    // Steps over each match, so overlapping ones count once. The text must not be empty, or the
    // search would never advance.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

bool waitForLog(const std::string& text, int timeoutMs, size_t count) {
    return vantrel_test::waitUntil([&] { return logCount(text) >= count; }, std::chrono::milliseconds(timeoutMs));
}

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int connectClient(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in address = loopbackAddress(port);
    EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) << "port " << port;
    return fd;
}

void sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // A failed assertion leaves just this function; the caller goes on and meets the failure
        // in its next read.
        ASSERT_GT(n, 0) << "send failed after " << sent << " bytes";
        sent += static_cast<size_t>(n);
    }
}

Received readUntilClosed(int fd, int timeoutMs) {
    Received received;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char chunk[65536];
    for (;;) {
        // Recomputed on each pass, so the limit covers the whole answer and not each read.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        // The first test also keeps a negative timeout from poll, which would wait without end.
        // Bytes received so far are returned even when time runs out.
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) {
            received.timedOut = true;
            return received;
        }
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {  // end of input, or a reset after the server closed with input unread
            received.closed = true;
            return received;
        }
        received.bytes.append(chunk, static_cast<size_t>(n));
    }
}

std::string exchange(uint16_t port, const std::string& bytes) {
    int fd = connectClient(port);
    sendAll(fd, bytes);
    Received received = readUntilClosed(fd, 10000);
    close(fd);
    EXPECT_TRUE(received.closed) << "no end of the answer to: " << bytes;
    return vantrel_test::withoutContentLength(received.bytes);
}

Response splitResponse(const std::string& raw) {
    size_t end = raw.find("\r\n\r\n");
    // Without an empty line everything counts as head and the body is empty.
    if (end == std::string::npos) return Response{raw, ""};
    // The 4 is the length of the separator, which stays with the head: in "A\r\n\r\nb" it is found
    // at 1, so the head takes 5 bytes and the body is "b".
    return Response{raw.substr(0, end + 4), raw.substr(end + 4)};
}

}  // namespace http_server_test
