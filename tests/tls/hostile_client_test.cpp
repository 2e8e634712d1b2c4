// Hostile clients against a live server, plain and TLS: clients that trickle
// their requests (or ClientHellos), a fast uploader, malformed requests and
// the answer each gets, bodies over the cap, clients that send a whole body
// before they read the refusal, the lingering after a refusal and its bounds,
// many bodies at the cap at once and what the server holds of them, the
// length every answer says it has, a second process binding the port,
// descriptors leaking into child programs.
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
#include "http_server/http_server_internal.h"
#include "support/content_length.h"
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
const size_t kBigBody = 3 * 1024 * 1024;

// The server's own answer to a request it refuses: head and JSON body.
std::string refusal(const std::string& statusLine, int code, const std::string& error) {
    return statusLine +
           "\r\nConnection: close\r\nContent-Type: application/json\r\n"
           "Access-Control-Allow-Headers: Content-Type,Accept\r\nAccess-Control-Allow-Origin: *\r\n"
           "Access-Control-Max-Age: 3600\r\nStrict-Transport-Security: max-age=31536000\r\n"
           "Access-Control-Allow-Methods: GET, PUT, POST, HEAD, OPTIONS, DELETE, PATCH\r\n\r\n"
           "{\"code\": " +
           std::to_string(code) + ", \"error\": \"" + error + "\", \"debug\": null}";
}
const std::string k400 = refusal("HTTP/1.1 400 BAD REQUEST", 400, "Bad Request");
const std::string k413 = refusal("HTTP/1.1 413 Payload Too Large", 413, "Payload Too Large");
const std::string k414 = refusal("HTTP/1.1 414 URI TOO LONG", 414, "URI Too Long");
const std::string k431 =
    refusal("HTTP/1.1 431 REQUEST HEADER FIELDS TOO LARGE", 431, "Request Header Fields Too Large");
const std::string k501 = refusal("HTTP/1.1 501 NOT IMPLEMENTED", 501, "Not Implemented");
const std::string k505 = refusal("HTTP/1.1 505 HTTP VERSION NOT SUPPORTED", 505, "HTTP Version Not Supported");

// Milliseconds since `start`.
long msSince(SteadyClock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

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
    // A `sendBuffer` other than 0 fixes the socket's send buffer (no growth).
    Peer(uint16_t port, bool secure, int sendBuffer = 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sendBuffer) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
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
    // Ends what this client sends (TCP's half-close; over TLS no close alert).
    void endInput() { shutdown(fd, SHUT_WR); }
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
        : port(port),
          script(secure ? std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(500, '\x2a')
                        : "GET /hello HTTP/1.1\r\nX-Slow: " + std::string(4000, 'a')),
          tick(tick),
          clients(count) {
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
            http_server_add_route(
                s, HttpMethod::POST, "/upload", [](HttpReqMessage* request, HttpResMessage* response) {
                    response->appendToBuf(request->bodyStr.size() == kCap ? kUploaded.c_str() : header, 0);
                });
            // A handler slower than the bodies come: they pile up unless the server holds them back.
            http_server_add_route(
                s, HttpMethod::POST, "/upload-slowly", [](HttpReqMessage* request, HttpResMessage* response) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    const std::string& body = request->bodyStr;
                    const bool whole = body.size() == kCap && body.find_first_not_of(body[0]) == std::string::npos;
                    response->appendToBuf(whole ? kUploaded.c_str() : header, 0);
                });
            // Answers of every shape for the lengths they say.
            http_server_add_route(s, HttpMethod::GET, "/big", [](HttpReqMessage*, HttpResMessage* response) {
                response->appendToBuf(header, 0);
                response->appendToBuf(std::string(kBigBody, 'b'));
            });
            http_server_add_route(s, HttpMethod::GET, "/head-only",
                                  [](HttpReqMessage* request, HttpResMessage* response) {
                                      vantrel::GenericOptionsCb(request, response, "GET, OPTIONS");
                                  });
            http_server_add_route(s, HttpMethod::GET, "/no-content", [](HttpReqMessage*, HttpResMessage* response) {
                response->appendToBuf("HTTP/1.1 204 NO CONTENT\r\nConnection: close\r\n\r\n", 0);
            });
            http_server_add_route(s, HttpMethod::GET, "/own-length", [](HttpReqMessage*, HttpResMessage* response) {
                response->appendToBuf("HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok", 0);
            });
            http_server_add_route(s, HttpMethod::GET, "/sdp", [](HttpReqMessage*, HttpResMessage* response) {
                response->appendToBuf("HTTP/1.1 200 OK\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n", 0);
            });
        });
    }

    bool secure() const { return GetParam(); }

    // Sends `request`, then reads the whole answer as the server wrote it.
    std::string rawExchange(const std::string& request) {
        Peer peer(port(), secure());
        EXPECT_TRUE(peer.connected);
        peer.send(request);
        return peer.readToEnd();
    }
    // The same, less its checked Content-Length line (support/content_length.h).
    std::string exchange(const std::string& request) {
        return vantrel_test::withoutContentLength(rawExchange(request));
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
            if (peer.send(request) && vantrel_test::withoutContentLength(peer.readToEnd()) == kUploaded) ++uploads;
        }
    });

    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto start = SteadyClock::now();
        EXPECT_EQ(kHello, exchange("GET /hello HTTP/1.1\r\n\r\n"));
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
        // A server held by the slow clients or the uploader answers after the
        // 5 s silence limit at best; a TLS exchange under ASan on a loaded
        // machine takes well under half that.
        EXPECT_LT(took.count(), 2500);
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
    for (const OversizedCase& c : cases) {
        SCOPED_TRACE(c.name);
        size_t refused = logCount(" request body over 1048576 bytes refused\n");
        EXPECT_EQ(k413, exchange(c.head + c.body));
        EXPECT_EQ(refused + 1, logCount(" request body over 1048576 bytes refused\n"));
    }
    // The largest body taken is served whole.
    EXPECT_EQ(kUploaded, exchange("POST /upload HTTP/1.1\r\nContent-Length: " + std::to_string(kCap) + "\r\n\r\n" +
                                  std::string(kCap, 'u')));
}

// After the refusal the server reads on, but only to drop what comes.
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
        for (int i = 0; i < 256; ++i) ASSERT_TRUE(peer.send(piece)) << "after " << i << " pieces";  // 64 MiB
        peer.endInput();
        EXPECT_EQ(k413, vantrel_test::withoutContentLength(peer.readToEnd()));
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

// Bodies at the cap, all sent at once to a handler slower than they come: the
// server reads only as many as its budget takes, yet answers every one.
TEST_P(HostileClient, ManyBodiesAtTheCapAtOnceStayWithinTheRequestBudgetAndAreAllAnswered) {
    const int clients = 48;
    server->budget.resetPeak();
    std::atomic<int> uploaded{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < clients; ++i)
        senders.emplace_back([&, i] {
            Peer peer(port(), secure());
            const std::string request = "POST /upload-slowly HTTP/1.1\r\nContent-Length: " + std::to_string(kCap) +
                                        "\r\n\r\n" + std::string(kCap, static_cast<char>('a' + i % 26));
            if (peer.connected && peer.send(request) &&
                vantrel_test::withoutContentLength(peer.readToEnd(60000)) == kUploaded)
                ++uploaded;
        });
    for (std::thread& sender : senders) sender.join();
    EXPECT_EQ(clients, uploaded.load());
    // Beyond the bodies granted: the heads, and the first read of each body held back.
    EXPECT_LE(server->budget.peakHeldBytes(), RequestBudget::kBytes + 256 * 1024);
    EXPECT_GE(server->budget.peakHeldBytes(), 2 * kCap) << "the bodies never overlapped";
    EXPECT_EQ(0u, server->budget.heldBytes());
    EXPECT_EQ(kHello, exchange("GET /hello HTTP/1.1\r\n\r\n"));
}

// All of a literal, NUL bytes included.
template <size_t N>
std::string withNul(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// A malformed request, the answer it gets, and what the log says of it.
struct MalformedCase {
    const char* name;
    std::string request;
    const std::string& answer;
    const char* logged;
};

// Each client ends its input after the request, so that the lingering after
// the answer ends at once.
TEST_P(HostileClient, MalformedRequestsAreAnsweredThenClosed) {
    const std::string target8k = "/" + std::string(8191, 't');
    const MalformedCase cases[] = {
        {"extra_word", "GET /hello HTTP/1.1 extra\r\n\r\n", k400, "REQUEST_LINE_MALFORMED"},
        {"no_target_nor_version", "GET\r\n\r\n", k400, "REQUEST_LINE_MALFORMED"},
        {"no_version", "GET /hello\r\n\r\n", k400, "REQUEST_LINE_MALFORMED"},
        {"version_without_minor", "GET /hello HTTP/1\r\n\r\n", k400, "REQUEST_LINE_MALFORMED"},
        {"version_0_9", "GET /hello HTTP/0.9\r\n\r\n", k400, "REQUEST_LINE_MALFORMED"},
        {"not_http", "GET /hello FTP/1.1\r\n\r\n", k400, "REQUEST_LINE_MALFORMED"},
        {"version_2_0", "GET /hello HTTP/2.0\r\n\r\n", k505, "HTTP_VERSION_NOT_SUPPORTED"},
        {"http2_preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", k505, "HTTP_VERSION_NOT_SUPPORTED"},
        {"unknown_method", "GARBAGE /hello HTTP/1.1\r\n\r\n", k501, "HPE_INVALID_METHOD"},
        {"lower_case_method", "get /hello HTTP/1.1\r\n\r\n", k501, "HPE_INVALID_METHOD"},
        {"unknown_method_no_version", "GARBAGE /hello\r\n\r\n", k400, "REQUEST_LINE_MALFORMED"},
        {"nul_first", withNul("\0GET /hello HTTP/1.1\r\n\r\n"), k400, "REQUEST_LINE_MALFORMED"},
        {"nul_in_target", withNul("GET /he\0llo HTTP/1.1\r\n\r\n"), k400, "REQUEST_LINE_MALFORMED"},
        {"nul_in_header", withNul("GET /hello HTTP/1.1\r\nX-A: a\0b\r\n\r\n"), k400, "HPE_INVALID_HEADER_TOKEN"},
        // The parser stops inside the chunk that holds the bad line: the
        // answer comes then, not at the end of input.
        {"bad_header_line", "GET /hello HTTP/1.1\r\nBad Header\r\n", k400, "HPE_INVALID_HEADER_TOKEN"},
        {"bad_chunk_size", "POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", k400,
         "HPE_INVALID_CHUNK_SIZE"},
        {"negative_length", "POST /upload HTTP/1.1\r\nContent-Length: -1\r\n\r\n", k400, "HPE_INVALID_CONTENT_LENGTH"},
        {"two_lengths", "POST /upload HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", k400,
         "HPE_UNEXPECTED_CONTENT_LENGTH"},
        {"target_just_over_8k", "GET " + target8k + "tt HTTP/1.1\r\n\r\n", k414, "TARGET_TOO_LONG"},
        {"target_of_1_mib", "GET /" + std::string(1 << 20, 't') + " HTTP/1.1\r\n\r\n", k414, "TARGET_TOO_LONG"},
        {"header_block_just_over", "GET /hello HTTP/1.1\r\nX-Big: " + std::string(82000, 'a') + "\r\n\r\n", k431,
         "HPE_HEADER_OVERFLOW"},
        {"header_of_1_mib", "GET /hello HTTP/1.1\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n", k431,
         "HPE_HEADER_OVERFLOW"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string logged = std::string("Error parsing HTTP request: ") + c.logged + " ";
        size_t before = logCount(logged);
        Peer peer(port(), secure());
        ASSERT_TRUE(peer.connected);
        peer.send(c.request);
        peer.endInput();
        auto start = SteadyClock::now();
        EXPECT_EQ(c.answer, vantrel_test::withoutContentLength(peer.readToEnd()));
        EXPECT_LT(msSince(start), 1000) << "closed late";
        EXPECT_EQ(before + 1, logCount(logged)) << logText();
    }
    // The longest target taken reaches the router (which has no such route).
    EXPECT_EQ(0u, exchange("GET " + target8k + " HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 404 NOT FOUND\r\n", 0));
    // HTTP/1.0 and later 1.x minor versions are served as HTTP/1.1.
    EXPECT_EQ(kHello, exchange("GET /hello HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(kHello, exchange("GET /hello HTTP/1.2\r\n\r\n"));
}

// Python's http.client and requests send the whole body before they read.
// Loopback buffers would take all of it at once: with a send buffer that
// cannot, the client is still sending when the answer comes.
TEST_P(HostileClient, AClientThatSendsItsWholeBodyBeforeReadingReadsThe413) {
    const size_t size = 2 * 1024 * 1024;
    const std::string bodies[] = {
        "POST /upload HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'u'),
        "POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n" + std::string(size, 'u') +
            "\r\n0\r\n\r\n",
    };
    for (const std::string& request : bodies) {
        SCOPED_TRACE(request.substr(0, request.find("\r\n\r\n")));
        Peer peer(port(), secure(), 64 * 1024);
        ASSERT_TRUE(peer.connected);
        ASSERT_TRUE(peer.send(request));  // blocks until the server has taken it all
        EXPECT_EQ(k413, vantrel_test::withoutContentLength(peer.readToEnd()));
    }
}

// How the client behaves after the server has refused its request.
struct LingerCase {
    const char* name;
    bool endInput;       // it ends its input at once
    int talkEveryMs;     // else it sends a little this often (0: it falls silent)
    long closedAfterMs;  // when the server closes, after the answer
    long slackMs;
};

TEST_P(HostileClient, LingeringEndsWithTheInputAfterTwoSecondsOfSilenceOrTenInAll) {
    // The client cannot see the close (the server's FIN came with the
    // answer): the trace of each connection's clean-up tells it.
    vantrel::logger::set_log_level(vantrel::logger::debug);
    const std::string closedText = "IClientSocket need delete\n";
    const LingerCase cases[] = {
        {"ends_input", true, 0, 0, 1000},
        {"falls_silent", false, 0, 2000, 1500},
        {"keeps_talking", false, 500, 10000, 2500},
    };
    for (const LingerCase& c : cases) {
        SCOPED_TRACE(c.name);
        size_t closedBefore = logCount(closedText);
        Peer peer(port(), secure());
        ASSERT_TRUE(peer.connected);
        ASSERT_TRUE(peer.send("POST /upload HTTP/1.1\r\nContent-Length: 1073741824\r\n\r\n"));
        if (c.endInput) peer.endInput();
        // The answer comes at once, and the end of it (the write side is shut).
        auto asked = SteadyClock::now();
        EXPECT_EQ(k413, vantrel_test::withoutContentLength(peer.readToEnd()));
        EXPECT_LT(msSince(asked), 1000);
        auto answered = SteadyClock::now();
        auto lastTalk = answered;
        while (logCount(closedText) == closedBefore && msSince(answered) < 15000) {
            if (c.talkEveryMs > 0 && msSince(lastTalk) >= c.talkEveryMs) {
                // Raw bytes also over TLS: the client's TLS has seen the end of
                // input and sends no more. Fails once the server has closed.
                ::send(peer.fd, "more", 4, MSG_NOSIGNAL);
                lastTalk = SteadyClock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling the log
        }
        long took = msSince(answered);
        EXPECT_GE(took, c.closedAfterMs - 500);
        EXPECT_LE(took, c.closedAfterMs + c.slackMs);
    }
    EXPECT_EQ(kHello, exchange("GET /hello HTTP/1.1\r\n\r\n"));
}

// Every answer with a body says its length, and nothing else of the head changes.
TEST_P(HostileClient, AnswersWithABodySayTheirLength) {
    struct LengthCase {
        const char* path;
        std::string head;  // as the handler wrote it
        size_t body;
    };
    const std::string routerHead =
        "HTTP/1.1 404 NOT FOUND\r\nConnection: close\r\nContent-Type: application/json; charset=UTF-8\r\n"
        "Access-Control-Allow-Headers: Content-Type,Accept\r\nAccess-Control-Allow-Origin: *\r\n"
        "Access-Control-Max-Age: 3600\r\n"
        "Access-Control-Allow-Methods: GET, PUT, POST, HEAD, OPTIONS, DELETE, PATCH\r\n\r\n";
    const LengthCase cases[] = {
        {"/hello", header, 5},
        {"/big", header, kBigBody},  // written in several steps
        {"/sdp", "HTTP/1.1 200 OK\r\nContent-Type: application/sdp\r\n\r\n", 5},
        {"/nothing-here", routerHead, 64},
        {"/head-only", generateHeaderMethods(200, "GET, OPTIONS"), 0},
        {"/no-content", "HTTP/1.1 204 NO CONTENT\r\nConnection: close\r\n\r\n", 0},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string raw = rawExchange(std::string("GET ") + c.path + " HTTP/1.1\r\n\r\n");
        const std::string expectedLength = c.body ? "Content-Length: " + std::to_string(c.body) + "\r\n" : "";
        ASSERT_GE(raw.size(), c.head.size() + expectedLength.size() + c.body);
        EXPECT_EQ(c.head.substr(0, c.head.size() - 2) + expectedLength + "\r\n", raw.substr(0, raw.size() - c.body));
        EXPECT_EQ(c.body, raw.size() - c.head.size() - expectedLength.size());
    }
    // A length the handler gives is left alone.
    EXPECT_EQ("HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok", rawExchange("GET /own-length HTTP/1.1\r\n\r\n"));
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
    vantrel::logger::set_log_level(vantrel::logger::debug);
    Peer held(port(), secure());
    ASSERT_TRUE(held.connected);
    ASSERT_TRUE(waitForLog("Accept 1 client.  ", 4000));  // a second late over plain TCP: it sends nothing
    CommandResult child = run("ls -l /proc/self/fd");
    EXPECT_EQ(0, child.status);
    EXPECT_EQ(std::string::npos, child.output.find("socket:")) << child.output;
    EXPECT_EQ(kHello, exchange("GET /hello HTTP/1.1\r\n\r\n"));
}

INSTANTIATE_TEST_SUITE_P(HostileClients, HostileClient, ::testing::Values(false, true), transportName);

}  // namespace
}  // namespace tls_test
