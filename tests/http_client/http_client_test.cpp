// Plain-HTTP requests of the client against a local Python server.
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "http_client/http_client.h"
#include "local_http_server.h"
#include "support/log_capture.h"

namespace http_client_test {
namespace {

// Sends plain-HTTP requests to a child Python server and checks both what the caller gets back and
// what the server logged. The fixture gives each test a fresh server and a fresh client, so
// requests() starts empty and holds that test's requests alone. Most tests loop over a table or
// list of cases, with SCOPED_TRACE naming the one that failed. Returned texts go straight into
// Body, which releases them with free(). The URL-joining and file-replacing tests need no server
// and stand outside the fixture.
class HttpClientTest : public LoopbackTest {
protected:
    void SetUp() override {
        // The base goes first: it puts the test into its own loopback-only network, and the server
        // process must be started inside that network to be reachable.
        LoopbackTest::SetUp();
        // A fatal failure in SetUp() makes gtest skip the test body, so no test runs against a
        // server that did not come up.
        ASSERT_TRUE(server.start());
    }

    LocalHttpServer server;
    // Built with the fixture object, before SetUp() but after SetUpTestSuite() has initialised
    // libcurl. Declared after the server, so it is destroyed first.
    ClientPtr client = makeClient();
};

// A loopback port with nobody listening: connections are refused at once.
int closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, which lets bind() pick a free port; getsockname() then reads back which
    // one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), length));
    EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
    // The socket was bound but never put into listen(), and closing it gives the port back; only
    // the number is kept.
    close(fd);
    return ntohs(address.sin_port);
}

std::string escaped(const std::string& text) {
    char* escapedText = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    std::string result = escapedText;
    curl_free(escapedText);
    return result;
}

TEST_F(HttpClientTest, GetReturnsTheBodyWhateverTheStatus) {
    for (int status : {200, 404, 500}) {
        SCOPED_TRACE(status);
        // This call has no output for the status, so a 404 or 500 looks like a success to the
        // caller; only the server's JSON body tells them apart.
        Body body(http_client_get(client.get(), server.url("/status/" + std::to_string(status)).c_str(), "text"));
        ASSERT_TRUE(body);
        EXPECT_NE(nullptr, std::strstr(body.get(), ("\"status\": " + std::to_string(status)).c_str())) << body.get();
    }
    std::vector<LoggedRequest> logged = server.requests();
    // One request per status, so an error status causes no retry. ASSERT stops here before
    // logged[0] is read from an empty list.
    ASSERT_EQ(3u, logged.size());
    EXPECT_EQ("GET", logged[0].method);
    EXPECT_EQ("libcurl-agent/1.0", logged[0].headers["user-agent"]);
    EXPECT_EQ("*/*", logged[0].headers["accept"]);  // the accept argument is not sent
}

TEST_F(HttpClientTest, GetCollectsALargeBodyWhole) {
    // 3 * 1024 * 1024 = 3145728 bytes. libcurl delivers a body in pieces, by default of at most 16
    // KiB, so at least 192 of them must be joined in order.
    const size_t size = 3 * 1024 * 1024;
    Body body(http_client_get(client.get(), server.url("/size/" + std::to_string(size)).c_str(), "text"));
    ASSERT_TRUE(body);
    // strlen() shows that the text is null-terminated at the right place, with no stray zero byte
    // between two pieces.
    EXPECT_EQ(size, std::strlen(body.get()));
    EXPECT_EQ(std::string(size, 'x'), body.get());
}

// A bounded GET takes a body up to its limit and refuses a longer one, whether
// announced by Content-Length or not (that one stops at the limit).
TEST_F(HttpClientTest, BoundedGetRefusesALargerBody) {
    const size_t limit = 64 * 1024;
    for (const char* route : {"/size/", "/unannounced/"}) {
        // The limit itself is still allowed: 65535 and 65536 bytes come back, 65537 and 262144
        // give null rather than a shortened body.
        for (size_t size : {limit - 1, limit, limit + 1, 4 * limit}) {
            SCOPED_TRACE(route + std::to_string(size));
            Body body(http_client_get(client.get(), server.url(route + std::to_string(size)).c_str(), "text", limit));
            EXPECT_EQ(size <= limit, body != nullptr);
            if (body) {
                EXPECT_EQ(size, std::strlen(body.get()));
            }
        }
    }
}

// A time limit below the usual ones ends a slow GET at that limit; an answer
// within it comes through.
TEST_F(HttpClientTest, TimeLimitedGetEndsAtItsLimit) {
    // SIZE_MAX leaves the body size unbounded, so only the last argument, the time limit in
    // milliseconds, can end the request.
    Body quick(http_client_get(client.get(), server.url("/slow/100").c_str(), "text", SIZE_MAX, 1500));
    EXPECT_NE(nullptr, quick);
    const auto start = std::chrono::steady_clock::now();
    Body slow(http_client_get(client.get(), server.url("/slow/4000").c_str(), "text", SIZE_MAX, 1000));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(nullptr, slow);
    // The lower bound shows that the request really waited instead of failing at once; 900 instead
    // of 1000 leaves room for timer rounding.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(3000)) << "the usual 5 s limit, not the given one";
}

TEST_F(HttpClientTest, PostSucceedsOnlyBelow400AndReportsTheStatus) {
    struct Case {
        int status;
        bool success;
    } cases[] = {{200, true}, {201, true}, {302, true}, {399, true}, {400, false}, {404, false}, {503, false}};
    // The border lies between 399 and 400. A 302 counts as success and its own status is reported,
    // so the POST does not follow redirects.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Starts at a value no response can have, so a code left unwritten would show. It is
        // expected to be filled in even when the call returns false.
        long code = -1;
        EXPECT_EQ(c.success, http_client_post(client.get(), server.url("/status/" + std::to_string(c.status)).c_str(),
                                              "application/json", nullptr, nullptr, "{}", nullptr, &code));
        EXPECT_EQ(c.status, code);
    }
    EXPECT_TRUE(http_client_post(client.get(), server.url("/status/200").c_str(), nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr));  // no code wanted
}

TEST_F(HttpClientTest, PostSendsItsHeadersAndContent) {
    // 12 + 300 = 312 characters, too long for the header line. After the 8 of "Accept: " 119 are
    // left, so the server should see "application/" and 107 times 'a'.
    const std::string longAccept = "application/" + std::string(300, 'a');
    // A header line is cut to 127 characters, "Accept: " included.
    const std::string cutAccept = longAccept.substr(0, 127 - std::string("Accept: ").size());
    // The first four fields are the arguments of the call, the last four what the server must have
    // logged for them.
    struct Case {
        const char* contentType;
        const char* accept;
        const char* charsets;
        const char* content;
        const char* expectedContentType;  // null: no Content-Type header
        const char* expectedAccept;
        const char* expectedCharsets;  // null: no charsets header
        const char* expectedBody;
    } cases[] = {
        {"application/json", "application/json", "utf-8", "{\"a\":1}", "application/json", "application/json", "utf-8",
         "{\"a\":1}"},
        {nullptr, nullptr, nullptr, nullptr, nullptr, "*/*", nullptr, ""},
        {"text/plain", longAccept.c_str(), nullptr, "x", "text/plain", cutAccept.c_str(), nullptr, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no content)");
        ASSERT_TRUE(http_client_post(client.get(), server.url("/status/200").c_str(), c.contentType, c.accept,
                                     c.charsets, c.content, nullptr, nullptr));
        // The POST returns only after the response, so the last logged request is the one just
        // made.
        LoggedRequest request = server.requests().back();
        EXPECT_EQ("POST", request.method);
        EXPECT_EQ(c.expectedBody, request.body);
        EXPECT_EQ(c.expectedAccept, request.headers["accept"]);
        // libcurl adds a Content-Type of its own to a POST unless told not to, so the row without
        // a type also proves that this default is not sent. count() comes before operator[], which
        // would insert a missing header as an empty one.
        EXPECT_EQ(c.expectedContentType != nullptr, request.headers.count("content-type") == 1);
        if (c.expectedContentType) {
            EXPECT_EQ(c.expectedContentType, request.headers["content-type"]);
        }
        EXPECT_EQ(c.expectedCharsets != nullptr, request.headers.count("charsets") == 1);
        if (c.expectedCharsets) {
            EXPECT_EQ(c.expectedCharsets, request.headers["charsets"]);
        }
    }
}

TEST_F(HttpClientTest, DeleteSucceedsWhateverTheStatusAndPrintsNothing) {
    for (int status : {200, 404, 500}) {
        SCOPED_TRACE(status);
        // libcurl writes a response body to stdout when it is given no other place for it, and
        // this call hands no body back to the caller.
        testing::internal::CaptureStdout();
        bool deleted = http_client_delete(client.get(), server.url("/status/" + std::to_string(status)).c_str());
        // The capture must end within each round, since gtest allows one stdout capture at a time.
        std::string printed = testing::internal::GetCapturedStdout();
        // A 500 is still true here: the result tells whether the exchange took place, not whether
        // the server agreed to delete.
        EXPECT_TRUE(deleted);
        EXPECT_EQ("", printed);
        EXPECT_EQ("DELETE", server.requests().back().method);
    }
}

TEST_F(HttpClientTest, EveryTraceIsALineOfItsOwn) {
    // Declared outside the block so that the text outlives the capture, which ends before the
    // checks below run.
    std::string text;
    {
        vantrel_test::LogCapture log(vantrel::logger::debug);
        Body(http_client_get(client.get(), server.url("/status/200").c_str(), "text"));
        http_client_post(client.get(), server.url("/status/200").c_str(), "application/json", nullptr, nullptr, "{}",
                         nullptr, nullptr);
        Body(http_client_post_csr(client.get(), server.url("/status/200").c_str(), "application/json", nullptr, nullptr,
                                  nullptr, "{}", nullptr, nullptr, nullptr));
        http_client_delete(client.get(), server.url("/status/200").c_str());
        // Sends nothing, but traces as well and so counts towards the total.
        http_client_make_url(client.get(), "127.0.0.1", "x");
        text = log.text();
    }
    const std::string prefix = "| http_client.cpp | ";
    size_t traces = 0;
    // Finds each occurrence of the prefix; one that neither opens the text nor follows a newline
    // means that the trace before it did not end its line.
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        ++traces;
        EXPECT_TRUE(at == 0 || text[at - 1] == '\n') << "a trace runs into the line before:\n" << text;
    }
    EXPECT_EQ(8u, traces) << text;
    ASSERT_FALSE(text.empty());
    // The loop can't see a missing newline after the last trace, as no other trace follows it.
    EXPECT_EQ('\n', text.back());
}

TEST_F(HttpClientTest, RequestsToAClosedPortFail) {
    std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/status/200";
    EXPECT_EQ(nullptr, Body(http_client_get(client.get(), url.c_str(), "text")));
    long code = -1;
    EXPECT_FALSE(
        http_client_post(client.get(), url.c_str(), "application/json", nullptr, nullptr, "{}", nullptr, &code));
    // The code is overwritten with 0, libcurl's value for "no response received", and does not
    // keep the -1.
    EXPECT_EQ(0, code);
    EXPECT_FALSE(http_client_delete(client.get(), url.c_str()));
}

TEST_F(HttpClientTest, OnlyHttpUrlsAreFetched) {
    // The URLs with a host point at the running server, so a failure comes from the scheme and not
    // from a refused connection.
    const std::string hostPort = server.hostPort();
    for (const std::string& url : {std::string("file:///etc/passwd"), "dict://" + hostPort + "/d:word",
                                   "gopher://" + hostPort + "/", "ftp://" + hostPort + "/", "telnet://" + hostPort}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(nullptr, Body(http_client_get(client.get(), url.c_str(), "text")));
        EXPECT_EQ(nullptr, Body(http_client_get_no_server_auth(client.get(), url.c_str(), "text")));
        EXPECT_FALSE(
            http_client_post(client.get(), url.c_str(), "text/plain", nullptr, nullptr, "x", nullptr, nullptr));
        EXPECT_FALSE(http_client_delete(client.get(), url.c_str()));
    }
}

TEST_F(HttpClientTest, OnlyTheNoServerAuthGetFollowsRedirects) {
    struct Case {
        std::string path;
        const char* expected;  // null: the call fails
    } cases[] = {
        {"/chain/2", "end of chain"},
        {"/chain/3", nullptr},  // one redirect too many
        {"/redirect-to/" + escaped("file:///etc/passwd"), nullptr},
        // Refused before connecting: an FTP client would wait for a greeting
        // that this server never sends.
        {"/redirect-to/" + escaped("ftp://" + server.hostPort() + "/"), nullptr},
    };
    // Two redirects are followed and a third fails the call: /chain/2 reaches the final body,
    // /chain/3 gives null.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto start = std::chrono::steady_clock::now();
        Body body(http_client_get_no_server_auth(client.get(), server.url(c.path).c_str(), "text"));
        // 2 seconds is below the client's usual connect and total limits, so a request that hung
        // until one of them ended it would fail here.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
        if (c.expected) {
            ASSERT_TRUE(body);
            EXPECT_STREQ(c.expected, body.get());
        } else {
            EXPECT_EQ(nullptr, body);
        }
    }
    // The ordinary GET hands back the redirect response itself, whose body is empty: a non-null,
    // empty string.
    Body unfollowed(http_client_get(client.get(), server.url("/chain/1").c_str(), "text"));
    ASSERT_TRUE(unfollowed);
    EXPECT_STREQ("", unfollowed.get());
}

TEST_F(HttpClientTest, PostCsrReturnsTheBodyAndTheRetryAfterSeconds) {
    struct Case {
        const char* retryAfter;
        int expected;  // -1: left unchanged
    } cases[] = {{"120", 120},        {"  7", 7},   {"0", -1}, {"-5", -1}, {"Wed, 21 Oct 2015 07:28:00 GMT", -1},
                 {"99999999999", -1}, {"12abc", -1}};
    // Only a positive whole number that fits an int is taken, leading blanks allowed. Zero,
    // negative numbers, dates, 99999999999 (above 2147483647) and trailing letters leave the
    // caller's value alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retryAfter);
        // Set anew for each row, so a value from the row before can't pass for this one's.
        int retryAfter = -1;
        long code = 0;
        std::string url = server.url("/retry-after/" + escaped(c.retryAfter));
        Body body(http_client_post_csr(client.get(), url.c_str(), "application/pkcs10", nullptr, nullptr, "base64",
                                       "csr", nullptr, &code, &retryAfter));
        ASSERT_TRUE(body);
        EXPECT_STREQ("accepted", body.get());
        EXPECT_EQ(202, code);
        EXPECT_EQ(c.expected, retryAfter);
    }
    LoggedRequest request = server.requests().back();
    EXPECT_EQ("base64", request.headers["content-transfer-encoding"]);
    EXPECT_EQ("application/pkcs10", request.headers["content-type"]);
    EXPECT_EQ("csr", request.body);

    // Unlike the GET, this call returns no body for an error status, yet still reports the code.
    // The retry-after pointer may be null.
    long code = 0;
    EXPECT_EQ(nullptr, Body(http_client_post_csr(client.get(), server.url("/status/404").c_str(), nullptr, nullptr,
                                                 nullptr, nullptr, "csr", nullptr, &code, nullptr)));
    EXPECT_EQ(404, code);
}

// Does nothing; only its address matters, as the mark the polling loop looks for.
void ownSigpipeHandler(int) {}

// Requests run on several threads at once, so they must not swap the process's
// signal handlers while they run.
TEST_F(HttpClientTest, RequestsLeaveTheSignalHandlersAlone) {
    struct sigaction own {};
    own.sa_handler = ownSigpipeHandler;
    ASSERT_EQ(0, sigaction(SIGPIPE, &own, nullptr));
    std::atomic<bool> done{false};
    // The slow answer keeps the request open for about half a second, while the main thread
    // samples the handler roughly every millisecond.
    std::thread request([&] {
        EXPECT_NE(nullptr, Body(http_client_get(client.get(), server.url("/slow/500").c_str(), "text")));
        done = true;
    });
    int changes = 0;
    while (!done) {
        struct sigaction current {};
        // With a null new action sigaction() only reads. Handlers belong to the whole process, so
        // a swap made by the request's thread is visible from here.
        sigaction(SIGPIPE, nullptr, &current);
        if (current.sa_handler != ownSigpipeHandler) ++changes;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    request.join();
    EXPECT_EQ(0, changes);
}

TEST(HttpClientUrlTest, MakeUrlJoinsSchemeHostAndPath) {
    struct Case {
        int secure;
        const char* path;
        const char* expected;
    } cases[] = {
        {0, "x-nmos/registration/v1.3", "http://reg.local:8080/x-nmos/registration/v1.3"},
        {0, "/x-nmos/registration/v1.3", "http://reg.local:8080/x-nmos/registration/v1.3"},
        {0, "", "http://reg.local:8080"},
        {1, "x-nmos/registration/v1.3", "https://reg.local:8080/x-nmos/registration/v1.3"},
        {1, "/health", "https://reg.local:8080/health"},
        {1, "", "https://reg.local:8080"},
    };
    // The host is passed with its port. Exactly one slash joins it to the path, whether the path
    // brings its own or not, and an empty path adds none.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.secure) + " " + c.path);
        HttpClientConfig config;
        config.secure = c.secure;
        EXPECT_EQ(c.expected, http_client_make_url(makeClient(config).get(), "reg.local:8080", c.path));
    }
}

TEST(HttpClientReplaceTest, ReplacingNeedsAClientAndAPath) {
    EXPECT_FALSE(http_client_replace_ca_cert(nullptr, "/tmp/ca.pem"));
    EXPECT_FALSE(http_client_replace_tls_cert(nullptr, "/tmp/cert.pem"));
    EXPECT_FALSE(http_client_replace_private_key(nullptr, "/tmp/key.pem"));
    ClientPtr client = makeClient();
    // The test does not create this file: true means that the path was accepted, not that a
    // certificate was read from it.
    EXPECT_TRUE(http_client_replace_ca_cert(client.get(), "/tmp/ca.pem"));
    EXPECT_FALSE(http_client_replace_ca_cert(client.get(), nullptr));
}

TEST_F(HttpClientTest, RequestsLeaveFromTheConfiguredInterface) {
    struct Case {
        const char* interfaceName;
        bool reaches;
    } cases[] = {{"lo", true}, {"", true}, {"nosuchif0", false}};
    // An unknown interface makes the calls fail instead of falling back to another route; an empty
    // name still reaches the server.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interfaceName);
        HttpClientConfig config;
        config.interfaceName = c.interfaceName;
        ClientPtr bound = makeClient(config);
        std::string url = server.url("/status/200");
        EXPECT_EQ(c.reaches, Body(http_client_get(bound.get(), url.c_str(), "text")) != nullptr);
        EXPECT_EQ(c.reaches,
                  http_client_post(bound.get(), url.c_str(), "text/plain", nullptr, nullptr, "x", nullptr, nullptr));
        EXPECT_EQ(c.reaches, http_client_delete(bound.get(), url.c_str()));
    }
}

}  // namespace
}  // namespace http_client_test
