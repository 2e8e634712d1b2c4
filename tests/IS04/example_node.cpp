/*
 * Runs the example node inside the test process and fetches its answers with curl. startNode
 * builds the node from the example's JSON and the test's extra documents, applies the host and
 * route changes, finishes the configuration, runs beforeStart and only then starts the loop.
 * TearDown stops the loop before it destroys the node.
 */
#include "support/command.h"
#include "example_node.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/content_length.h"
#include "support/isolation.h"
#include "support/log_capture.h"

namespace is04_test {

const char* const kNodeUrl = "http://127.0.0.1:8080";

std::string curl(const std::string& arguments) {
    return vantrel_test::withoutContentLength(vantrel_test::runCurl("-i --path-as-is " + arguments));
}

std::string get(const std::string& path) { return curl("'" + std::string(kNodeUrl) + path + "'"); }

Response splitResponse(const std::string& raw) {
    // The first empty line ends the head and stays in it, so head + body equals raw; without one,
    // all of raw is the head.
    const size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return {raw, ""};
    return {raw.substr(0, end + 4), raw.substr(end + 4)};
}

void ExampleNodeTest::startNode(const std::function<void(vantrel::nmos::Node*)>& beforeStart,
                                const ExampleNodeSetup& setup) {
    std::vector<std::string> configs{vantrel_test::readFile(VANTREL_SOURCE_DIR "/config/example/node.json")};
    configs.insert(configs.end(), setup.extraConfigs.begin(), setup.extraConfigs.end());
    node = vantrel_test::createNode(application, configs);
    if (setup.prepareHost) setup.prepareHost(*application.system);
    application.onAddRoutes = setup.addRoutes;
    ASSERT_TRUE(vantrel::nmos::nmos_node_finish_config(node));
    if (beforeStart) beforeStart(node);
    // Capturing begins before the node runs, so that the listening line awaited below is not
    // missed.
    vantrel_test::LogCapture log(vantrel::logger::info);
    running.reset(new vantrel_test::RunningNode(node));
    ASSERT_TRUE(running->waitUntilRunning());
    // The server thread listens soon after the node's loop runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!log.contains("HTTP server listening\n")) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << log.text();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ExampleNodeTest::TearDown() {
    // running is null when startNode was not called or failed early.
    if (running) {
        EXPECT_TRUE(running->stop());
    }
    running.reset();
    if (node) vantrel::nmos::nmos_node_destroy(node);
    node = nullptr;
}

}  // namespace is04_test
