// The peer view against peers that are slow, never answer or list more than
// any device has: each peer is read within a time budget per scan, a few at
// once, a read that runs out of time goes on at the next scan, and what is
// kept of a peer, and how many peers are kept, is bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IS04/is04_internal.h"
#include "IS04/peer_reader_internal.h"
#include "discovery_test_support.h"
#include "peer_view_fixture.h"

using namespace is04_test;
using vantrel::ServiceInfo;
using vantrel::nmos::System;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHostileId = "b0000000-0000-4000-8000-0000000000f1";
constexpr const char* kFirstGeneratedSender = "5e000000-0000-4000-8000-000000000000";

// A node "label" with one device and the senders and receivers that
// `generate` describes (see peer_node.py), and `devices` more devices.
std::string generatedPeer(const std::string& label, const std::string& generate, int devices = 1) {
    std::string list;
    for (int i = 0; i < devices; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "de000000-0000-4000-8000-%012x", i);
        list += std::string(i ? ", " : "") + R"({"id": ")" + id + R"(", "label": "device"})";
    }
    return std::string(R"({"id": ")") + kHostileId + R"(", "label": ")" + label + R"(", "devices": [)" + list +
           R"(], "generate": )" + generate + "}";
}

size_t countPaths(const PeerNode& peer, const std::string& fragment) {
    const std::vector<std::string> paths = peer.requestedPaths();
    return static_cast<size_t>(std::count_if(
        paths.begin(), paths.end(), [&](const std::string& path) { return path.find(fragment) != std::string::npos; }));
}

auto holds(const std::string& key) {
    return [key](const System::PeerNodesChanged& set) { return set.nodes.count(key) != 0; };
}

// A peer that lists 2,000 senders and never answers for any of them is read
// for one budget per scan beside a good peer on another port of its address,
// which is told to the host within that budget; the hostile read is logged
// once and goes on at the next scan where it stopped, without reading the
// peer's self again.
TEST_F(PeerViewTest, ANeverAnsweringPeerDelaysAGoodPeerByOneBudgetAtMost) {
    ASSERT_NO_FATAL_FAILURE(startNode());
    PeerNode& hostile = startPeer("127.0.0.2", generatedPeer("H", R"({"senders": 2000, "stall": 60})"));
    PeerNode& b = startPeer("127.0.0.2", peerB());
    const auto delivered = Clock::now();
    vantrel::on_node_services_discovered(
        node, {peerService(hostile.address(), hostile.port()), peerService(b.address(), b.port())});
    const int withB = waitForTold(holds(b.key()), vantrel::kPeerReadBudget + std::chrono::seconds(30));
    ASSERT_GE(withB, 0) << "B never told";
    EXPECT_LT(Clock::now() - delivered, vantrel::kPeerReadBudget + std::chrono::seconds(5));
    const std::vector<System::PeerNodesChanged> told = toldSets();
    expectPeerB(told[withB].nodes.at(b.key()), b.address(), b.port());
    EXPECT_EQ(0u, told[withB].nodes.count(hostile.key())) << "a read that ran out of time is not stored";
    ASSERT_TRUE(waitForScans(1, std::chrono::seconds(10)));
    const std::string outOfTime = "Peer " + hostile.key() + " not read within 10 s";
    EXPECT_EQ(1u, log.occurrences(outOfTime));
    const size_t stalledReads = countPaths(hostile, "/staged");
    EXPECT_GE(stalledReads, 1u);
    EXPECT_LE(stalledReads, 3u) << "two 5 s requests fit in one budget";

    const size_t bRequests = b.requestedPaths().size();
    ASSERT_NO_FATAL_FAILURE(
        scan({peerService(hostile.address(), hostile.port()), peerService(b.address(), b.port(), false)}));
    EXPECT_EQ(1u, log.occurrences(outOfTime)) << "logged once";
    EXPECT_EQ(bRequests, b.requestedPaths().size());
    EXPECT_EQ(1u, countPaths(hostile, "/self")) << "the read went on where it stopped";
    EXPECT_GT(countPaths(hostile, "/staged"), stalledReads);
    EXPECT_FALSE(record(hostile.key()));
    ASSERT_TRUE(record(b.key()));
}

// A peer too slow to be read in one budget keeps its last good record until
// a later scan completes the read, which reads no sender twice but the one
// the budget cut short.
TEST_F(PeerViewTest, ASlowPeerKeepsItsRecordUntilItsReadCompletes) {
    ASSERT_NO_FATAL_FAILURE(startNode());
    PeerNode& slow = startPeer("127.0.0.4", generatedPeer("fast", R"({"senders": 20, "legs": 1})"));
    ASSERT_NO_FATAL_FAILURE(scan({peerService(slow.address(), slow.port())}));
    ASSERT_TRUE(record(slow.key()));
    EXPECT_EQ("fast", record(slow.key())->label);
    // Three answers of a quarter second for each of 20 senders: 15 s.
    ASSERT_TRUE(slow.describe(generatedPeer("slow", R"({"senders": 20, "legs": 1, "delay": 0.25})")));
    const size_t firstSenderReads = countPaths(slow, std::string("/senders/") + kFirstGeneratedSender + "/staged");

    ASSERT_NO_FATAL_FAILURE(scan({peerService(slow.address(), slow.port())}));
    EXPECT_TRUE(log.contains("Peer " + slow.key() + " not read within 10 s"));
    ASSERT_TRUE(record(slow.key()));
    EXPECT_EQ("fast", record(slow.key())->label) << "the last good record stays";
    for (int scans = 0; scans < 4 && record(slow.key())->label != "slow"; ++scans)
        ASSERT_NO_FATAL_FAILURE(scan({peerService(slow.address(), slow.port())}));
    EXPECT_EQ("slow", record(slow.key())->label);
    EXPECT_EQ(20, record(slow.key())->numSenders);
    EXPECT_EQ(firstSenderReads + 1, countPaths(slow, std::string("/senders/") + kFirstGeneratedSender + "/staged"));
    EXPECT_LE(countPaths(slow, "/staged"), 20u + 20u + 4u) << "senders read again from the start";
}

// What is kept of one peer: up to the bounds everything, beyond them the
// first of each list, legs and tags within their bounds, and a record within
// its size, each drop with its warning. The peers are read in one scan, a few
// at once (and over more scans where the budget ends first).
TEST_F(PeerViewTest, WhatIsKeptOfAPeerIsBounded) {
    using Check = std::function<void(const System::NodeServiceInfo&)>;
    const struct {
        const char* what;
        std::string description;
        Check check;
        std::vector<std::string> warnings;  // "%s" stands for the peer's key
    } cases[] = {
        {"at the bounds",
         generatedPeer("at", R"({"senders": 512, "tag_bytes": 100, "legs": 1})", 512),
         [](const System::NodeServiceInfo& peer) {
             EXPECT_EQ(512, peer.numSenders);
             EXPECT_EQ(512u, peer.deviceIds.size());
             const System::ResourceInfo& first = peer.resources.at(kFirstGeneratedSender);
             EXPECT_EQ(1u, first.transportParams.size());
             EXPECT_EQ("video/raw", first.flowMediaType);
             EXPECT_LT(90u, peer.tags.at(kFirstGeneratedSender).size());
         },
         {}},
        {"receivers and legs at the bounds",
         generatedPeer("at", R"({"senders": 40, "receivers": 512, "tag_bytes": 10, "legs": 1})"),
         [](const System::NodeServiceInfo& peer) {
             EXPECT_EQ(512, peer.numReceivers);
             EXPECT_EQ(40, peer.numSenders);
         },
         {}},
        {"more senders and devices than kept",
         generatedPeer("many", R"({"senders": 600, "legs": 1})", 600),
         [](const System::NodeServiceInfo& peer) {
             EXPECT_EQ(512, peer.numSenders);
             EXPECT_EQ(512u, peer.deviceIds.size());
             EXPECT_EQ(1u, peer.resources.count("5e000000-0000-4000-8000-0000000001ff"));
             EXPECT_EQ(0u, peer.resources.count("5e000000-0000-4000-8000-000000000200"));
         },
         {"Peer %s lists 600 senders: only the first 512 are kept",
          "Peer %s lists 600 devices: only the first 512 are kept"}},
        {"more receivers than kept",
         generatedPeer("many", R"({"receivers": 600, "legs": 1})"),
         [](const System::NodeServiceInfo& peer) { EXPECT_EQ(512, peer.numReceivers); },
         {"Peer %s lists 600 receivers: only the first 512 are kept"}},
        {"more legs than kept",
         generatedPeer("legs", R"({"senders": 2, "receivers": 1, "legs": 6})"),
         [](const System::NodeServiceInfo& peer) {
             ASSERT_EQ(3u, peer.resources.size());
             for (const auto& entry : peer.resources) EXPECT_EQ(4u, entry.second.transportParams.size());
         },
         {"Peer %s: 6 legs beyond the first 4 of a sender or receiver not kept"}},
        {"tags at their bound",
         generatedPeer("tags", R"({"senders": 2, "receivers": 1, "tag_bytes": 65000})"),
         [](const System::NodeServiceInfo& peer) {
             EXPECT_LT(64000u, peer.tags.at(kFirstGeneratedSender).size());
             EXPECT_GE(vantrel::kMaxPeerTagsBytes, peer.tags.at(kFirstGeneratedSender).size());
         },
         {}},
        {"tags over their bound",
         generatedPeer("big tags", R"({"senders": 2, "receivers": 1, "tag_bytes": 70000})"),
         [](const System::NodeServiceInfo& peer) {
             EXPECT_EQ(3u, peer.resources.size());
             EXPECT_EQ("", peer.tags.at(kFirstGeneratedSender));
         },
         {"Peer %s: tags of 3 resources over 65536 bytes not kept"}},
        {"a record over its size",
         generatedPeer("huge", R"({"senders": 512, "tag_bytes": 60000})"),
         [](const System::NodeServiceInfo& peer) {
             // About 17 senders of 60 kB fill 1 MiB.
             EXPECT_LT(10, peer.numSenders);
             EXPECT_GT(20, peer.numSenders);
             size_t tags = 0;
             for (const auto& entry : peer.tags) tags += entry.second.size();
             EXPECT_GT(vantrel::kMaxPeerRecordBytes, tags);
         },
         {"Peer %s: its record reached 1048576 bytes"}},
    };
    // Without traces, which would print every answer: scans are known by the
    // host being told, as each of these scans reads a peer.
    vantrel::logger::set_log_level(vantrel::logger::info);
    const auto scanTold = [&](const std::vector<ServiceInfo>& delivery) {
        const size_t before = toldSets().size();
        vantrel::on_node_services_discovered(node, delivery);
        return waitForTold([](const System::PeerNodesChanged&) { return true; }, std::chrono::seconds(60), before) >= 0;
    };
    ASSERT_NO_FATAL_FAILURE(startNode());
    std::vector<ServiceInfo> services;
    int next = 30;
    for (const auto& c : cases) {
        PeerNode& peer = startPeer("127.0.0." + std::to_string(next++), c.description);
        services.push_back(peerService(peer.address(), peer.port()));
    }
    ASSERT_FALSE(HasFailure());
    // The fixture's peers are those of the cases, in their order.
    const auto allRead = [&] {
        return std::all_of(peers.begin(), peers.end(),
                           [&](const std::unique_ptr<PeerNode>& peer) { return record(peer->key()).has_value(); });
    };
    // Later deliveries mark nothing changed: a peer is read once, over as many
    // scans as that takes.
    ASSERT_TRUE(scanTold(services));
    std::vector<ServiceInfo> unchanged = services;
    for (ServiceInfo& service : unchanged) service.changed = false;
    for (int scans = 0; scans < 6 && !allRead(); ++scans) ASSERT_TRUE(scanTold(unchanged));
    for (size_t i = 0; i < services.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const std::string key = peers[i]->key();
        const std::optional<System::NodeServiceInfo> peer = record(key);
        ASSERT_TRUE(peer) << "not read";
        cases[i].check(*peer);
        for (std::string warning : cases[i].warnings) {
            warning.replace(warning.find("%s"), 2, key);
            EXPECT_EQ(1u, log.occurrences(warning)) << warning;
        }
        if (cases[i].warnings.empty()) {
            EXPECT_FALSE(log.contains("Peer " + key + " lists")) << "nothing dropped";
            EXPECT_FALSE(log.contains("Peer " + key + ":")) << "nothing dropped";
        }
    }
}

// No more than kMaxPeers peers are read and kept; the next new one is logged
// once, and left unread scan after scan.
TEST_F(PeerViewTest, NoMorePeersAreKeptThanTheBound) {
    ASSERT_NO_FATAL_FAILURE(startNode());
    // One peer process answers on every loopback address.
    PeerNode& everywhere = startPeer("0.0.0.0", R"({"id": "b0000000-0000-4000-8000-0000000000e2", "label": "any"})");
    std::vector<ServiceInfo> services;
    for (size_t i = 0; i < vantrel::kMaxPeers + 4; ++i)
        services.push_back(
            peerService("127.0." + std::to_string(1 + i / 250) + "." + std::to_string(i % 250 + 1), everywhere.port()));
    ASSERT_NO_FATAL_FAILURE(scan(services));
    const std::vector<System::PeerNodesChanged> told = toldSets();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(vantrel::kMaxPeers, told.back().nodes.size());
    EXPECT_EQ(1u, log.occurrences("The peer view holds 256 peers: "));
    EXPECT_FALSE(record(services.back().address + ":" + std::to_string(everywhere.port())));
    const size_t requests = everywhere.requestedPaths().size();

    for (ServiceInfo& service : services) service.changed = false;
    ASSERT_NO_FATAL_FAILURE(scan(services));
    EXPECT_EQ(1u, log.occurrences("The peer view holds 256 peers: ")) << "logged once";
    EXPECT_EQ(requests, everywhere.requestedPaths().size()) << "nothing is read again";
    EXPECT_EQ(vantrel::kMaxPeers, toldSets().back().nodes.size());
}

// Known peers read again count once towards the bound: with 200 peers held,
// a scan that reads all of them again takes in 20 new ones beside them.
TEST_F(PeerViewTest, KnownPeersReadAgainLeaveRoomForNewOnesUpToTheBound) {
    ASSERT_NO_FATAL_FAILURE(startNode());
    PeerNode& everywhere = startPeer("0.0.0.0", R"({"id": "b0000000-0000-4000-8000-0000000000e2", "label": "any"})");
    std::vector<ServiceInfo> services;
    for (size_t i = 0; i < 220; ++i)
        services.push_back(peerService("127.0.1." + std::to_string(i + 1), everywhere.port()));
    ASSERT_NO_FATAL_FAILURE(scan(std::vector<ServiceInfo>(services.begin(), services.begin() + 200)));
    ASSERT_EQ(200u, toldSets().back().nodes.size());
    ASSERT_NO_FATAL_FAILURE(scan(services));  // all changed: the 200 are read again
    EXPECT_EQ(220u, toldSets().back().nodes.size());
    EXPECT_EQ(0u, log.occurrences("The peer view holds 256 peers: "));
}

}  // namespace
