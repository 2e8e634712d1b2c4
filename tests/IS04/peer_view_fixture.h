// What the peer view tests share: a running node whose discovery is off, so
// that the test hands the peer view its deliveries itself and waits for each
// scan; peers are peer_node.py processes on loopback addresses other than
// 127.0.0.1 (the node's own, which the view skips), and the canned peer "B".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "node/node.h"
#include "peer_node.h"
#include "service_discovery/service_discovery/service_discovery.h"
#include "support/log_capture.h"
#include "support/test_node.h"

namespace is04_test {

// Ids of the canned peer B.
constexpr const char* kPeerNodeId = "b0000000-0000-4000-8000-000000000001";
constexpr const char* kPeerDevice = "b0000000-0000-4000-8000-0000000000d1";
constexpr const char* kPeerSecondDevice = "b0000000-0000-4000-8000-0000000000d2";
constexpr const char* kVideoSender = "b0000000-0000-4000-8000-0000000000a1";
constexpr const char* kAudioSender = "b0000000-0000-4000-8000-0000000000a2";
constexpr const char* kVideoReceiver = "b0000000-0000-4000-8000-0000000000c1";
constexpr const char* kAudioReceiver = "b0000000-0000-4000-8000-0000000000c2";
constexpr const char* kVideoFlow = "f10f0000-0000-4000-8000-0000000000a1";

// B: two devices, a video sender whose legs take their destinations from its
// two-stream transport file, an audio sender with a fixed destination, a video
// and an audio receiver. `label` is the node's, `senderLabel` the video
// sender's; `overrides` (JSON members, without braces) replaces answers.
std::string peerB(const std::string& label = "B", const std::string& senderLabel = "B video",
                  const std::string& overrides = "");

// A node service as discovery delivers it.
vantrel::ServiceInfo peerService(const std::string& address, int port, bool changed = true,
                                 const std::string& apiVersion = "v1.3");

class PeerViewTest : public testing::Test {
protected:
    void TearDown() override;

    // Creates and runs the node (loopback, own second address 127.0.0.9,
    // discovery off) with extra "node" members.
    void startNode(const std::string& nodeMembers = "");
    // Hands `services` to the peer view as one delivery and waits for the scan.
    void scan(const std::vector<vantrel::ServiceInfo>& services);
    // The host's record of the peer at `address`, when the view has one.
    std::optional<vantrel::nmos::System::NodeServiceInfo> record(const std::string& address);
    // Every set of peers the host was told, oldest first.
    std::vector<vantrel::nmos::System::PeerNodesChanged> toldSets();
    // Starts a peer on `address` serving `description`.
    PeerNode& startPeer(const std::string& address, const std::string& description,
                        const PeerNodeOptions& options = {});

    vantrel_test::LogCapture log;
    vantrel_test::TestApplication application;
    vantrel::nmos::Node* node = nullptr;
    std::unique_ptr<vantrel_test::RunningNode> running;
    std::vector<std::unique_ptr<PeerNode>> peers;
};

}  // namespace is04_test
