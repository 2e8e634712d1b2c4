// A node set up from configuration with senders and receivers, for their
// tests: the device "dev" with one source and flow per kind ("vflow" raw
// video, "xsflow" JPEG XS video, "iflow" IPMX video, "aflow" audio, "iaflow"
// IPMX audio, "dflow" ancillary data) and whatever senders and receivers a
// test adds. The node is not started; the test's thread runs its loop when
// asked.
#pragma once

#include <string>
#include <vector>

#include "node/node.h"
#include "receiver/receiver.h"
#include "sender/sender.h"
#include "support/test_node.h"

namespace vantrel_test {

// One usable leg as configuration members: of a sender, of a receiver.
inline constexpr char kSenderLeg[] =
    R"("destination_ip": ["239.0.0.1"], "source_port": [5004], "destination_port": [5006], "rtp_payload": [96])";
inline constexpr char kReceiverLeg[] =
    R"("multicast_ip": ["239.1.0.1"], "destination_port": [5004], "rtp_payload": [96])";

// Control interfaces for the tests: two with addresses, the same two without.
extern const TestInterface kEth0;
extern const TestInterface kEth1;
extern const TestInterface kEth0NoAddress;
extern const TestInterface kEth1NoAddress;

class EndpointNode {
public:
    // The node's control interfaces, primary first.
    explicit EndpointNode(std::vector<TestInterface> interfaces = {{"lo", "127.0.0.1", "00-00-00-00-00-00"}});
    ~EndpointNode();
    EndpointNode(const EndpointNode&) = delete;
    EndpointNode& operator=(const EndpointNode&) = delete;

    // Adds the resources (JSON object members, name to settings), creates
    // those named in `names` (parents come along) and finishes the
    // configuration; its result. `patch` is a further configuration
    // document, merged in before the end.
    bool finish(const std::string& resources, const std::vector<std::string>& names, const std::string& patch = "");

    vantrel::nmos::Node* node = nullptr;
    vantrel_host::SimulatedSystem& host();
    vantrel::nmos::Sender* sender(const std::string& name);
    vantrel::nmos::Receiver* receiver(const std::string& name);
    // Runs what is due on the node's loop now, without waiting.
    void runDueEvents();

private:
    TestApplication application;
};

// Compact text of a document of `endpoint`, under its mutex.
std::string stagedText(vantrel::nmos::SenderReceiverBase& endpoint);
std::string activeText(vantrel::nmos::SenderReceiverBase& endpoint);
// Compact text of the member at `path` of the registration's "data".
std::string dataMember(vantrel::nmos::Resource& resource, const std::vector<std::string>& path);
// Replaces the staged and the active document (JSON texts; "" leaves one).
void setDocuments(vantrel::nmos::SenderReceiverBase& endpoint, const std::string& staged, const std::string& active);

// The interface bindings of `endpoint`, joined with ",".
std::string bindingsText(const vantrel::nmos::SenderReceiverBase& endpoint);

// A leg as "source_port/destination_port dest=... src=... mcast=... rtp=0|1
// pt=... [rtcp=... ] [link=...] [privacy...]": every field a test may look at.
std::string legText(const vantrel::nmos::TransportParam& leg);
std::string legsText(const std::vector<vantrel::nmos::TransportParam>& legs);

}  // namespace vantrel_test
