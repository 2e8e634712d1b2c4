// The peer view end to end over multicast DNS: the node runs on a bridge in
// the test's network namespace; peer B and a hostile peer H each run in a
// namespace of their own on a port of that bridge, advertised by
// python3-zeroconf there and served by peer_node.py. The node's discovery
// finds them with its own querier, re-querying after every delivery. Five
// nodes behind one address share one namespace on a plain link.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "discovery_test_support.h"
#include "mdns_peer.h"
#include "peer_view_fixture.h"

using namespace is04_test;
using discovery_test::MdnsPeer;
using vantrel::nmos::System;

namespace {

constexpr const char* kNodeType = "_nmos-node._tcp.local.";
constexpr const char* kBridge = "vbr0";
constexpr const char* kNodeAddress = "198.51.100.1";
constexpr const char* kAddressB = "198.51.100.2";
constexpr const char* kAddressH = "198.51.100.3";
constexpr auto kLimit = std::chrono::seconds(60);

const std::string kConnectionApi = "/x-nmos/connection/v1.1/single";

// H answers its first three reads of its self with a stall, 10 MiB and a
// list, then with its canned self; its video sender's transport file is no
// UTF-8 text, its audio sender's legs are no list and its receiver list holds
// strays.
// (Discovery may deliver a peer with either version: both are answered so.)
std::string hostileOverrides() {
    const std::string self =
        R"([{"stall": 6}, {"bytes": 10485760, "announce": false}, {"json": [1]}, {"canned": true}])";
    return answerAt("/x-nmos/node/v1.2/self", self) + ", " + answerAt("/x-nmos/node/v1.3/self", self) + ", " +
           answerAt(kConnectionApi + "/senders/" + kVideoSender + "/transportfile",
                    R"({"hex": "763d300d0a6d3d766964656f2035303034205254502f4156502039360d0a633d494e2049503420)"
                    R"(3233392e312e312efffe0d0a"})") +
           ", " +
           answerAt(kConnectionApi + "/senders/" + kAudioSender + "/staged", R"({"json": {"transport_params": "x"}})") +
           ", " +
           answerAt(kConnectionApi + "/receivers/",
                    std::string(R"({"json": [7, {"id": 1}, ")") + kVideoReceiver + R"(/"]})");
}

class PeerNetworkTest : public PeerViewTest {
protected:
    // Without traces: a node on a busy link logs a lot.
    void SetUp() override { vantrel::logger::set_log_level(vantrel::logger::info); }
    // Deliveries of the node service type: each one is followed by a scan,
    // which takes every delivery that came while it waited.
    size_t deliveries() const { return log.occurrences("_nmos-node._tcp service discovered\n"); }

    // A namespace for a peer at `address` on a port of the bridge, with its
    // node service served and advertised.
    PeerNode& startNetworkPeer(MdnsPeer& link, int index, const std::string& address, const std::string& name,
                               const std::string& description) {
        const std::string suffix = std::to_string(index);
        EXPECT_TRUE(link.start({address + "/24"}, {"vh" + suffix, "", kBridge, "vp" + suffix})) << address;
        PeerNodeOptions options;
        options.networkOf = link.processId();
        PeerNode& peer = startPeer(address, description, options);
        EXPECT_TRUE(link.registerService(address, kNodeType, name, peer.port(), name + ".local.", nodeServiceTxt(0)));
        return peer;
    }

    // The record of `key` in the `index`th set told.
    const System::NodeServiceInfo* toldRecord(int index, const std::string& key) {
        told = toldSets();
        if (index < 0 || static_cast<size_t>(index) >= told.size()) return nullptr;
        auto found = told[index].nodes.find(key);
        return found == told[index].nodes.end() ? nullptr : &found->second;
    }

    std::vector<System::PeerNodesChanged> told;
};

auto holds(const std::string& key) {
    return [key](const System::PeerNodesChanged& set) { return set.nodes.count(key) != 0; };
}

// Node A's host is told B with its senders and receivers; the hostile H is
// stored once it answers at all, with only what it answered soundly, and
// changes nothing of B; B's changed sender is read again when its counter
// moves; B gone is dropped after four scans without it.
TEST_F(PeerNetworkTest, PeersAreFoundChangedAndDroppedOverMulticastDns) {
    ASSERT_TRUE(discovery_test::makeBridge(kBridge, std::string(kNodeAddress) + "/24"));
    MdnsPeer linkB;
    MdnsPeer linkH;
    PeerNode& b = startNetworkPeer(linkB, 1, kAddressB, "peer-b", peerB());
    PeerNode& h = startNetworkPeer(linkH, 2, kAddressH, "peer-h", peerB("H", "H", hostileOverrides()));
    ASSERT_FALSE(HasFailure());
    interfaces = {{kBridge, kNodeAddress, "02-00-5e-00-53-01"}};
    ASSERT_NO_FATAL_FAILURE(startNode(
        "",
        std::string(R"({"enable_unicast": false, "enable_multicast": true, "mcast_if_name": ")") + kBridge + "\"}"));

    const int withB = waitForTold(holds(b.key()), kLimit);
    ASSERT_GE(withB, 0) << "B never told";
    expectPeerB(*toldRecord(withB, b.key()), kAddressB, b.port());

    const int withH = waitForTold(holds(h.key()), kLimit);
    ASSERT_GE(withH, 0) << "H never stored";
    const System::NodeServiceInfo& hostile = *toldRecord(withH, h.key());
    EXPECT_EQ("H", hostile.label);
    EXPECT_EQ(2, hostile.numSenders);
    EXPECT_EQ(1, hostile.numReceivers);
    ASSERT_EQ(3u, hostile.resources.size());
    const System::ResourceInfo& video = hostile.resources.at(kVideoSender);
    EXPECT_EQ(1, video.mediaType);
    ASSERT_EQ(2u, video.transportParams.size());
    expectLeg(video.transportParams[0], "auto", 5004, true);  // its transport file could not be read
    EXPECT_TRUE(hostile.resources.at(kAudioSender).transportParams.empty());
    EXPECT_TRUE(log.contains("GetRemoteResourceInfo Could not parse SDP file"));
    EXPECT_TRUE(log.contains("response body larger than 1048576 bytes: transfer stopped"));
    EXPECT_TRUE(log.contains("Timeout was reached"));
    for (const System::PeerNodesChanged& set : told) {
        ASSERT_EQ(1u, set.nodes.count(b.key())) << "B is kept through H's answers";
        expectPeerB(set.nodes.at(b.key()), kAddressB, b.port());
    }

    // B renames its video sender and says so in its TXT record.
    const size_t toldBefore = told.size();
    const size_t requestsBefore = b.requestedPaths().size();
    ASSERT_TRUE(b.describe(peerB("B", "B program")));
    ASSERT_TRUE(linkB.updateService(kAddressB, kNodeType, "peer-b", b.port(), "peer-b.local.", nodeServiceTxt(1)));
    const int retold = waitForTold(holds(b.key()), kLimit, toldBefore);
    ASSERT_GE(retold, 0) << "not told again";
    expectPeerB(*toldRecord(retold, b.key()), kAddressB, b.port());
    const std::vector<std::string> paths = b.requestedPaths();
    const std::vector<std::string> since(paths.begin() + static_cast<long>(requestsBefore), paths.end());
    const std::string senderPath = std::string("/senders/") + kVideoSender;
    EXPECT_TRUE(std::any_of(since.begin(), since.end(),
                            [&](const std::string& path) {
                                return path.rfind("/x-nmos/node/", 0) == 0 && path.size() >= senderPath.size() &&
                                       path.compare(path.size() - senderPath.size(), senderPath.size(), senderPath) ==
                                           0;
                            }))
        << "B's sender read again: " << testing::PrintToString(since);

    // B goes: its namespace and link with it. Three deliveries without it
    // (three scans at most) leave it known; it is dropped in the fourth scan
    // without it.
    linkB.stop();
    b.stop();
    const size_t deliveriesAtStop = deliveries();
    ASSERT_TRUE(discovery_test::waitUntil([&] { return deliveries() >= deliveriesAtStop + 3; }, kLimit));
    EXPECT_TRUE(record(b.key())) << "dropped too early";
    const std::string keyB = b.key();
    const int dropped = waitForTold([&](const System::PeerNodesChanged& set) { return !set.nodes.count(keyB); }, kLimit,
                                    toldSets().size() - 1);
    ASSERT_GE(dropped, 0) << "B never dropped";
    EXPECT_GE(deliveries(), deliveriesAtStop + 4);
    EXPECT_FALSE(record(keyB));
    EXPECT_TRUE(toldRecord(dropped, h.key())) << "H stays";
    for (const System::PeerNodesChanged& set : toldSets())
        for (const auto& peer : set.nodes)
            EXPECT_NE(0u, peer.first.rfind(std::string(kNodeAddress) + ":", 0)) << "the node's own service is no peer";
}

// One python3-zeroconf responder advertises five node instances on one host,
// each served on a port of its own: the host is told five peers, each by
// "address:port" and read from its own port.
TEST_F(PeerNetworkTest, FiveNodesBehindOneAddressAreFivePeers) {
    MdnsPeer link;
    ASSERT_TRUE(link.start());
    PeerNodeOptions options;
    options.networkOf = link.processId();
    std::vector<PeerNode*> shared;
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "node-" + std::to_string(i);
        PeerNode& peer = startPeer(discovery_test::kPeerAddress, peerB(name), options);
        ASSERT_TRUE(link.registerService(discovery_test::kPeerAddress, kNodeType, name, peer.port(), "shared.local.",
                                         nodeServiceTxt(0)));
        shared.push_back(&peer);
    }
    ASSERT_FALSE(HasFailure());
    interfaces = {{discovery_test::kLinkInterface, discovery_test::kLinkAddress, "02-00-5e-00-53-01"}};
    ASSERT_NO_FATAL_FAILURE(
        startNode("", std::string(R"({"enable_unicast": false, "enable_multicast": true, "mcast_if_name": ")") +
                          discovery_test::kLinkInterface + "\"}"));

    const int all = waitForTold(
        [&](const System::PeerNodesChanged& set) {
            return std::all_of(shared.begin(), shared.end(),
                               [&](const PeerNode* peer) { return set.nodes.count(peer->key()) != 0; });
        },
        kLimit);
    ASSERT_GE(all, 0) << "told: " << testing::PrintToString(toldSets().empty() ? 0 : toldSets().back().nodes.size());
    EXPECT_EQ(5u, toldSets()[all].nodes.size());
    for (size_t i = 0; i < shared.size(); ++i) {
        const PeerNode& peer = *shared[i];
        SCOPED_TRACE(peer.key());
        expectPeerB(*toldRecord(all, peer.key()), discovery_test::kPeerAddress, peer.port(),
                    "node-" + std::to_string(i + 1));
        const std::vector<std::string> paths = peer.requestedPaths();
        EXPECT_TRUE(std::any_of(paths.begin(), paths.end(),
                                [](const std::string& path) { return path.find("/self") != std::string::npos; }));
    }
}

}  // namespace
