// A live secure server and real TLS clients: the protocol and cipher list it
// accepts and the order it picks from, handshakes that go wrong, and replacing its pair while it runs.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include <event2/event.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "features/bcp-003-01/http_server_openssl.h"
#include "http_server/http_server_internal.h"
#include "tls_test_support.h"

namespace tls_test {
namespace {

using http_server_test::logCount;
using http_server_test::logText;
using http_server_test::waitForLog;

const char kReadError[] = "SSL read error. socket: ";

TEST_F(TlsServerTest, OnlyTls12WithTheListedCiphersIsAcceptedInTheServersOrder) {
    // An ECDSA first pair, so that the ECDSA suites have a certificate too.
    PairFiles ec = makePair("ec", "ec");
    ASSERT_EQ(0, std::system(
                     ("cp " + ec.cert + " " + files.first.cert + " && cp " + ec.key + " " + files.first.key).c_str()));
    startSecure(secureConfig());
    struct Case {
        const char* arguments;
        const char* cipher;   // negotiated; null when refused
        const char* refusal;  // the server's alert as the client reports it
    } cases[] = {
        {"-tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", nullptr},
        {"-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384", nullptr},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA256", "ECDHE-RSA-AES128-SHA256", nullptr},
        // The server's order wins over the client's: AES-GCM before CBC, then
        // ECDHE-ECDSA before ECDHE-RSA, then AES-128 before AES-256.
        {"-tls1_2", "ECDHE-ECDSA-AES128-GCM-SHA256", nullptr},
        {"-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384",
         nullptr},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384",
         nullptr},
        {"-tls1_2 -cipher ECDHE-RSA-AES256-SHA384:ECDHE-ECDSA-AES256-SHA384", "ECDHE-ECDSA-AES256-SHA384", nullptr},
        {"-tls1_2 -cipher AES128-GCM-SHA256", nullptr, "alert handshake failure"},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA", nullptr, "alert handshake failure"},
        // The client's own floor is lowered so that it really offers TLS 1.1.
        {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", nullptr, "alert protocol version"},
        {"-tls1_3", nullptr, "alert protocol version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        size_t readErrors = logCount(kReadError);
        CommandResult result = sClient(port(), c.arguments);
        if (c.cipher) {
            EXPECT_EQ(0, result.status) << result.output;
            EXPECT_NE(std::string::npos, result.output.find("Protocol  : TLSv1.2")) << result.output;
            EXPECT_NE(std::string::npos, result.output.find(std::string("Cipher is ") + c.cipher)) << result.output;
        } else {
            EXPECT_NE(0, result.status) << result.output;
            EXPECT_NE(std::string::npos, result.output.find(c.refusal)) << result.output;
        }
        // Either way the connection ends in a read error: the refused
        // handshake, or the client's close after a good one.
        EXPECT_TRUE(waitForLog(kReadError, 5000, readErrors + 1)) << logText();
    }
}

TEST_F(TlsServerTest, FailedHandshakesLeaveTheServerServing) {
    startSecure(secureConfig());
    ASSERT_TRUE(reaches(port(), files.rsa.cert)) << curlHttps(port(), files.rsa.cert).output;
    // A TLS 1.2 ClientHello record announcing 512 bytes, cut off after 11.
    const std::string halfHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;  // in the read error's text
    } cases[] = {
        {"half a ClientHello, then closed", halfHello, ":SSL routines::unexpected eof while reading\n"},
        {"plain HTTP", "GET /tls HTTP/1.1\r\nHost: localhost\r\n\r\n", ":SSL routines::http request\n"},
        {"connected and closed", "", ":SSL routines::unexpected eof while reading\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t readErrors = logCount(kReadError);
        int fd = http_server_test::connectClient(port());
        http_server_test::sendAll(fd, c.bytes);
        shutdown(fd, SHUT_WR);
        http_server_test::Received received = http_server_test::readUntilClosed(fd, 10000);
        close(fd);
        EXPECT_TRUE(received.closed);
        EXPECT_EQ(std::string::npos, received.bytes.find(kAnswer));
        EXPECT_TRUE(waitForLog(kReadError, 5000, readErrors + 1)) << logText();
        EXPECT_TRUE(waitForLog(c.reason, 1000)) << logText();
        EXPECT_TRUE(reaches(port(), files.rsa.cert)) << curlHttps(port(), files.rsa.cert).output;
    }
    // OpenSSL's own reason, not the failure kind dressed up as a library error.
    EXPECT_EQ(std::string::npos, logText().find("lib(0)")) << logText();
}

void raiseStaleError(evutil_socket_t, short, void* done) {
    ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
    static_cast<std::promise<void>*>(done)->set_value();
}

// A blocking TLS 1.2 client of the openssl library that trusts `caCert`.
class TlsClient {
public:
    TlsClient(uint16_t port, const std::string& caCert) : ctx(SSL_CTX_new(TLS_client_method())) {
        SSL_CTX_load_verify_locations(ctx, caCert.c_str(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        fd = http_server_test::connectClient(port);
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_set1_host(ssl, "localhost");
        connected = SSL_connect(ssl) == 1;
    }
    ~TlsClient() {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        close(fd);
    }
    // Each call goes out as one TLS record.
    bool send(const std::string& bytes) {
        return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }
    // Nothing has come from the server within `timeoutMs`, not even its close.
    bool quietFor(int timeoutMs) {
        pollfd ready{fd, POLLIN, 0};
        return poll(&ready, 1, timeoutMs) == 0;
    }
    std::string readToEnd() {
        std::string all;
        char chunk[4096];
        int n;
        while ((n = SSL_read(ssl, chunk, sizeof chunk)) > 0) all.append(chunk, static_cast<size_t>(n));
        return all;
    }

    bool connected = false;

private:
    SSL_CTX* ctx;
    SSL* ssl = nullptr;
    int fd = -1;
};

TEST_F(TlsServerTest, AStaleOpenSslErrorDoesNotFailAWaitingConnection) {
    startSecure(secureConfig());
    TlsClient client(port(), files.rsa.cert);
    ASSERT_TRUE(client.connected);
    // An entry in the server thread's OpenSSL error queue, as another
    // connection may leave; then part of the request, so that the server's
    // next read would block.
    std::promise<void> raised;
    const timeval now{0, 0};
    ASSERT_EQ(0, event_base_once(server->serverBase, -1, EV_TIMEOUT, raiseStaleError, &raised, &now));
    ASSERT_EQ(std::future_status::ready, raised.get_future().wait_for(std::chrono::seconds(5)));
    ASSERT_TRUE(client.send("GET /tls HTTP/1.1\r\n"));
    EXPECT_TRUE(client.quietFor(300)) << logText();
    ASSERT_TRUE(client.send("Host: localhost\r\n\r\n"));
    EXPECT_NE(std::string::npos, client.readToEnd().find(kAnswer)) << logText();
}

TEST_F(TlsServerTest, OnlyAWholeMatchingPairReplacesTheRunningOne) {
    startSecure(secureConfig());
    PairFiles fresh = makePair("fresh", "rsa");
    PairFiles other = makePair("other", "rsa");
    struct Case {
        const char* what;
        std::string cert;
        std::string key;
        const char* type;
        bool replaced;
        std::string logged;
    } cases[] = {
        {"key of another certificate", fresh.cert, other.key, "RSA", false,
         "Certificate " + fresh.cert + " and key " + other.key + " are not a pair\n"},
        {"missing key", fresh.cert, "/tmp/made/absent.pem", "RSA", false,
         "Error creating creating key file /tmp/made/absent.pem\n"},
        {"unknown key type", fresh.cert, fresh.key, "DSA", false,
         "Unknown key type DSA: certificate and key not replaced\n"},
        {"no key type", fresh.cert, fresh.key, nullptr, false, "Invalid arguments\n"},
        {"matching pair", fresh.cert, fresh.key, "RSA", true, "Replaced SSL ctx's Certificate and Key\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t logged = logCount(c.logged);
        vantrel::http_server::replaceCtxCertKey(server->serverSocket, c.cert.c_str(), c.key.c_str(), c.type);
        EXPECT_EQ(logged + 1, logCount(c.logged)) << logText();
        EXPECT_EQ(c.replaced, reaches(port(), fresh.cert));
        EXPECT_EQ(!c.replaced, reaches(port(), files.rsa.cert));
    }
    size_t invalid = logCount("Invalid argument to replaceCtxCertKey()\n");
    vantrel::http_server::replaceCtxCertKey(nullptr, fresh.cert.c_str(), fresh.key.c_str(), "RSA");
    EXPECT_EQ(invalid + 1, logCount("Invalid argument to replaceCtxCertKey()\n"));
}

}  // namespace
}  // namespace tls_test
