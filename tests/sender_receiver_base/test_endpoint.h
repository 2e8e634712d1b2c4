// The sender and receiver base driven through a small subclass of its own:
// the base is the real one; the subclass records its activations instead of
// rebuilding legs for the host.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/node.h"
#include "sender_receiver_base/sender_receiver_base.h"
#include "support/test_node.h"

namespace vantrel_test {

class TestEndpoint : public vantrel::nmos::SenderReceiverBase {
public:
    // A sender (Type::Sender) or receiver (Type::Receiver) of `node`, with a
    // registration whose "subscription" is inactive, the staged document from
    // the configuration directory's template and an active copy of it.
    TestEndpoint(vantrel::nmos::Node* node, Type kind);

    Type type() const override { return kind; }
    bool activate() override;      // records; returns activateResult
    bool setTransport() override;  // records

    // Sets the staged "transport_params" (JSON text) and makes the active
    // document a copy of the staged one.
    void stageLegs(const char* legs);
    // The registration's "subscription" and "version", compact.
    std::string subscription();
    std::string registrationVersion();
    std::string stagedText();  // compact
    std::string activeText();  // compact

    int activations = 0;
    int transports = 0;
    bool activateResult = true;
    std::chrono::steady_clock::time_point activatedAt;
    std::string activeWhenActivated;  // compact active document seen by activate()

private:
    Type kind;
};

// A node (set up, not started) for the endpoints, on the test's thread,
// which also runs the node's event loop when a test asks it to.
class EndpointTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Set up the node with these control interfaces (before the first endpoint).
    void useInterfaces(std::vector<TestInterface> interfaces);
    vantrel::nmos::Node* node();
    TestEndpoint& sender();
    TestEndpoint& receiver();
    vantrel_host::SimulatedSystem& host();
    // Runs what is due on the node's loop now, without waiting.
    void runDueEvents();
    // Runs the node's loop until `done` holds (other work armed on the loop,
    // such as a partial registration, runs meanwhile); false when the
    // time-out came first.
    bool runUntil(const std::function<bool()>& done, int timeoutMs = 5000);

private:
    TestApplication application;
    vantrel::nmos::Node* nodeObject = nullptr;
    std::vector<std::unique_ptr<TestEndpoint>> endpoints;
    TestEndpoint* endpoint(vantrel::nmos::Resource::Type kind);
};

// A leg value record with the given ports and addresses.
vantrel::nmos::TransportParam leg(int sourcePort, int destinationPort, const std::string& destinationIp,
                                  const std::string& sourceIp = "", const std::string& multicastIp = "");

}  // namespace vantrel_test
