// What the peer view tests share: a running node, by default with discovery
// off so that the test hands the peer view its deliveries itself and waits for
// each scan; peers are peer_node.py processes on addresses other than the
// node's own (which the view skips), and the canned peer "B" with the checks
// of its record.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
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

// The TXT record of a node service advertised by python3-zeroconf, with
// `senders` as its sender counter.
std::vector<std::pair<std::string, std::string>> nodeServiceTxt(int senders = 0);

// A node service as discovery delivers it.
vantrel::ServiceInfo peerService(const std::string& address, int port, bool changed = true,
                                 const std::string& apiVersion = "v1.3");

// A member of peerB's overrides: `path` answered with `answer` (JSON texts).
std::string answerAt(const std::string& path, const std::string& answer);
// Printed tags in one canonical form, for comparison.
std::string normalTags(const std::string& printed);
// A leg read from a peer: only destination, port and "rtp_enabled" are set.
void expectLeg(const vantrel::nmos::TransportParam& leg, const std::string& ip, int port, bool rtpEnabled);
// The record of B, served without overrides by `address`:`port`.
void expectPeerB(const vantrel::nmos::System::NodeServiceInfo& b, const std::string& address, int port,
                 const std::string& label = "B");

class PeerViewTest : public testing::Test {
protected:
    void TearDown() override;

    // Creates and runs the node on `interfaces` with extra "node" members and
    // the given "dns-sd" settings (by default discovery is off).
    void startNode(const std::string& nodeMembers = "",
                   const std::string& dnsSd = R"({"enable_unicast": false, "enable_multicast": false})");
    // Hands `services` to the peer view as one delivery and waits for the scan.
    void scan(const std::vector<vantrel::ServiceInfo>& services);
    // Scans finished so far.
    size_t scans() const;
    // Waits (bounded) until `count` scans have finished.
    bool waitForScans(size_t count, std::chrono::seconds limit);
    // Waits (bounded) for a set told to the host, from the `from`th on, that
    // `wanted` accepts; its index, or -1.
    int waitForTold(const std::function<bool(const vantrel::nmos::System::PeerNodesChanged&)>& wanted,
                    std::chrono::seconds limit, size_t from = 0);
    // The host's record of the peer with `key` ("address:port"), when the view has one.
    std::optional<vantrel::nmos::System::NodeServiceInfo> record(const std::string& key);
    // Every set of peers the host was told, oldest first.
    std::vector<vantrel::nmos::System::PeerNodesChanged> toldSets();
    // Starts a peer on `address` serving `description`.
    PeerNode& startPeer(const std::string& address, const std::string& description,
                        const PeerNodeOptions& options = {});

    vantrel_test::LogCapture log;
    // Every set the host was told, as its observer saw them.
    std::mutex toldMutex;
    std::vector<vantrel::nmos::System::PeerNodesChanged> toldLog;  // guarded by toldMutex
    // The node's own: loopback, and a second address that the view skips too.
    std::vector<vantrel_test::TestInterface> interfaces{{"lo", "127.0.0.1", "02-00-5e-00-53-01"},
                                                        {"vother", "127.0.0.9", "02-00-5e-00-53-02"}};
    vantrel_test::TestApplication application;
    vantrel::nmos::Node* node = nullptr;
    std::unique_ptr<vantrel_test::RunningNode> running;
    std::vector<std::unique_ptr<PeerNode>> peers;
};

}  // namespace is04_test
