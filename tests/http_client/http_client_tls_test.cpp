// HTTPS requests: server verification against the configured CA file and the
// client certificate of http_client_post_csr. Certificates are made with the
// openssl command for each test.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "http_client/http_client.h"
#include "local_http_server.h"

namespace http_client_test {
namespace {

// Runs the client's calls over HTTPS and checks which handshakes succeed. The certificates are
// self-signed, so one file serves both as a side's identity and as the CA that verifies it.
// SetUp() makes a pair for the server and an unrelated one, and secureClient() builds clients from
// any mix of them. A body or true means that both sides accepted each other, null or false that
// one refused.
struct CertificateFiles {
    std::string cert;
    std::string key;
};

// A self-signed certificate (its own CA) for `subjectAltName`.
CertificateFiles makeSelfSigned(const std::string& name, const std::string& subjectAltName) {
    // The paths depend on the name alone, so a second call with the same name overwrites the first
    // pair; certificates used together need different names.
    CertificateFiles files{"/tmp/" + name + "-cert.pem", "/tmp/" + name + "-key.pem"};
    std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj '/CN=" +
        name + "' -addext 'subjectAltName=" + subjectAltName + "'" + " -keyout " + files.key + " -out " + files.cert +
        " 2>/dev/null";
    // openssl's own messages are discarded, so a failure prints the command for running it by
    // hand.
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    return files;
}

class HttpClientTlsTest : public LoopbackTest {
protected:
    void SetUp() override {
        LoopbackTest::SetUp();
        // The test URLs address the server by IP, so the certificate needs an IP entry for the
        // host check to pass.
        serverFiles = makeSelfSigned("server", "IP:127.0.0.1");
        // Made for the same address as the server's, so a refusal can only come from the unknown
        // CA and not from the host name.
        strangerFiles = makeSelfSigned("stranger", "IP:127.0.0.1");
    }

    // `own` is what the client presents about itself, `caCert` what it checks the server against.
    // Without `own` it has no certificate to present.
    static ClientPtr secureClient(const std::string& caCert, const CertificateFiles& own = {}) {
        HttpClientConfig config;
        config.secure = 1;
        config.caCert = caCert;
        config.tlsCert = own.cert;
        config.privateKey = own.key;
        return makeClient(config);
    }

    CertificateFiles serverFiles;
    CertificateFiles strangerFiles;
};

TEST_F(HttpClientTlsTest, ServersAreVerifiedAgainstTheCaFile) {
    // The client in its row does trust this certificate as CA, which leaves the host name as the
    // only reason to refuse.
    CertificateFiles misnamedFiles = makeSelfSigned("misnamed", "DNS:elsewhere.invalid");
    LocalHttpServer server;
    ASSERT_TRUE(server.start({"--cert", serverFiles.cert, "--key", serverFiles.key}));
    LocalHttpServer misnamedServer;
    ASSERT_TRUE(misnamedServer.start({"--cert", misnamedFiles.cert, "--key", misnamedFiles.key}));
    struct Case {
        const char* what;
        // A reference, because LocalHttpServer can't be copied.
        const LocalHttpServer& server;
        std::string caCert;
        bool reaches;
    } cases[] = {
        {"the server's CA", server, serverFiles.cert, true},
        {"another CA", server, strangerFiles.cert, false},
        {"no CA file", server, "", false},
        {"certificate for another host", misnamedServer, misnamedFiles.cert, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new client per row, so no connection or TLS session from an earlier row can let a
        // request through.
        ClientPtr client = secureClient(c.caCert);
        std::string url = c.server.url("/status/200", true);
        EXPECT_EQ(c.reaches, Body(http_client_get(client.get(), url.c_str(), "text")) != nullptr);
        EXPECT_EQ(c.reaches, http_client_post(client.get(), url.c_str(), "application/json", nullptr, nullptr, "{}",
                                              nullptr, nullptr));
        EXPECT_EQ(c.reaches, http_client_delete(client.get(), url.c_str()));
    }
}

TEST_F(HttpClientTlsTest, AReplacedCaFileIsUsedFromTheNextRequest) {
    LocalHttpServer server;
    ASSERT_TRUE(server.start({"--cert", serverFiles.cert, "--key", serverFiles.key}));
    ClientPtr client = secureClient(strangerFiles.cert);
    std::string url = server.url("/status/200", true);
    // Fails first, which proves that the old CA file was in use and that a failed handshake
    // doesn't spoil the client for later requests.
    EXPECT_EQ(nullptr, Body(http_client_get(client.get(), url.c_str(), "text")));
    ASSERT_TRUE(http_client_replace_ca_cert(client.get(), serverFiles.cert.c_str()));
    EXPECT_NE(nullptr, Body(http_client_get(client.get(), url.c_str(), "text")));
}

TEST_F(HttpClientTlsTest, PostCsrPresentsTheClientCertificate) {
    CertificateFiles clientFiles = makeSelfSigned("client", "DNS:client.invalid");
    LocalHttpServer server;
    // With --client-ca the server asks for a client certificate and accepts only those this CA
    // vouches for; being self-signed, the client's certificate is its own CA.
    ASSERT_TRUE(server.start({"--cert", serverFiles.cert, "--key", serverFiles.key, "--client-ca", clientFiles.cert}));
    std::string url = server.url("/status/200", true);

    ClientPtr trusted = secureClient(serverFiles.cert, clientFiles);
    Body body(http_client_post_csr(trusted.get(), url.c_str(), "application/pkcs10", nullptr, nullptr, nullptr, "csr",
                                   nullptr, nullptr, nullptr));
    ASSERT_TRUE(body);
    EXPECT_NE(nullptr, std::strstr(body.get(), "\"status\": 200")) << body.get();
    // Plain POSTs never present the client certificate.
    EXPECT_FALSE(
        http_client_post(trusted.get(), url.c_str(), "application/json", nullptr, nullptr, "{}", nullptr, nullptr));

    // This client trusts the server, so the failure below is the server turning down the
    // stranger's certificate.
    ClientPtr untrusted = secureClient(serverFiles.cert, strangerFiles);
    EXPECT_EQ(nullptr, Body(http_client_post_csr(untrusted.get(), url.c_str(), "application/pkcs10", nullptr, nullptr,
                                                 nullptr, "csr", nullptr, nullptr, nullptr)));

    // Replacing the certificate and key makes the same client trusted.
    ASSERT_TRUE(http_client_replace_tls_cert(untrusted.get(), clientFiles.cert.c_str()));
    // Certificate and key must be replaced together before the next request, as a key that doesn't
    // match its certificate can't complete the handshake.
    ASSERT_TRUE(http_client_replace_private_key(untrusted.get(), clientFiles.key.c_str()));
    EXPECT_NE(nullptr, Body(http_client_post_csr(untrusted.get(), url.c_str(), "application/pkcs10", nullptr, nullptr,
                                                 nullptr, "csr", nullptr, nullptr, nullptr)));
}

}  // namespace
}  // namespace http_client_test
