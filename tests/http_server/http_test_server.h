// A live HTTP server for tests: the real server on 127.0.0.1 (port 0) inside a
// private loopback-only network, its handlers on an application loop that runs
// on a thread of the test, the log captured in a file; plus raw-socket and curl
// clients.
#pragma once

#include "support/command.h"
#include "support/content_length.h"

#include <netinet/in.h>
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "http_server/http_server.h"

struct event_base;

namespace http_server_test {

using vantrel_test::runCurl;

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override;     // private network, log capture, application loop
    void TearDown() override;  // stop, end the application loop, wait, destroy

    // Creates the server, lets `addRoutes` add its routes, starts it and waits
    // until it listens. The first form serves plain HTTP on 127.0.0.1.
    void startServer(const std::function<void(HttpServer*)>& addRoutes);
    void startServer(const HttpServerConfig& config, const std::function<void(HttpServer*)>& addRoutes);

    uint16_t port() const;
    HttpServer* server = nullptr;
    event_base* appBase = nullptr;

private:
    pthread_t appThread_{};
    bool appRunning_ = false;
};

// The captured log so far.
std::string logText();
// Waits up to `timeoutMs` for the log to hold `text` `count` times.
bool waitForLog(const std::string& text, int timeoutMs, size_t count = 1);
size_t logCount(const std::string& text);

// 127.0.0.1:port.
sockaddr_in loopbackAddress(uint16_t port);
// A blocking TCP connection to 127.0.0.1:port; fails the test when impossible.
int connectClient(uint16_t port);
void sendAll(int fd, const std::string& bytes);

struct Received {
    std::string bytes;
    bool closed = false;    // the server ended the connection (FIN or reset)
    bool timedOut = false;  // nothing ended it within the time allowed
};
// Reads until the server ends the connection or `timeoutMs` passes.
Received readUntilClosed(int fd, int timeoutMs);

// Connects, sends `bytes`, reads the whole answer, closes. The answer comes
// without its Content-Length line, which is checked (support/content_length.h).
std::string exchange(uint16_t port, const std::string& bytes);

// Splits a raw response at the empty line after the head.
struct Response {
    std::string head;  // with its final "\r\n\r\n"
    std::string body;
};
Response splitResponse(const std::string& raw);

}  // namespace http_server_test
