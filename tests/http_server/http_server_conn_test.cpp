// Connections of a live server over raw sockets: request assembly and
// parsing, pipelining, clients that go before their request ends, peers that
// vanish, the connection limit and the room made in a full table (lingering
// connections included), connections held back by the request budget, accept
// failures, the 5-second silence limit, and a quiet log at the default level.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include <event2/event.h>
#include <gtest/gtest.h>

#include "http_headers/http_headers.h"
#include "http_server/http_server_internal.h"
#include "http_test_server.h"
#include "vantrel/logger/logger.h"

namespace http_server_test {
namespace {

// 16 MiB is far more than a socket normally buffers, so the server is still writing "/big" when a
// client of the vanishing-peer tests leaves.
const size_t kBigBody = 16 * 1024 * 1024;

// What the "/record" handler saw, on the application loop.
struct Recorded {
    // The handler fills the fields on the application loop's thread and the tests read them on
    // their own, so both sides take this lock.
    std::mutex mutex;
    // Counts from the start of the process. SetUp does not reset it, so an exact count covers
    // earlier tests of the same process too.
    int calls = 0;
    HttpMethod method = HttpMethod::OTHER;
    std::string url;
    std::string body;
    std::map<std::string, std::string> headers;
};
Recorded gRecorded;

void record(HttpReqMessage* request, HttpResMessage* response) {
    {
        std::lock_guard<std::mutex> lock(gRecorded.mutex);
        ++gRecorded.calls;
        gRecorded.method = request->method;
        gRecorded.url = request->url;
        gRecorded.body = request->body;
        gRecorded.headers = request->headers;
    }
    // A length of 0 means the text runs to its terminating null; the tests expect the whole head
    // and the whole word back.
    response->appendToBuf(header, 0);
    response->appendToBuf("recorded", 0);
}

const std::string kHello = std::string(header) + "hello";

// "/gate" holds the application loop until the test opens the gate.
struct Gate {
    std::mutex mutex;
    // Signals both ways: the handler announces that it has arrived, the test announces that the
    // gate is open.
    std::condition_variable changed;
    bool open = false;
    // Counts arrivals and is not lowered again. Handlers share one application loop, so it stays
    // at 1 while the first of them is held.
    int waiting = 0;
};
Gate gGate;

void passGate(HttpReqMessage*, HttpResMessage* response) {
    std::unique_lock<std::mutex> lock(gGate.mutex);
    ++gGate.waiting;
    gGate.changed.notify_all();
    // The wait gives up the mutex, which lets the test lock it and open the gate. The 10-second
    // cap frees the loop when a test fails before opening it; otherwise TearDown would hang on
    // joining the loop's thread.
    gGate.changed.wait_for(lock, std::chrono::seconds(10), [] { return gGate.open; });
    response->appendToBuf(kHello.c_str(), 0);
}

// "/held" holds the application loop until the test opens its gate (or 30 s
// have passed), then says whether the body was whole.
Gate gHeld;
const size_t kHeldBody = 100 * 1024;

void passHeldGate(HttpReqMessage* request, HttpResMessage* response) {
    std::unique_lock<std::mutex> lock(gHeld.mutex);
    gHeld.changed.wait_for(lock, std::chrono::seconds(30), [] { return gHeld.open; });
    response->appendToBuf(request->bodyStr == std::string(kHeldBody, 'h') ? kHello.c_str() : header, 0);
}

const auto kSlowHandler = std::chrono::milliseconds(50);

// A timer on the application loop that notes the longest gap between its firings.
struct LoopProbe {
    static void fire(evutil_socket_t, short, void* arg) noexcept {
        auto* probe = static_cast<LoopProbe*>(arg);
        auto now = std::chrono::steady_clock::now();
        probe->longest = std::max(probe->longest.load(), now - probe->last.load());
        probe->last = now;
    }
    std::atomic<std::chrono::steady_clock::time_point> last{std::chrono::steady_clock::now()};
    std::atomic<std::chrono::steady_clock::duration> longest{};
};

class HttpConnection : public HttpServerTest {
protected:
    void SetUp() override {
        HttpServerTest::SetUp();
        startServer([](HttpServer* s) {
            http_server_add_route(s, HttpMethod::GET, "/record", record);
            http_server_add_route(s, HttpMethod::POST, "/record", record);
            http_server_add_route(s, HttpMethod::GET, "/hello", [](HttpReqMessage*, HttpResMessage* response) {
                response->appendToBuf(kHello.c_str(), 0);
            });
            http_server_add_route(s, HttpMethod::GET, "/gate", passGate);
            http_server_add_route(s, HttpMethod::POST, "/held", passHeldGate);
            http_server_add_route(s, HttpMethod::GET, "/slow", [](HttpReqMessage*, HttpResMessage* response) {
                std::this_thread::sleep_for(kSlowHandler);
                response->appendToBuf(kHello.c_str(), 0);
            });
            http_server_add_route(s, HttpMethod::GET, "/big", [](HttpReqMessage*, HttpResMessage* response) {
                response->appendToBuf(header, 0);
                std::string body(kBigBody, 'x');
                response->appendToBuf(body.c_str(), static_cast<int>(body.size()));
            });
        });
    }

    // Uses a fresh connection and compares the raw answer, so it proves that accepting, parsing
    // and the application loop still work after whatever the test did.
    void expectStillServing() { EXPECT_EQ(kHello, exchange(port(), "GET /hello HTTP/1.1\r\n\r\n")); }
};

// Both requests leave in one write, so the second can arrive in the same read as the end of the
// first body. A leak would show as a second call, another URL, "X-A" changed to 2 or an added
// "X-B".
TEST_F(HttpConnection, PipelinedSecondRequestIsIgnored) {
    std::string raw = exchange(port(),
                               "POST /record HTTP/1.1\r\nX-A: 1\r\nContent-Length: 5\r\n\r\nhello"
                               "GET /second HTTP/1.1\r\nX-A: 2\r\nX-B: 3\r\n\r\n");
    EXPECT_EQ(std::string(header) + "recorded", raw);
    // exchange has returned by now, so the answer is finished; the lock makes the handler's writes
    // visible to this thread.
    std::lock_guard<std::mutex> lock(gRecorded.mutex);
    EXPECT_EQ(1, gRecorded.calls);
    EXPECT_EQ(HttpMethod::POST, gRecorded.method);
    EXPECT_EQ("/record", gRecorded.url);
    EXPECT_EQ("hello", gRecorded.body);
    EXPECT_EQ((std::map<std::string, std::string>{{"Content-Length", "5"}, {"X-A", "1"}}), gRecorded.headers);
}

// How the request reaches the server.
struct AssemblyCase {
    // Becomes the suffix of the test's name, where googletest accepts letters, digits and
    // underscores.
    const char* name;
    size_t piece;  // bytes per write (0: one write)
    friend std::ostream& operator<<(std::ostream& out, const AssemblyCase& row) { return out << row.piece; }
};

class HttpRequestAssembly : public HttpConnection, public ::testing::WithParamInterface<AssemblyCase> {};

TEST_P(HttpRequestAssembly, HeadersAndChunkedBody) {
    const std::string request =
        "POST /record HTTP/1.1\r\nX-Split-Name: split-value\r\nX-Dup: 1\r\nX-Empty:\r\nX-Dup: 2\r\n"
        "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
    int fd = connectClient(port());
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    size_t piece = GetParam().piece ? GetParam().piece : request.size();
    for (size_t at = 0; at < request.size(); at += piece) {
        sendAll(fd, request.substr(at, piece));
        if (GetParam().piece) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // separate reads
    }
    Received received = readUntilClosed(fd, 5000);
    close(fd);
    EXPECT_EQ(std::string(header) + "recorded", vantrel_test::withoutContentLength(received.bytes));
    std::lock_guard<std::mutex> lock(gRecorded.mutex);
    EXPECT_EQ("hello world", gRecorded.body);
    EXPECT_EQ((std::map<std::string, std::string>{
                  {"Transfer-Encoding", "chunked"}, {"X-Dup", "2"}, {"X-Split-Name", "split-value"}}),
              gRecorded.headers);
}

INSTANTIATE_TEST_SUITE_P(HttpConnection, HttpRequestAssembly,
                         ::testing::Values(AssemblyCase{"one_write", 0}, AssemblyCase{"byte_by_byte", 1},
                                           AssemblyCase{"three_bytes", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// With neither a length nor chunked coding, a request ends at its blank line, so the handler must
// run without waiting for a body.
TEST_F(HttpConnection, BodylessRequestHasEmptyBody) {
    EXPECT_EQ(std::string(header) + "recorded", exchange(port(), "GET /record HTTP/1.1\r\n\r\n"));
    std::lock_guard<std::mutex> lock(gRecorded.mutex);
    EXPECT_EQ("", gRecorded.body);
    EXPECT_EQ(HttpMethod::GET, gRecorded.method);
}

struct RefusedCase {
    const char* name;
    std::string bytes;
    bool endInput;       // the client shuts its sending side down afterwards
    const char* logged;  // what the log says about it
    friend std::ostream& operator<<(std::ostream& out, const RefusedCase& row) { return out << row.name; }
};

// Input that gets no answer: the client has gone (malformed requests are
// answered: tests/tls/hostile_client_test.cpp).
const RefusedCase kRefused[] = {
    // Not a parser error: the client went before its request began.
    {"closed_before_any_byte", "", true, " closed before sending a request\n"},
    {"closed_after_blank_lines", "\r\n\r\n", true, " closed before sending a request\n"},
    {"closed_mid_request", "GET /hel", true, "Error parsing HTTP request: HPE_INVALID_EOF_STATE "},
};

class HttpRefusedInput : public HttpConnection, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(HttpRefusedInput, ClosedWithoutResponse) {
    const RefusedCase& row = GetParam();
    int fd = connectClient(port());
    // The server may close while the bytes are still going out.
    send(fd, row.bytes.data(), row.bytes.size(), MSG_NOSIGNAL);
    // Closes the sending half alone, so the test can still read and see how the server ends its
    // side.
    if (row.endInput) shutdown(fd, SHUT_WR);
    // The 2 seconds stay below the 5-second silence limit, so a connection that was merely timed
    // out would fail here.
    Received received = readUntilClosed(fd, 2000);
    close(fd);
    EXPECT_TRUE(received.closed) << row.name;
    EXPECT_EQ("", received.bytes) << row.name;
    // Polled, because the log line may be written after the client has seen the close.
    EXPECT_TRUE(waitForLog(row.logged, 2000)) << logText();
    // A refusal reported under the parser's "no error" name would mean that its error code was
    // lost on the way to the log.
    EXPECT_EQ(std::string::npos, logText().find("HPE_OK"));
    expectStillServing();
}

INSTANTIATE_TEST_SUITE_P(HttpConnection, HttpRefusedInput, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpConnection, LargeResponseIsWrittenWhole) {
    std::string raw = exchange(port(), "GET /big HTTP/1.1\r\n\r\n");
    Response response = splitResponse(raw);
    EXPECT_EQ(header, response.head);
    // The size is checked before the content, so a truncated body is told apart from a damaged
    // one; the next check then proves that each byte is an 'x'.
    EXPECT_EQ(kBigBody, response.body.size());
    EXPECT_EQ(std::string::npos, response.body.find_first_not_of('x'));
}

// How the client leaves while a large response is being written.
struct VanishCase {
    const char* name;
    bool readFirst;  // read part of the response, then reset; else close right after the request
    friend std::ostream& operator<<(std::ostream& out, const VanishCase& row) { return out << row.name; }
};

class HttpVanishingPeer : public HttpConnection, public ::testing::WithParamInterface<VanishCase> {};

// Both ways of leaving make a later server write fail. By default such a write raises SIGPIPE,
// which kills the process, so the test also checks that the server did not escape this by changing
// the signal for its host.
TEST_P(HttpVanishingPeer, ServerSurvivesAndHostSignalsAreUntouched) {
    int fd = connectClient(port());
    sendAll(fd, "GET /big HTTP/1.1\r\n\r\n");
    if (GetParam().readFirst) {
        char some[4096];
        // One received byte proves that the response is under way before the reset.
        ASSERT_GT(recv(fd, some, sizeof some, 0), 0);
        // Lingering switched on with zero seconds makes close send a reset instead of an orderly
        // end.
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    close(fd);
    // The text stops before the socket number, which differs from run to run.
    EXPECT_TRUE(waitForLog("socket write error. socket: ", 5000)) << logText();
    expectStillServing();

    struct sigaction current {};
    // With no new action given, the call just reports the current one.
    sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(SIG_DFL, current.sa_handler);
    sigset_t mask;
    // A null set leaves the mask as it is and reads it. The result covers the calling thread
    // alone, which is the host's side here.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

INSTANTIATE_TEST_SUITE_P(HttpConnection, HttpVanishingPeer,
                         ::testing::Values(VanishCase{"closes_after_request", false},
                                           VanishCase{"resets_mid_response", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpConnection, FullTableMakesRoomByClosingTheOldestUnfinishedRequest) {
    vantrel::logger::set_log_level(vantrel::logger::debug);
    std::vector<int> idle;
    for (int i = 0; i < 128; ++i) {
        idle.push_back(connectClient(port()));
        if (i == 0) sendAll(idle[0], "GET /hello HTTP/1.1\r\n");  // the oldest has begun its request
    }
    ASSERT_TRUE(waitForLog("Accept 1 client.  ", 5000, 128));  // the idle ones a second late

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kHello, exchange(port(), "GET /hello HTTP/1.1\r\n\r\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(waitForLog(" closed to make room for a new connection\n", 1000, 1)) << logText();

    Received oldest = readUntilClosed(idle[0], 1000);
    EXPECT_TRUE(oldest.closed);
    EXPECT_EQ("", oldest.bytes);
    Received next = readUntilClosed(idle[1], 100);
    EXPECT_TRUE(next.timedOut);
    for (int fd : idle) close(fd);
}

// Reads until `end` has come (or `timeoutMs` passes); true when it came.
bool readUntil(int fd, const std::string& end, int timeoutMs) {
    std::string bytes;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char chunk[4096];
    while (bytes.find(end) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

// Sends a byte and waits up to `timeoutMs` for the server to reset the connection.
bool resetAfterSending(int fd, int timeoutMs) {
    // A reset that came before takes the send itself.
    if (send(fd, "x", 1, MSG_NOSIGNAL) < 0) return errno == ECONNRESET || errno == EPIPE;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == ECONNRESET || error == EPIPE) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST_F(HttpConnection, LingeringConnectionsTakePlacesInTheTable) {
    // Each lingers after its 400 until it has been silent for 2 seconds: the
    // earlier ones are kept talking while the later ones are set up.
    std::vector<int> lingering;
    auto keepTalking = [&] {
        for (int fd : lingering) sendAll(fd, "x");
    };
    for (int i = 0; i < 128; ++i) {
        lingering.push_back(connectClient(port()));
        sendAll(lingering.back(), "BAD REQUEST LINE\r\n\r\n");
        ASSERT_TRUE(readUntil(lingering.back(), "\"debug\": null}", 3000)) << i;
        if (i % 16 == 15) keepTalking();
    }
    keepTalking();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kHello, exchange(port(), "GET /hello HTTP/1.1\r\n\r\n"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(1u, logCount(" closed to make room for a new connection\n")) << logText();
    // The answer's FIN came long ago: what the client sends now tells a
    // closed connection (a reset) from a lingering one (taken and dropped).
    EXPECT_TRUE(resetAfterSending(lingering[0], 1000));
    EXPECT_FALSE(resetAfterSending(lingering[1], 200));
    for (int fd : lingering) close(fd);
}

TEST_F(HttpConnection, NormalRequestsLogNothingAtTheDefaultLevel) {
    ASSERT_EQ(vantrel::logger::info, vantrel::logger::get_log_level());
    const std::string before = logText();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(kHello, exchange(port(), "GET /hello HTTP/1.1\r\nHost: a\r\n\r\n"));
    // The server closes each connection before it has quite finished with it:
    // once a further answer has come, the 100 are done.
    ASSERT_EQ(kHello, exchange(port(), "GET /hello HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(before, logText());
}

TEST_F(HttpConnection, WithEveryConnectionPastItsRequestTheNextWaitsInTheBacklog) {
    vantrel::logger::set_log_level(vantrel::logger::debug);
    std::vector<int> held;
    for (int i = 0; i < 128; ++i) {
        held.push_back(connectClient(port()));
        sendAll(held.back(), "GET /gate HTTP/1.1\r\n\r\n");
    }
    {
        std::unique_lock<std::mutex> lock(gGate.mutex);
        ASSERT_TRUE(gGate.changed.wait_for(lock, std::chrono::seconds(5), [] { return gGate.waiting == 1; }));
    }
    // Every request is read (one in its handler, the others queued for it).
    ASSERT_TRUE(waitForLog("message complete\n", 5000, 128));

    int waiting = connectClient(port());
    sendAll(waiting, "GET /gate HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitForLog("Maximum number of client connections reached.", 3000)) << logText();
    Received early = readUntilClosed(waiting, 300);
    EXPECT_TRUE(early.timedOut);
    EXPECT_EQ(0u, logCount(" closed to make room for a new connection\n"));

    {
        std::lock_guard<std::mutex> lock(gGate.mutex);
        gGate.open = true;
    }
    gGate.changed.notify_all();
    Received answer = readUntilClosed(waiting, 5000);
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(kHello, vantrel_test::withoutContentLength(answer.bytes));
    close(waiting);
    for (int fd : held) {
        EXPECT_EQ(kHello, vantrel_test::withoutContentLength(readUntilClosed(fd, 5000).bytes));
        close(fd);
    }
}

// A full table of requests whose bodies overflow the request budget, while the
// application loop is held for longer than the silence limit: those the
// budget holds back wait without a time-out of their own and are not closed
// to make room (a new connection waits in the backlog instead). The time
// held back does not count against the request deadline: one of them sends
// the end of its body over the 4 seconds after it was let on, 12 seconds
// after it connected. All are served in the end.
TEST_F(HttpConnection, RequestsHeldBackByTheBudgetAreNeitherTimedOutNorClosedToMakeRoom) {
    vantrel::logger::set_log_level(vantrel::logger::debug);
    const int fillers = 127;
    static_assert(fillers * kHeldBody > 2 * RequestBudget::kBytes, "the bodies overflow the budget");
    const std::string body(kHeldBody, 'h');
    const std::string head = "POST /held HTTP/1.1\r\nContent-Length: " + std::to_string(kHeldBody) + "\r\n\r\n";
    std::vector<std::string> answers(fillers);
    std::vector<std::thread> clients;
    for (int i = 0; i < fillers; ++i)
        clients.emplace_back([&, i] {
            int fd = connectClient(port());
            sendAll(fd, head + body);
            answers[static_cast<size_t>(i)] = vantrel_test::withoutContentLength(readUntilClosed(fd, 40000).bytes);
            close(fd);
        });
    // Every connection has gone as far as it can: complete, or waiting for the budget.
    const std::string waits = " waits for the request budget\n";
    auto settledAt = [&](size_t count) {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (logCount(waits) + logCount("message complete\n") < count && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the log
        return logCount(waits) + logCount("message complete\n") == count;
    };
    ASSERT_TRUE(settledAt(fillers)) << logCount(waits) << " waiting, " << logCount("message complete\n") << " complete";
    const size_t waiting = logCount(waits);
    ASSERT_GT(waiting, 0u);

    // The last place in the table: all but 4 bytes of its body, behind the others.
    int probe = connectClient(port());
    const auto connected = std::chrono::steady_clock::now();
    sendAll(probe, head + body.substr(4));
    ASSERT_TRUE(waitForLog(waits, 3000, waiting + 1)) << logText();

    int late = connectClient(port());
    sendAll(late, "GET /hello HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(waitForLog("Maximum number of client connections reached.", 3000)) << logText();
    EXPECT_TRUE(readUntilClosed(late, 300).timedOut);

    std::this_thread::sleep_until(connected + std::chrono::seconds(8));  // past the silence limit
    {
        std::lock_guard<std::mutex> lock(gHeld.mutex);
        gHeld.open = true;
    }
    gHeld.changed.notify_all();
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        sendAll(probe, "h");
    }
    EXPECT_EQ(kHello, vantrel_test::withoutContentLength(readUntilClosed(probe, 5000).bytes));
    close(probe);
    for (std::thread& client : clients) client.join();
    for (int i = 0; i < fillers; ++i) EXPECT_EQ(kHello, answers[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(kHello, vantrel_test::withoutContentLength(readUntilClosed(late, 5000).bytes));
    close(late);
    EXPECT_EQ(0u, logCount(" closed to make room for a new connection\n"));
    EXPECT_EQ(0u, logCount(" timed out\n"));
    EXPECT_EQ(0u, logCount(" sent no complete request within "));
}

// Uploads of bodies at the cap that stall fill the budget and the table: a
// controller's small request is read and served at once all the same, and a
// GET after it (each new connection takes the place of a granted upload).
TEST_F(HttpConnection, SmallBodiesAreNotHeldBehindStalledUploadsAtTheCap) {
    vantrel::logger::set_log_level(vantrel::logger::debug);
    const size_t cap = HttpParser::kMaxBody;
    const std::string uploadHead = "POST /record HTTP/1.1\r\nContent-Length: " + std::to_string(cap) + "\r\n\r\n";
    std::vector<int> uploads;
    for (size_t i = 0; i < HttpServer::kMaxClients; ++i) {
        uploads.push_back(connectClient(port()));
        sendAll(uploads.back(), uploadHead + "u");
    }
    const size_t waiting = HttpServer::kMaxClients - RequestBudget::kBytes / cap;
    ASSERT_TRUE(waitForLog(" waits for the request budget\n", 20000, waiting)) << logText();

    // Without its own share the small body would wait behind every upload
    // (each granted one holds its share until its 5 s of silence end).
    const std::string body(RequestBudget::kSmallBody, 's');
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(std::string(header) + "recorded", exchange(port(), "POST /record HTTP/1.1\r\nContent-Length: " +
                                                                     std::to_string(body.size()) + "\r\n\r\n" + body));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    {
        std::lock_guard<std::mutex> lock(gRecorded.mutex);
        EXPECT_TRUE(body == gRecorded.body) << gRecorded.body.size() << " bytes recorded";
    }
    expectStillServing();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    for (int fd : uploads) close(fd);
}

// Requests handed over together, each slow to serve: the loop's timers still
// run between them.
TEST_F(HttpConnection, SlowRequestsHandedOverTogetherLetTheLoopsTimersRunBetweenThem) {
    LoopProbe probe;
    event* timer = event_new(appBase, -1, EV_PERSIST, LoopProbe::fire, &probe);
    const timeval period{0, 5000};
    event_add(timer, &period);
    const int count = 10;
    std::vector<int> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(connectClient(port()));
        sendAll(clients.back(), "GET /slow HTTP/1.1\r\n\r\n");
    }
    for (int fd : clients) {
        EXPECT_EQ(kHello, vantrel_test::withoutContentLength(readUntilClosed(fd, 10000).bytes));
        close(fd);
    }
    event_free(timer);  // the loop still runs: libevent's locking makes this safe
    const auto longest = std::max(probe.longest.load(), std::chrono::steady_clock::now() - probe.last.load());
    // Without a turn between them, the timer would wait for most of the requests at once.
    EXPECT_LT(longest, 4 * kSlowHandler) << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()
                                         << " ms";
}

// Reads the log through a descriptor opened beforehand, for use while no new
// descriptor can be had.
bool waitForLogThrough(int logFd, const std::string& text, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string log;
    char chunk[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        // Reads from the offset already collected, so each pass fetches just what is new, and
        // nothing has to be opened.
        ssize_t n = pread(logFd, chunk, sizeof chunk, static_cast<off_t>(log.size()));
        if (n > 0) log.append(chunk, static_cast<size_t>(n));
        // The whole collected text is searched, so a match that straddles two chunks is found as
        // well.
        if (log.find(text) != std::string::npos) return true;
        if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(HttpConnection, AcceptingResumesAfterFailedAcceptWithNoConnectionOpen) {
    int logFd = open("/tmp/http-server-test.log", O_RDONLY);
    ASSERT_GE(logFd, 0);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    rlimit original{};
    getrlimit(RLIMIT_NOFILE, &original);
    int lowestFree = open("/dev/null", O_RDONLY);
    close(lowestFree);
    rlimit exhausted = original;
    exhausted.rlim_cur = static_cast<rlim_t>(lowestFree);  // every descriptor below is taken
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &exhausted));

    sockaddr_in address = loopbackAddress(port());
    int connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    bool failedAccept = waitForLogThrough(logFd, "Error accepting client connection\n", 3000);
    setrlimit(RLIMIT_NOFILE, &original);
    close(logFd);
    ASSERT_EQ(0, connected);
    ASSERT_TRUE(failedAccept);

    sendAll(fd, "GET /hello HTTP/1.1\r\n\r\n");
    Received answer = readUntilClosed(fd, 3000);
    close(fd);
    EXPECT_EQ(kHello, vantrel_test::withoutContentLength(answer.bytes));
}

// What a client sends before it falls silent.
struct SilenceCase {
    const char* name;
    const char* bytes;
    // Before the kernel hands the connection over: the second until its
    // accept is given up waiting for a first byte, when none comes.
    int handedOverAfterMs;
    friend std::ostream& operator<<(std::ostream& out, const SilenceCase& row) {
        return out << '"' << row.bytes << '"';
    }
};

class HttpSilentClient : public HttpConnection, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(HttpSilentClient, ClosedAfterFiveSeconds) {
    vantrel::logger::set_log_level(vantrel::logger::debug);
    int fd = connectClient(port());
    sendAll(fd, GetParam().bytes);
    auto start = std::chrono::steady_clock::now();
    Received received = readUntilClosed(fd, 10000);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    close(fd);
    EXPECT_TRUE(received.closed);
    EXPECT_EQ("", received.bytes);
    EXPECT_GE(waited.count(), GetParam().handedOverAfterMs + 4500);
    EXPECT_LT(waited.count(), GetParam().handedOverAfterMs + 7000);
    EXPECT_TRUE(waitForLog(" timed out\n", 1000)) << logText();
    EXPECT_EQ(1u, logCount("Accept 1 client.  "));
}

INSTANTIATE_TEST_SUITE_P(HttpConnection, HttpSilentClient,
                         ::testing::Values(SilenceCase{"nothing_sent", "", 1000},
                                           SilenceCase{"half_request", "GET /hello HTTP/1.1\r\nHost:", 0},
                                           SilenceCase{"half_body",
                                                       "POST /record HTTP/1.1\r\nContent-Length: 10\r\n\r\nhalf", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace http_server_test
