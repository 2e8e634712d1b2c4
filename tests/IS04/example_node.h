// The reference host's example node (config/example/node.json with the
// project's templates) running in the test process, and curl against its Node
// API on 127.0.0.1:8080.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_node.h"

namespace is04_test {

extern const char* const kNodeUrl;  // "http://127.0.0.1:8080"

// What the curl command prints for `arguments` with -i: the response as
// received, head and body, less its Content-Length line, which is checked
// (support/content_length.h).
std::string curl(const std::string& arguments);
// curl of a GET of kNodeUrl + `path`.
std::string get(const std::string& path);

struct Response {
    std::string head;  // through the empty line
    std::string body;
};
Response splitResponse(const std::string& raw);

// What a test changes in the example node before its configuration is
// finished: further configuration documents merged in after the example's,
// and the simulated host (its clock, its interfaces).
struct ExampleNodeSetup {
    std::vector<std::string> extraConfigs;
    std::function<void(vantrel_host::SimulatedSystem&)> prepareHost;
    std::function<void()> addRoutes;  // the host's own routes, at the start
};

class ExampleNodeTest : public ::testing::Test {
protected:
    // Sets the example node up (with `setup`), lets `beforeStart` add to it
    // (the resource lists may change only before the start), starts it and
    // waits (bounded) until its server listens.
    void startNode(const std::function<void(vantrel::nmos::Node*)>& beforeStart = {},
                   const ExampleNodeSetup& setup = {});
    void TearDown() override;  // stops and destroys the node

    vantrel::nmos::Node* node = nullptr;

private:
    vantrel_test::TestApplication application;
    std::unique_ptr<vantrel_test::RunningNode> running;
};

}  // namespace is04_test
