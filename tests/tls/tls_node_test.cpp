// A whole node configured as secure: its first start writes both certificate
// and key pairs at the configured paths, the next one writes nothing, and real
// TLS clients that trust the written certificates reach its routes over TLS
// 1.2, verifying the node by every name it is known by.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "http_headers/http_headers.h"
#include "http_server/http_server.h"
#include "node/node.h"
#include "support/log_capture.h"
#include "support/test_node.h"
#include "tls_test_support.h"

namespace tls_test {
namespace {

using vantrel_test::LogCapture;

const uint16_t kPort = 8080;

// Waits until `text` has occurred at least `count` times since the capture began, looking every 10
// ms. The log is read before the deadline is checked, so text that is already there succeeds even
// with a timeout of 0.
bool waitForText(const LogCapture& log, const std::string& text, size_t count, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (log.occurrences(text) < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A node of `application` with `config` that answers GET "/tls" with kAnswer.
vantrel::nmos::Node* createServingNode(vantrel_test::TestApplication& application, const std::string& config) {
    application.onAddRoutes = [&application] {
        http_server_add_route(application.node->httpServer(), HttpMethod::GET, "/tls",
                              [](HttpReqMessage*, HttpResMessage* response) {
                                  response->appendToBuf(header, 0);
                                  response->appendToBuf(kAnswer, 0);
                              });
    };
    return vantrel_test::createNode(application, {config});
}

TEST(TlsNode, SecureStartWritesThePairsOnceAndServesHttps) {
    LogCapture log;
    ASSERT_EQ(0, std::system("mkdir -p /tmp/node-tls"));
    const std::string config = vantrel_test::nodeConfig(
        R"("secure": true, "cert_file": "/tmp/node-tls/cert.pem", "key_file": "/tmp/node-tls/key.pem",)"
        R"( "rsa_cert_file": "/tmp/node-tls/rsa_cert.pem", "rsa_key_file": "/tmp/node-tls/rsa_key.pem")");
    const std::string paths[] = {"/tmp/node-tls/cert.pem", "/tmp/node-tls/key.pem", "/tmp/node-tls/rsa_cert.pem",
                                 "/tmp/node-tls/rsa_key.pem"};
    FileState written[4];
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        vantrel_test::TestApplication application;
        vantrel::nmos::Node* node = createServingNode(application, config);
        ASSERT_TRUE(vantrel::nmos::nmos_node_finish_config(node));
        {
            vantrel_test::RunningNode running(node);
            ASSERT_TRUE(running.waitUntilRunning());
            ASSERT_TRUE(waitForText(log, "HTTP server listening\n", start, 5000)) << log.text();

            if (start == 1) {
                EXPECT_EQ(2u, log.occurrences("Creating HTTP server private key at: "));
                for (int i = 0; i < 4; ++i) written[i] = fileState(paths[i]);
                EXPECT_EQ(0644u, written[0].mode);
                EXPECT_EQ(0600u, written[1].mode);
                EXPECT_EQ(0644u, written[2].mode);
                EXPECT_EQ(0600u, written[3].mode);
            } else {
                EXPECT_EQ(2u, log.occurrences("Creating HTTP server private key at: "));
                for (int i = 0; i < 4; ++i) EXPECT_TRUE(written[i] == fileState(paths[i])) << paths[i];
            }

            CommandResult served = curlHttps(kPort, paths[2], "--tlsv1.2");
            EXPECT_EQ(0, served.status) << served.output;
            EXPECT_NE(std::string::npos, served.output.find(kAnswer)) << served.output;
            EXPECT_NE(std::string::npos, served.output.find("SSL connection using TLSv1.2")) << served.output;
            // Both default pairs are RSA, so the RSA pair, loaded second, holds
            // the context's one RSA slot: the first certificate is not served.
            EXPECT_FALSE(reaches(kPort, paths[0]));
            EXPECT_TRUE(running.stop());
        }
        vantrel::nmos::nmos_node_destroy(node);
    }
}

// What a node with these names serves and advertises under.
const char kHostName[] = "node-a.example";
const char kAdvertised[] = "nmos-node-02-00-00-00-00-0a-8080.local";
const char kAddress[] = "127.0.0.2";  // the primary control interface; the server binds to it

// A TLS client run as a command: trusts only `bundle`, connects to the
// node's address and port, verifies the certificate and that it names `name`
// (a host name, or the IP address connected to), then GETs "/tls" (or, for
// s_client, ends after the handshake).
struct PeerClient {
    const char* name;
    std::string (*command)(const std::string& bundle, const std::string& name);
    const char* success;  // in its output when it verified and was served
};

bool isAddress(const std::string& name) { return name == kAddress; }

std::string script(const char* file) { return std::string("'" VANTREL_SOURCE_DIR "/tests/tls/clients/") + file + "'"; }

const PeerClient kClients[] = {
    {"curl",
     [](const std::string& bundle, const std::string& name) {
         const std::string hostPort = name + ":" + std::to_string(kPort);
         // Its own resolution override stands in for the multicast DNS lookup.
         return "curl -sS --noproxy '*' --max-time 10 --tlsv1.2 --cacert " + bundle +
                (isAddress(name) ? "" : " --resolve " + hostPort + ":" + kAddress) + " https://" + hostPort + "/tls";
     },
     kAnswer},
    {"python ssl",
     [](const std::string& bundle, const std::string& name) {
         return "timeout 10 /usr/bin/python3 " + script("tls_client.py") + " " + bundle + " " + name + " " + kAddress +
                " " + std::to_string(kPort);
     },
     kAnswer},
    {"node tls.connect",
     [](const std::string& bundle, const std::string& name) {
         return "timeout 10 node " + script("tls_client.js") + " " + bundle + " " + name + " " + kAddress + " " +
                std::to_string(kPort);
     },
     kAnswer},
    {"openssl s_client",
     [](const std::string& bundle, const std::string& name) {
         const std::string check =
             isAddress(name) ? "-verify_ip " + name : "-verify_hostname " + name + " -servername " + name;
         return "timeout 10 openssl s_client -verify_return_error -no-CApath -no-CAstore -CAfile " + bundle + " " +
                check + " -connect " + kAddress + ":" + std::to_string(kPort) + " </dev/null";
     },
     "\nVerification: OK\n"},
};

// Both self-made certificates in one file, as a client given the node's
// certificates would hold them; the served one first or second.
struct Bundle {
    const char* name;
    std::string path;
};

TEST(TlsNode, RealClientsTrustingBothCertificatesVerifyTheNodeByEachName) {
    LogCapture log;
    ASSERT_EQ(0, std::system("mkdir -p /tmp/node-tls"));
    const std::string config = vantrel_test::nodeConfig(
        R"("secure": true, "host_name": "node-a.example", "cert_file": "/tmp/node-tls/cert.pem",)"
        R"( "key_file": "/tmp/node-tls/key.pem", "rsa_cert_file": "/tmp/node-tls/rsa_cert.pem",)"
        R"( "rsa_key_file": "/tmp/node-tls/rsa_key.pem")");
    vantrel_test::TestApplication application;
    application.interfaces = {{"lo", kAddress, "02-00-00-00-00-0a"}, {"ctl1", "127.0.0.3", "02-00-00-00-00-0b"}};
    vantrel::nmos::Node* node = createServingNode(application, config);
    ASSERT_TRUE(vantrel::nmos::nmos_node_finish_config(node));
    {
        vantrel_test::RunningNode running(node);
        ASSERT_TRUE(running.waitUntilRunning());
        ASSERT_TRUE(waitForText(log, "HTTP server listening\n", 1, 5000)) << log.text();
        ASSERT_EQ(0, std::system("cat /tmp/node-tls/cert.pem /tmp/node-tls/rsa_cert.pem > /tmp/node-tls/first.pem &&"
                                 " cat /tmp/node-tls/rsa_cert.pem /tmp/node-tls/cert.pem > /tmp/node-tls/second.pem"));
        // Every name the node is known by, its control interfaces' addresses included.
        CommandResult altNames = run("openssl x509 -in /tmp/node-tls/rsa_cert.pem -noout -ext subjectAltName");
        EXPECT_NE(std::string::npos,
                  altNames.output.find("DNS:node-a.example, DNS:nmos-node-02-00-00-00-00-0a-8080.local, DNS:localhost, "
                                       "IP Address:127.0.0.2, IP Address:127.0.0.3, IP Address:127.0.0.1\n"))
            << altNames.output;
        const Bundle bundles[] = {{"served certificate second", "/tmp/node-tls/first.pem"},
                                  {"served certificate first", "/tmp/node-tls/second.pem"}};
        const std::string names[] = {"localhost", kHostName, kAdvertised, kAddress};
        for (const PeerClient& client : kClients) {
            for (const Bundle& bundle : bundles) {
                for (const std::string& name : names) {
                    SCOPED_TRACE(std::string(client.name) + ", " + bundle.name + ", by " + name);
                    const std::string command = client.command(bundle.path, name);
                    CommandResult result = run(command);
                    EXPECT_EQ(0, result.status) << command << "\n" << result.output;
                    EXPECT_NE(std::string::npos, result.output.find(client.success)) << command << "\n"
                                                                                     << result.output;
                }
            }
        }
        // A name the certificates do not carry is refused by every client.
        for (const PeerClient& client : kClients) {
            SCOPED_TRACE(client.name);
            const std::string command = client.command("/tmp/node-tls/first.pem", "other.example");
            CommandResult result = run(command);
            EXPECT_NE(0, result.status) << command << "\n" << result.output;
            EXPECT_EQ(std::string::npos, result.output.find(client.success)) << command << "\n" << result.output;
        }
        EXPECT_TRUE(running.stop());
    }
    vantrel::nmos::nmos_node_destroy(node);
}

}  // namespace
}  // namespace tls_test
