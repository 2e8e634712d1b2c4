// Hostile clients against a live server, plain and TLS: clients that trickle
// their requests (or ClientHellos), a fast uploader, bodies over the cap, a
// second process binding the port, descriptors leaking into child programs.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "http_headers/http_headers.h"
#include "tls_test_support.h"
#include "vantrel/logger/logger.h"

namespace tls_test {
namespace {

using http_server_test::logCount;
using http_server_test::logText;
using http_server_test::loopbackAddress;
using http_server_test::waitForLog;
using SteadyClock = std::chrono::steady_clock;

const std::string kHello = std::string(header) + "hello";
const std::string kUploaded = std::string(header) + "uploaded";
constexpr size_t kCap = 1024 * 1024;

// Resident memory of this process (server included), in bytes.
size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            size_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// A blocking connection to the server, through TLS when secure (the server's
// certificate is not checked: only the transport matters here).
class Peer {
public:
    Peer(uint16_t port, bool secure) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopbackAddress(port);
        connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (!connected || !secure) return;
        ctx = SSL_CTX_new(TLS_client_method());
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        connected = SSL_connect(ssl) == 1;
    }
    ~Peer() {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        close(fd);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // False once the server has closed the connection.
    bool send(const std::string& bytes) {
        for (size_t sent = 0; sent < bytes.size();) {
            const char* at = bytes.data() + sent;
            size_t left = bytes.size() - sent;
            long n = ssl ? SSL_write(ssl, at, static_cast<int>(std::min<size_t>(left, 16384)))
                         : ::send(fd, at, left, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // Everything until the server closes, or what came within `timeoutMs`.
    std::string readToEnd(int timeoutMs = 5000) {
        std::string all;
        char chunk[16384];
        auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (!ssl || SSL_pending(ssl) == 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
                pollfd ready{fd, POLLIN, 0};
                if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) == 0) return all;
            }
            long n = ssl ? SSL_read(ssl, chunk, sizeof chunk) : recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return all;
            all.append(chunk, static_cast<size_t>(n));
        }
    }

    int fd = -1;
    bool connected = false;

private:
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
};

// Clients that each send one byte of a request (or of a ClientHello) per
// tick and never finish it; a client the server closes comes back at the
// next tick, as a determined attacker would.
class Tricklers {
public:
    Tricklers(uint16_t port, size_t count, bool secure, std::chrono::milliseconds tick)
        : port(port), script(secure ? std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) +
                                          std::string(500, '\x2a')
                                    : "GET /hello HTTP/1.1\r\nX-Slow: " + std::string(4000, 'a')),
          tick(tick), clients(count) {
        thread = std::thread([this] { run(); });
    }
    ~Tricklers() {
        stopping = true;
        thread.join();
        for (Client& client : clients) close(client.fd);
    }

    std::atomic<int> reconnects{0};  // connections the server closed

private:
    struct Client {
        int fd = -1;
        size_t sent = 0;
    };

    void connectClient(Client& client) {
        if (client.fd >= 0) close(client.fd);
        client.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        client.sent = 0;
        sockaddr_in address = loopbackAddress(port);
        connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);  // EINPROGRESS
    }

    bool closedByServer(const Client& client) {
        pollfd ready{client.fd, POLLIN, 0};
        if (poll(&ready, 1, 0) <= 0) return false;
        char byte;
        return recv(client.fd, &byte, 1, 0) <= 0;
    }

    void run() {
        for (Client& client : clients) connectClient(client);
        while (!stopping) {
            for (Client& client : clients) {
                if (closedByServer(client)) {
                    ++reconnects;
                    connectClient(client);
                    continue;
                }
                if (::send(client.fd, &script[client.sent % script.size()], 1, MSG_NOSIGNAL) == 1) ++client.sent;
            }
            std::this_thread::sleep_for(tick);
        }
    }

    uint16_t port;
    std::string script;
    std::chrono::milliseconds tick;
    std::vector<Client> clients;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

class HostileClient : public TlsServerTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        TlsServerTest::SetUp();
        // Every line these tests look for is at info level or above; traces
        // of thousands of connections would only bloat the log.
        vantrel::logger::set_log_level(vantrel::logger::info);
        // A TLS write to a connection the server has closed must fail, not end the test.
        signal(SIGPIPE, SIG_IGN);
        HttpServerConfig config = secureConfig();
        config.secure = GetParam();
        startServer(config, [](HttpServer* s) {
            http_server_add_route(s, HttpMethod::GET, "/hello", [](HttpReqMessage*, HttpResMessage* response) {
                response->appendToBuf(kHello.c_str(), 0);
            });
            http_server_add_route(s, HttpMethod::POST, "/upload", [](HttpReqMessage* request, HttpResMessage* response) {
                response->appendToBuf(request->bodyStr.size() == kCap ? kUploaded.c_str() : header, 0);
            });
        });
    }

    bool secure() const { return GetParam(); }

    // Sends `request`, then reads the whole answer.
    std::string exchange(const std::string& request) {
        Peer peer(port(), secure());
        EXPECT_TRUE(peer.connected);
        peer.send(request);
        return peer.readToEnd();
    }
};

std::string transportName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "tls" : "plain"; }

TEST_P(HostileClient, NormalRequestsAreAnsweredWhileSlowClientsAndAFastUploaderRun) {
    Tricklers slow(port(), 130, secure(), std::chrono::milliseconds(200));
    ASSERT_TRUE(waitForLog(" closed to make room for a new connection\n", 10000)) << "the table never filled";

    std::atomic<bool> uploading{true};
    std::atomic<int> uploads{0};
    std::thread uploader([&] {
        const std::string request =
            "POST /upload HTTP/1.1\r\nContent-Length: " + std::to_string(kCap) + "\r\n\r\n" + std::string(kCap, 'u');
        while (uploading) {
            Peer peer(port(), secure());
            if (peer.send(request) && peer.readToEnd() == kUploaded) ++uploads;
        }
    });

    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto start = SteadyClock::now();
        EXPECT_EQ(kHello, exchange("GET /hello HTTP/1.1\r\n\r\n"));
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
        EXPECT_LT(took.count(), 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    uploading = false;
    uploader.join();
    EXPECT_GT(uploads.load(), 0);
    EXPECT_GT(slow.reconnects.load(), 0);
}

// Many at once, so that the loop reads some of them late in one turn (its
// cached time then lags): every closing is still told as the deadline's.
TEST_P(HostileClient, RequestsTrickledWithinTheSilenceLimitAreClosedAtTheirDeadline) {
    const size_t count = 100;
    Tricklers slow(port(), count, secure(), std::chrono::milliseconds(500));
    auto start = SteadyClock::now();
    ASSERT_TRUE(waitForLog(" sent no complete request within 10 seconds\n", 13000, count)) << logText();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
    EXPECT_GE(took.count(), 9500);
    EXPECT_EQ(0u, logCount(" timed out\n"));
    EXPECT_EQ(kHello, exchange("GET /hello HTTP/1.1\r\n\r\n"));
}

// How a body over the cap is announced and sent.
struct OversizedCase {
    const char* name;
    std::string head;
    std::string body;  // sent after the head, before the answer is read
};

TEST_P(HostileClient, BodiesOverTheCapAreRefusedWith413) {
    const OversizedCase cases[] = {
        {"announced", "POST /upload HTTP/1.1\r\nContent-Length: 1073741824\r\n\r\n", ""},
        {"announced_just_over", "POST /upload HTTP/1.1\r\nContent-Length: " + std::to_string(kCap + 1) + "\r\n\r\n",
         ""},
        // One byte over the cap in a chunk that announces far more: all of it
        // is read before the refusal, so the answer is not lost to a reset.
        {"huge_chunk", "POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n40000000\r\n",
         std::string(kCap + 1, 'c')},
        {"many_chunks", "POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         [] {
             std::string chunks;
             for (size_t i = 0; i < kCap / 4096; ++i) chunks += "1000\r\n" + std::string(4096, 'c') + "\r\n";
             return chunks + "1\r\nc\r\n";
         }()},
    };
    const std::string expected = generateHeaderMethods(413, "GET, PUT, POST, HEAD, OPTIONS, DELETE, PATCH") +
                                 "{\"code\": 413, \"error\": \"Payload Too Large\", \"debug\": null}";
    for (const OversizedCase& c : cases) {
        SCOPED_TRACE(c.name);
        size_t refused = logCount(" request body over 1048576 bytes refused\n");
        EXPECT_EQ(expected, exchange(c.head + c.body));
        EXPECT_EQ(refused + 1, logCount(" request body over 1048576 bytes refused\n"));
    }
    // The largest body taken is served whole.
    EXPECT_EQ(kUploaded, exchange("POST /upload HTTP/1.1\r\nContent-Length: " + std::to_string(kCap) + "\r\n\r\n" +
                                  std::string(kCap, 'u')));
}

TEST_P(HostileClient, StreamingPastTheCapDoesNotGrowTheServer) {
    const std::string heads[] = {
        "POST /upload HTTP/1.1\r\nContent-Length: 1073741824\r\n\r\n",
        "POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n40000000\r\n",
    };
    const std::string piece(256 * 1024, 'x');
    size_t before = residentBytes();
    for (const std::string& head : heads) {
        SCOPED_TRACE(head);
        Peer peer(port(), secure());
        ASSERT_TRUE(peer.connected);
        ASSERT_TRUE(peer.send(head));
        size_t sent = 0;
        while (sent < 256 * piece.size() && peer.send(piece)) sent += piece.size();  // up to 64 MiB
        // What the socket buffers took before the server's close came back.
        EXPECT_LT(sent, 64 * piece.size()) << "the server went on reading";
    }
    EXPECT_TRUE(waitForLog(" request body over 1048576 bytes refused\n", 2000, 2)) << logText();
    size_t after = residentBytes();
#ifdef __SANITIZE_THREAD__  // ThreadSanitizer's shadow memory makes resident size meaningless
    (void)before, (void)after;
#else
    EXPECT_LT(after, before + 8 * 1024 * 1024) << "before " << before << " after " << after;
#endif
    EXPECT_EQ(kHello, exchange("GET /hello HTTP/1.1\r\n\r\n"));
}

TEST_P(HostileClient, NoSecondSocketCanBindThePortAndNoSocketLeaksIntoChildren) {
    int second = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(second, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(second, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in address = loopbackAddress(port());
    EXPECT_NE(0, bind(second, reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_EQ(EADDRINUSE, errno);
    close(second);

    HttpServerConfig config = secureConfig();
    config.secure = secure();
    config.port = port();
    size_t bindErrors = logCount("Error binding HTTP server socket\n");
    EXPECT_EQ(nullptr, http_server_create(config));
    EXPECT_EQ(bindErrors + 1, logCount("Error binding HTTP server socket\n"));

    // With the listening socket and an accepted connection open, a program
    // the process starts holds no socket of the server.
    Peer held(port(), secure());
    ASSERT_TRUE(held.connected);
    ASSERT_TRUE(waitForLog("Accept 1 client.  ", 2000));
    CommandResult child = run("ls -l /proc/self/fd");
    EXPECT_EQ(0, child.status);
    EXPECT_EQ(std::string::npos, child.output.find("socket:")) << child.output;
    EXPECT_EQ(kHello, exchange("GET /hello HTTP/1.1\r\n\r\n"));
}

INSTANTIATE_TEST_SUITE_P(HostileClients, HostileClient, ::testing::Values(false, true), transportName);

}  // namespace
}  // namespace tls_test
