// A whole node configured as secure: its first start writes both certificate
// and key pairs at the configured paths, the next one writes nothing, and curl
// reaches its routes over TLS 1.2 trusting the written certificate.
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

TEST(TlsNode, SecureStartWritesThePairsOnceAndServesHttps) {
    // Lives across both starts, so its counts add up and are not reset in between.
    LogCapture log;
    ASSERT_EQ(0, std::system("mkdir -p /tmp/node-tls"));
    // The two raw strings join into one fragment; the comma ending the first separates it from the
    // second.
    const std::string config = vantrel_test::nodeConfig(
        R"("secure": true, "cert_file": "/tmp/node-tls/cert.pem", "key_file": "/tmp/node-tls/key.pem",)"
        R"( "rsa_cert_file": "/tmp/node-tls/rsa_cert.pem", "rsa_key_file": "/tmp/node-tls/rsa_key.pem")");
    const std::string paths[] = {"/tmp/node-tls/cert.pem", "/tmp/node-tls/key.pem", "/tmp/node-tls/rsa_cert.pem",
                                 "/tmp/node-tls/rsa_key.pem"};
    // Filled during the first start and compared during the second, so it has to outlive the loop
    // body.
    FileState written[4];
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        vantrel_test::TestApplication application;
        // Reads the node only when the callback runs, as it is not yet created at this point. The
        // reference stays valid because the application outlives the node within each pass.
        application.onAddRoutes = [&application] {
            http_server_add_route(application.node->httpServer(), HttpMethod::GET, "/tls",
                                  [](HttpReqMessage*, HttpResMessage* response) {
                                      response->appendToBuf(header, 0);
                                      response->appendToBuf(kAnswer, 0);
                                  });
        };
        vantrel::nmos::Node* node = vantrel_test::createNode(application, {config});
        ASSERT_TRUE(vantrel::nmos::nmos_node_finish_config(node));
        {
            // The inner scope ends the running wrapper before the node is destroyed below.
            vantrel_test::RunningNode running(node);
            ASSERT_TRUE(running.waitUntilRunning());
            // The first start's message is still in the log, so the second pass needs two
            // occurrences; waiting for one would let curl run before the server listens.
            ASSERT_TRUE(waitForText(log, "HTTP server listening\n", start, 5000)) << log.text();

            if (start == 1) {
                EXPECT_EQ(2u, log.occurrences("Creating HTTP server private key at: "));
                for (int i = 0; i < 4; ++i) written[i] = fileState(paths[i]);
                EXPECT_EQ(0644u, written[0].mode);
                EXPECT_EQ(0600u, written[1].mode);
                EXPECT_EQ(0644u, written[2].mode);
                EXPECT_EQ(0600u, written[3].mode);
            } else {
                // Still the two messages of the first start: the second added none.
                EXPECT_EQ(2u, log.occurrences("Creating HTTP server private key at: "));
                for (int i = 0; i < 4; ++i) EXPECT_TRUE(written[i] == fileState(paths[i])) << paths[i];
            }

            // A self-signed certificate is its own trust anchor, so curl succeeds only if the
            // server presents this very one.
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

}  // namespace
}  // namespace tls_test
