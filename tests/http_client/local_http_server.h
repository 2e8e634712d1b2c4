// The Python HTTP(S) server the client tests talk to (http_test_server.py),
// run as a child process on 127.0.0.1 at a port it picks itself, and the
// fixture that puts each test into a private loopback-only network.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_client/http_client.h"

namespace http_client_test {

// One request as the server logged it; header names in lower case.
struct LoggedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body;
};

class LocalHttpServer {
public:
    LocalHttpServer() = default;
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;
    ~LocalHttpServer();  // kills the server

    // Starts the server with extra arguments (e.g. "--cert", path) and returns
    // once it accepts connections; false when it did not come up.
    bool start(const std::vector<std::string>& extraArgs = {});
    // "127.0.0.1:<port>"
    std::string hostPort() const;
    // "http://127.0.0.1:<port>" + path (or "https://" when `secure`)
    std::string url(const std::string& path, bool secure = false) const;
    // Every request received so far, oldest first.
    std::vector<LoggedRequest> requests() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string logPath_;
};

struct ClientDeleter {
    void operator()(HttpClient* client) const { http_client_destroy(client); }
};
using ClientPtr = std::unique_ptr<HttpClient, ClientDeleter>;

struct FreeDeleter {
    void operator()(char* text) const { free(text); }
};
using Body = std::unique_ptr<char, FreeDeleter>;

ClientPtr makeClient(const HttpClientConfig& config = {});

// Each test in a network namespace of its own with only loopback up; libcurl
// initialised once per test program.
class LoopbackTest : public testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
};

}  // namespace http_client_test
