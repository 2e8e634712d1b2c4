// One python3-zeroconf responder on the link advertises three nodes and a
// registry whose hosts are at other addresses (where the nodes' APIs run):
// the node's peer view reads the three at their hosts' addresses, and its
// discovery names the registry at its host's address, never the responder's.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "discovery_test_support.h"
#include "mdns_peer.h"
#include "peer_view_fixture.h"

using namespace is04_test;
using discovery_test::kLinkAddress;
using discovery_test::kPeerAddress;
using discovery_test::MdnsPeer;
using vantrel::nmos::System;

namespace {

// The index ties a test node together: entry i belongs to "node-" plus i + 1 and to keys[i]. Each
// address is also put on the peer's end of the link, so that the node's API can be reached there.
const std::vector<std::string> kNodeAddresses = {"198.51.100.11", "198.51.100.12", "198.51.100.13"};
// Unlike the node addresses, this one is put on no interface and nothing serves it: the test only
// compares the address that discovery reports.
constexpr const char* kRegistryAddress = "198.51.100.14";
constexpr auto kLimit = std::chrono::seconds(60);

class MdnsPeerView : public PeerViewTest {
protected:
    void SetUp() override { vantrel::logger::set_log_level(vantrel::logger::info); }
};

// Reduces a told set to its keys, so that sets compare whatever the order of the nodes or their
// other data.
std::set<std::string> keysOf(const System::PeerNodesChanged& set) {
    std::set<std::string> keys;
    for (const auto& peer : set.nodes) keys.insert(peer.first);
    return keys;
}

TEST_F(MdnsPeerView, InstancesOfOneResponderAreReadAtTheirHostsAddresses) {
    MdnsPeer link;
    std::vector<std::string> addresses = {std::string(kPeerAddress) + "/24"};
    for (const std::string& address : kNodeAddresses) addresses.push_back(address + "/24");
    // The link has to be up first: the process id read below names the network namespace that the
    // node APIs join.
    ASSERT_TRUE(link.start(addresses));
    PeerNodeOptions options;
    options.networkOf = link.processId();
    std::vector<std::string> keys;
    for (size_t i = 0; i < kNodeAddresses.size(); ++i) {
        const std::string name = "node-" + std::to_string(i + 1);
        PeerNode& peer = startPeer(kNodeAddresses[i], peerB(name), options);
        keys.push_back(peer.key());
        // The port is known only once the peer node runs, so registration follows startPeer. The
        // last argument puts the host at the node's own address although kPeerAddress publishes
        // the record.
        ASSERT_TRUE(link.registerService(kPeerAddress, "_nmos-node._tcp.local.", name, peer.port(), name + ".local.",
                                         nodeServiceTxt(0), kNodeAddresses[i]));
    }
    ASSERT_TRUE(link.registerService(kPeerAddress, "_nmos-register._tcp.local.", "reg", 8235, "reg.local.",
                                     {{"api_ver", "v1.3"}, {"api_proto", "http"}, {"pri", "5"}}, kRegistryAddress));
    interfaces = {{discovery_test::kLinkInterface, kLinkAddress, "02-00-5e-00-53-01"}};
    // The pieces join into one JSON object that ends in "mcast_if_name": "vnode0"}. Unicast is
    // off, which leaves mDNS as the way to find the peers.
    ASSERT_NO_FATAL_FAILURE(
        startNode("", std::string(R"({"enable_unicast": false, "enable_multicast": true, "mcast_if_name": ")") +
                          discovery_test::kLinkInterface + "\"}"));

    const std::set<std::string> expected(keys.begin(), keys.end());
    // Equality makes the wait pass over sets that hold only one or two of the nodes.
    const int told = waitForTold([&](const System::PeerNodesChanged& set) { return keysOf(set) == expected; }, kLimit);
    ASSERT_GE(told, 0) << "told: "
                       << testing::PrintToString(toldSets().empty() ? std::set<std::string>()
                                                                    : keysOf(toldSets().back()));
    const System::PeerNodesChanged set = toldSets()[told];
    for (size_t i = 0; i < kNodeAddresses.size(); ++i)
        EXPECT_EQ("node-" + std::to_string(i + 1), set.nodes.at(keys[i]).label);
    for (const System::PeerNodesChanged& any : toldSets())
        for (const auto& peer : any.nodes)
            EXPECT_NE(0u, peer.first.rfind(std::string(kPeerAddress) + ":", 0)) << "the responder is no node";

    discovery_test::ResultInbox registries;
    vantrel::ServiceDiscoveryDnsRequest request;
    request.serviceType = "_nmos-register._tcp";
    request.flags = vantrel::DNS_REQUEST_IPV4;
    request.callback = registries.sink();
    vantrel::service_discovery_dns_request(node->serviceDiscovery, request, {});
    ASSERT_TRUE(registries.waitFor(1, std::chrono::milliseconds(15000)));
    EXPECT_EQ((std::vector<std::string>{"198.51.100.14:8235 v1.3 5"}),
              discovery_test::describe(registries.items().front().services));
}

}  // namespace
