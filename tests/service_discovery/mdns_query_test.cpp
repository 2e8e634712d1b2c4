// The multicast querier against python3-zeroconf on a link of its own: the
// meta-query, the PTR queries, the candidates built from their replies, the
// listening window, and what a registry that goes away leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "discovery_test_support.h"
#include "dns_message.h"
#include "mdns_peer.h"
#include "support/command.h"
#include "support/log_capture.h"

using namespace vantrel;
using discovery_test::Clock;
using discovery_test::describe;
using discovery_test::DnsMessage;
using discovery_test::kPeerAddress;
using discovery_test::kSecondPeerAddress;
using discovery_test::Milliseconds;
using discovery_test::ResultInbox;
using vantrel_test::LogCapture;

namespace {

const char* const kRegisterType = "_nmos-register._tcp.local.";
// The DNS-SD question that asks for the service types on the link. Crafted responders are keyed by
// this text with its final dot, while the names written into a DnsMessage go without one.
const char* const kServicesQuestion = "_services._dns-sd._udp.local.";
const std::vector<std::pair<std::string, std::string>> kRegistryTxt = {
    {"api_ver", "v1.2,v1.3"}, {"api_proto", "http"}, {"pri", "10"}};

// Sets the multicast flag and IPv4, so the results come from the link. The interface is a
// parameter because some tests need one that does not exist or has no name.
ServiceDiscoveryConfig multicastConfig(const std::string& interface = discovery_test::kLinkInterface) {
    ServiceDiscoveryConfig config;
    config.flags = SERVICE_DISCOVERY_USE_IPV4 | SERVICE_DISCOVERY_ENABLE_MULTICAST;
    config.dnsIps = {""};
    config.mcastIfName = interface;
    return config;
}

class MdnsQuery : public discovery_test::DiscoveryTest {
protected:
    // A fatal assertion in here leaves only this function. Tests therefore call it inside
    // ASSERT_NO_FATAL_FAILURE, without which they would run on with no peer.
    void startPeer(const std::vector<std::string>& addresses = {std::string(kPeerAddress) + "/24"}) {
        ASSERT_TRUE(peer.start(addresses));
    }

    // gtest builds a new fixture object for each test, so each starts with a peer that has no
    // services, crafted replies or events from the one before.
    discovery_test::MdnsPeer peer;
};

TEST_F(MdnsQuery, RegistryPublishedByZeroconfBecomesOneValidCandidate) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    ASSERT_TRUE(peer.registerService(kPeerAddress, kRegisterType, "reg-a", 8235, "reg-a.local.", kRegistryTxt));
    start(multicastConfig());
    LogCapture log;
    const Clock::time_point begin = Clock::now();
    const ServiceDiscoveryDnsResult result = resolve("_nmos-register._tcp");
    const Clock::duration took = Clock::now() - begin;
    // The two versions of one service of one priority collapse into the greater.
    EXPECT_EQ((std::vector<std::string>{"198.51.100.2:8235 v1.3 10"}), describe(result.services));
    ASSERT_EQ(1u, result.services.size());
    const ServiceInfo& registry = result.services[0];
    EXPECT_EQ("reg-a._nmos-register._tcp.local.", registry.name);
    EXPECT_EQ("http", registry.apiProto);
    EXPECT_FALSE(registry.secure);
    EXPECT_FALSE(result.fromListener);
    // One meta-query window and one PTR window.
    EXPECT_GE(took, Milliseconds(1000));
    // The upper limit catches a query that waits out further windows after it already has its
    // answer.
    EXPECT_LT(took, Milliseconds(3000));
    EXPECT_TRUE(log.contains("Found valid interface for mDNS discovery: vnode0")) << log.text();
    EXPECT_TRUE(log.contains("querying for _nmos-register._tcp.local.\n")) << log.text();
    EXPECT_TRUE(log.contains("Number of services initially discovered with primary interface")) << log.text();
    EXPECT_EQ(1, __atomic_load_n(&numServicesDiscovered, __ATOMIC_RELAXED));  // the one type queried
}

// python3-zeroconf drops a datagram identical to the one it had within the
// last second; the meta-query is always the same message, so queries running
// at once (the registry and node monitors') must not send it together.
TEST_F(MdnsQuery, QueriesStartedTogetherAreAllAnswered) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    ASSERT_TRUE(peer.registerService(kPeerAddress, kRegisterType, "reg-a", 8235, "reg-a.local.", kRegistryTxt));
    start(multicastConfig());
    ResultInbox first, second, third;
    // The three requests are made without waiting for a result in between, which is what lets
    // their meta-queries overlap. Each has an inbox of its own, so one answer delivered twice
    // could not hide a missing one.
    request(first, "_nmos-register._tcp");
    request(second, "_nmos-register._tcp");
    request(third, "_nmos-register._tcp");
    for (ResultInbox* inbox : {&first, &second, &third}) {
        ASSERT_TRUE(inbox->waitFor(1, Milliseconds(15000)));
        EXPECT_EQ((std::vector<std::string>{"198.51.100.2:8235 v1.3 10"}), describe(inbox->items()[0].services));
    }
}

TEST_F(MdnsQuery, TwoRegistriesAnsweringOneQueryGiveTwoCandidates) {
    ASSERT_NO_FATAL_FAILURE(startPeer({std::string(kPeerAddress) + "/24", std::string(kSecondPeerAddress) + "/24"}));
    ASSERT_TRUE(peer.registerService(kPeerAddress, kRegisterType, "reg-a", 8235, "reg-a.local.", kRegistryTxt));
    ASSERT_TRUE(peer.registerService(kSecondPeerAddress, kRegisterType, "reg-b", 8236, "reg-b.local.",
                                     {{"api_ver", "v1.3"}, {"api_proto", "http"}, {"pri", "5"}}));
    start(multicastConfig());
    const ServiceDiscoveryDnsResult result = resolve("_nmos-register._tcp");
    ASSERT_EQ(2u, result.services.size()) << ::testing::PrintToString(describe(result.services));
    // The lower number comes first: reg-b with priority 5 precedes reg-a with 10, although reg-a
    // was registered earlier. That also shows the order is not the order of registration.
    EXPECT_EQ(8236, result.services[0].port);
    EXPECT_EQ(5, result.services[0].pri);
    EXPECT_EQ("reg-b._nmos-register._tcp.local.", result.services[0].name);
    EXPECT_EQ(8235, result.services[1].port);
    EXPECT_EQ("reg-a._nmos-register._tcp.local.", result.services[1].name);
}

TEST_F(MdnsQuery, NodeServiceCarriesItsVersionCounters) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    // Every counter has a different value, so two swapped members would show. 255 and 0 are the
    // ends of a byte's range: read as a signed byte, 255 would turn into -1. The TXT record has no
    // "pri", hence the -1 at the end of the description below.
    ASSERT_TRUE(peer.registerService(kPeerAddress, "_nmos-node._tcp.local.", "peer-node", 80, "peer-node.local.",
                                     {{"api_proto", "http"},
                                      {"api_ver", "v1.3"},
                                      {"ver_slf", "1"},
                                      {"ver_src", "2"},
                                      {"ver_flw", "3"},
                                      {"ver_dvc", "4"},
                                      {"ver_snd", "255"},
                                      {"ver_rcv", "0"}}));
    start(multicastConfig());
    const ServiceDiscoveryDnsResult result = resolve("_nmos-node._tcp");
    ASSERT_EQ(1u, result.services.size());
    const ServiceInfo& node = result.services[0];
    EXPECT_EQ("198.51.100.2:80 v1.3 -1", describe(result.services)[0]);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 255, 0}),
              (std::vector<int>{node.ver_slf, node.ver_src, node.ver_flw, node.ver_dvc, node.ver_snd, node.ver_rcv}));
}

TEST_F(MdnsQuery, RegistryThatGoesAwayIsNoLongerFound) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    ASSERT_TRUE(peer.registerService(kPeerAddress, kRegisterType, "reg-a", 8235, "reg-a.local.", kRegistryTxt));
    start(multicastConfig());
    // Proves that the registry could be found at first; without it the empty result below would
    // also pass if discovery never worked.
    EXPECT_EQ(1u, resolve("_nmos-register._tcp").services.size());
    ASSERT_TRUE(peer.unregisterService(kPeerAddress, "reg-a"));
    // Asks through the same discovery object, so a candidate kept from the first query would show
    // up here.
    const ServiceDiscoveryDnsResult result = resolve("_nmos-register._tcp");
    EXPECT_TRUE(result.services.empty()) << ::testing::PrintToString(describe(result.services));
}

TEST_F(MdnsQuery, NoMatchingTypeListensOnTheMdnsPortForOneWindow) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    // The peer does answer the meta-query, but with a type nobody asked for. That leaves no PTR
    // query to send, and the querier turns to listening instead.
    ASSERT_TRUE(peer.registerService(kPeerAddress, "_http._tcp.local.", "web", 80, "web.local.", {{"path", "/"}}));
    start(multicastConfig());
    LogCapture log;
    const Clock::time_point begin = Clock::now();
    const ServiceDiscoveryDnsResult result = resolve("_nmos-register._tcp");
    const Clock::duration took = Clock::now() - begin;
    EXPECT_TRUE(result.services.empty());
    // Stays false although the querier did listen: the flag marks a result that was heard, and
    // nothing was.
    EXPECT_FALSE(result.fromListener);
    EXPECT_GE(took, Milliseconds(1000));
    EXPECT_LT(took, Milliseconds(3000));
    EXPECT_TRUE(log.contains("No services found for _nmos-register._tcp.local\n")) << log.text();
}

TEST_F(MdnsQuery, InterfaceThatIsDownEndsTheQueryAtOnce) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    // The peer has to be started before this, because starting it creates vnode0. The interface
    // then exists but is down, a different case from the missing one in the next test.
    ASSERT_EQ(0, vantrel_test::runCommand("ip link set vnode0 down").status);
    start(multicastConfig());
    LogCapture log;
    const Clock::time_point begin = Clock::now();
    EXPECT_TRUE(resolve("_nmos-register._tcp").services.empty());
    // A query that went on would wait out the meta-query window and the
    // listening window: a second at least.
    EXPECT_LT(Clock::now() - begin, Milliseconds(800));
    EXPECT_TRUE(log.contains("Failed to send DNS-DS discovery socket not valid\n")) << log.text();
}

TEST_F(MdnsQuery, MissingInterfaceOrNameEndsTheQueryAtOnce) {
    // No peer is started here, as neither half of the test gets as far as sending anything.
    start(multicastConfig("nosuch0"));
    LogCapture log;
    EXPECT_TRUE(resolve("_nmos-register._tcp").services.empty());
    EXPECT_TRUE(log.contains("Failed to send DNS-DS discovery socket not valid\n")) << log.text();
    ServiceDiscoveryConfig unnamed = multicastConfig("");
    // Swaps the configuration of the running discovery, so the second half also shows that a new
    // interface name takes effect without a restart. Both halves share one log capture, which
    // works because their messages differ.
    service_discovery_update_config(discovery, unnamed);
    EXPECT_TRUE(resolve("_nmos-register._tcp").services.empty());
    EXPECT_TRUE(log.contains("mcast interface name not set\n")) << log.text();
}

TEST_F(MdnsQuery, ListeningWindowDeliversWhatItHearsAsFromListener) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    // Only another type is advertised; during the listening window a registry
    // announces itself to the group.
    DnsMessage announcement(0, 0x8400, 0, 1, 0, 2);
    // The header above announces one answer, the PTR record (type 12), and two additional records,
    // SRV (33) and TXT (16); 0x8400 marks an authoritative response. There is no A record for
    // late.local, so the candidate gets the sender's address, 198.51.100.2.
    announcement.record("_nmos-register._tcp.local", 12, DnsMessage::ptrData("late._nmos-register._tcp.local"))
        .record("late._nmos-register._tcp.local", 33, DnsMessage::srvData(8240, "late.local"))
        .record("late._nmos-register._tcp.local", 16, DnsMessage::txtData({"api_ver=v1.3", "pri=3"}));
    // The delay has to outlast the meta-query window and still end within the listening window.
    // The two take at least a second together, so 750 ms falls in the second one; a much shorter
    // delay could deliver the announcement before listening starts.
    ASSERT_TRUE(peer.craft(kPeerAddress, kServicesQuestion, {discovery_test::metaReply({"_other._tcp.local"}).hex()},
                           {announcement.hex()}, 750));
    start(multicastConfig());
    const ServiceDiscoveryDnsResult result = resolve("_nmos-register._tcp");
    EXPECT_EQ((std::vector<std::string>{"198.51.100.2:8240 v1.3 3"}), describe(result.services));
    EXPECT_TRUE(result.fromListener);
}

// What the listening window hears of other service types (here a node
// announcing itself) gives no candidate for the request.
TEST_F(MdnsQuery, ListeningWindowIgnoresOtherServiceTypes) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    DnsMessage announcement(0, 0x8400, 0, 1, 0, 2);
    announcement.record("_nmos-node._tcp.local", 12, DnsMessage::ptrData("node-b._nmos-node._tcp.local"))
        .record("node-b._nmos-node._tcp.local", 33, DnsMessage::srvData(8080, "node-b.local"))
        .record("node-b._nmos-node._tcp.local", 16, DnsMessage::txtData({"api_ver=v1.3", "api_proto=http"}));
    // Timing and record layout are those of the test before, so the service type is what should
    // make the difference. If this delay missed the listening window, the test would pass without
    // checking anything.
    ASSERT_TRUE(peer.craft(kPeerAddress, kServicesQuestion, {discovery_test::metaReply({"_other._tcp.local"}).hex()},
                           {announcement.hex()}, 750));
    start(multicastConfig());
    const ServiceDiscoveryDnsResult result = resolve("_nmos-register._tcp");
    EXPECT_TRUE(result.services.empty()) << ::testing::PrintToString(describe(result.services));
}

// One message from one responder answering every PTR query: three node
// instances and a registry, their records in no particular order, the A
// records of their hosts at other addresses (one host has none).
DnsMessage manyInstancesReply() {
    const std::string node = "_nmos-node._tcp.local";
    const std::string registry = "_nmos-register._tcp.local";
    auto full = [](const std::string& instance, const std::string& type) { return instance + "." + type; };
    // The counts must match the records below: four PTR answers, then eleven additional records,
    // made up of four SRV, four TXT and three A. A record added or removed needs its count changed
    // too.
    DnsMessage reply(0, 0x8400, 0, 4, 0, 11);
    // The PTR record spells the instance "Node-B" while its SRV and TXT records say "node-b", and
    // its SRV target "HOST-B.local" has its A record under "host-b.local". Pairing must ignore
    // case, yet the result keeps the PTR record's spelling.
    reply.record(node, 12, DnsMessage::ptrData(full("node-a", node)))
        .record(registry, 12, DnsMessage::ptrData(full("reg", registry)))
        .record(node, 12, DnsMessage::ptrData(full("Node-B", node)))
        .record(node, 12, DnsMessage::ptrData(full("node-c", node)))
        .record(full("node-c", node), 16, DnsMessage::txtData({"api_ver=v1.3", "ver_snd=3"}))
        .record(full("node-a", node), 33, DnsMessage::srvData(8081, "host-a.local"))
        .record("host-b.local", 1, DnsMessage::aData(198, 51, 100, 12))
        .record(full("node-b", node), 33, DnsMessage::srvData(8082, "HOST-B.local"))  // names in any case
        .record(full("node-a", node), 16, DnsMessage::txtData({"api_ver=v1.3", "ver_snd=1"}))
        .record(full("reg", registry), 33, DnsMessage::srvData(8235, "host-r.local"))
        .record("host-a.local", 1, DnsMessage::aData(198, 51, 100, 11))
        .record(full("reg", registry), 16, DnsMessage::txtData({"api_ver=v1.3", "api_proto=http", "pri=7"}))
        .record(full("node-b", node), 16, DnsMessage::txtData({"api_ver=v1.3", "ver_snd=2"}))
        .record(full("node-c", node), 33, DnsMessage::srvData(8083, "host-c.local"))
        .record("host-r.local", 1, DnsMessage::aData(198, 51, 100, 14));
    return reply;
}

TEST_F(MdnsQuery, SeveralInstancesInOneMessageArePairedByName) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    const std::string reply = manyInstancesReply().hex();
    // Both types have to be listed here, since a type missing from the meta-query's reply gets no
    // PTR query.
    ASSERT_TRUE(peer.craft(kPeerAddress, kServicesQuestion,
                           {discovery_test::metaReply({"_nmos-node._tcp.local", "_nmos-register._tcp.local"}).hex()}));
    ASSERT_TRUE(peer.craft(kPeerAddress, "_nmos-node._tcp.local.", {reply}));
    // The same bytes answer both PTR queries, so each query also has to leave out the instances of
    // the type it did not ask for.
    ASSERT_TRUE(peer.craft(kPeerAddress, kRegisterType, {reply}));
    start(multicastConfig());

    const ServiceDiscoveryDnsResult nodes = resolve("_nmos-node._tcp");
    std::map<std::string, std::string> found;  // name -> "address:port ver_snd"
    for (const ServiceInfo& node : nodes.services)
        found[node.name] = node.urlHost() + " " + std::to_string(node.ver_snd);
    EXPECT_EQ((std::map<std::string, std::string>{
                  {"node-a._nmos-node._tcp.local.", "198.51.100.11:8081 1"},
                  {"Node-B._nmos-node._tcp.local.", "198.51.100.12:8082 2"},
                  {"node-c._nmos-node._tcp.local.", "198.51.100.2:8083 3"},  // no A record: the responder's
              }),
              found);
    EXPECT_EQ((std::vector<std::string>{"198.51.100.14:8235 v1.3 7"}),
              describe(resolve("_nmos-register._tcp").services));
}

// Five nodes behind one address, as one host running five of them: five
// services, told apart by their ports.
TEST_F(MdnsQuery, FiveNodesBehindOneAddressAreFiveServices) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    const std::string node = "_nmos-node._tcp.local";
    DnsMessage reply(0, 0x8400, 0, 5, 0, 11);
    // The PTR records are written first because a DNS message holds its answers before its
    // additional records. Five answers are followed by five SRV, five TXT and one A record, the
    // eleven in the header.
    for (int i = 1; i <= 5; ++i) reply.record(node, 12, DnsMessage::ptrData("n" + std::to_string(i) + "." + node));
    for (int i = 1; i <= 5; ++i) {
        const std::string instance = "n" + std::to_string(i) + "." + node;
        reply.record(instance, 33, DnsMessage::srvData(static_cast<uint16_t>(9000 + i), "shared.local"))
            .record(instance, 16, DnsMessage::txtData({"api_ver=v1.3", "api_proto=http"}));
    }
    reply.record("shared.local", 1, DnsMessage::aData(198, 51, 100, 20));
    ASSERT_TRUE(peer.craft(kPeerAddress, kServicesQuestion, {discovery_test::metaReply({node}).hex()}));
    ASSERT_TRUE(peer.craft(kPeerAddress, node + ".", {reply.hex()}));
    start(multicastConfig());
    discovery_test::DeliveryInbox deliveries;
    // Goes through the monitor instead of a single request, so the five must also survive whatever
    // it does to the candidates before delivering them. An address alone cannot serve as identity
    // here, as all five share 198.51.100.20.
    service_discovery_monitor_service(discovery, "_nmos-node._tcp", DNS_REQUEST_IPV4, {"v1.2", "v1.3"}, {}, nullptr,
                                      deliveries.sink(), -1, false);
    ASSERT_TRUE(deliveries.waitFor(1, Milliseconds(15000)));
    std::vector<std::string> found = describe(deliveries.items().front());
    // All five have the same priority, -1 for none given, so the test does not rely on the order
    // in which they are delivered.
    std::sort(found.begin(), found.end());
    EXPECT_EQ((std::vector<std::string>{"198.51.100.20:9001 v1.3 -1", "198.51.100.20:9002 v1.3 -1",
                                        "198.51.100.20:9003 v1.3 -1", "198.51.100.20:9004 v1.3 -1",
                                        "198.51.100.20:9005 v1.3 -1"}),
              found);
}

TEST_F(MdnsQuery, TxtWithPriorityButNoSrvStaysInvalid) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    DnsMessage noSrv(0, 0x8400, 1, 1, 0, 1);
    // Everything but the SRV record is in place. Without it there is no port to connect to, and a
    // good version and priority must not be enough to make a candidate.
    noSrv.question("_nmos-register._tcp.local", 12)
        .record("_nmos-register._tcp.local", 12, DnsMessage::ptrData("nosrv._nmos-register._tcp.local"))
        .record("nosrv._nmos-register._tcp.local", 16, DnsMessage::txtData({"api_ver=v1.3", "pri=1"}));
    ASSERT_TRUE(
        peer.craft(kPeerAddress, kServicesQuestion, {discovery_test::metaReply({"_nmos-register._tcp.local"}).hex()}));
    ASSERT_TRUE(peer.craft(kPeerAddress, kRegisterType, {noSrv.hex()}));
    start(multicastConfig());
    EXPECT_TRUE(resolve("_nmos-register._tcp").services.empty());
}

// Crafted replies from a second responder on the link: names that point at
// themselves or at each other, labels and records past the end, and a valid
// reply cut at every length. Each ends the parsing of its own message at
// once; the registry published by zeroconf is still found, again and again.
TEST_F(MdnsQuery, MalformedRepliesEndAtOnceAndTheQuerierKeepsAnswering) {
    ASSERT_NO_FATAL_FAILURE(startPeer({std::string(kPeerAddress) + "/24", std::string(kSecondPeerAddress) + "/24"}));
    ASSERT_TRUE(peer.registerService(kPeerAddress, kRegisterType, "reg-a", 8235, "reg-a.local.", kRegistryTxt));

    // Builds a meta-query reply whose only flaw is the answer's name, which writeName supplies.
    // The rest is a regular PTR answer: type 12, class 1, a TTL of 120 and two bytes of data. The
    // last pointer's 12 is an offset, the end of the 12-byte header, where the question's name
    // begins.
    auto metaWithAnswerName = [](const std::function<void(DnsMessage&, uint16_t)>& writeName) {
        DnsMessage reply(0, 0x8400, 1, 1, 0, 0);
        reply.question("_services._dns-sd._udp.local", 12);
        // The size before writing is the offset at which the name will start. Here that is 12
        // bytes of header, 30 of question name and 4 of type and class, so 46.
        writeName(reply, static_cast<uint16_t>(reply.size()));
        reply.u16(12).u16(1).u32(120).u16(2).pointer(12);
        return reply.hex();
    };
    std::vector<std::string> metaReplies = {
        metaWithAnswerName([](DnsMessage& m, uint16_t at) { m.pointer(at); }),
        metaWithAnswerName([](DnsMessage& m, uint16_t at) { m.pointer(static_cast<uint16_t>(at + 2)).pointer(at); }),
        metaWithAnswerName([](DnsMessage& m, uint16_t at) { m.nameThenPointer("loop", at); }),
        metaWithAnswerName([](DnsMessage& m, uint16_t) {
            m.bytes({60, 'x', 'y'});
        }),
    };
    // A PTR answer whose target loops, then one whose data runs past the end.
    DnsMessage loopingTarget(0, 0x8400, 0, 1, 0, 1);
    // The data length is written before size() is read, so the pointer that follows lands on its
    // own offset and refers to itself. The A record after it is well formed, which leaves the
    // target as the only flaw.
    loopingTarget.name("_nmos-register._tcp.local").u16(12).u16(1).u32(120).u16(2);
    loopingTarget.pointer(static_cast<uint16_t>(loopingTarget.size()))
        .record("x.local", 1, DnsMessage::aData(1, 2, 3, 4));
    std::vector<std::string> ptrReplies = {loopingTarget.hex()};
    const std::string valid =
        discovery_test::instanceReply(0, "_nmos-register._tcp.local", "cut", 9999, {"api_ver=v1.3"}).hex();
    // Two hex digits make a byte, so steps of 6 cut the reply after 0, 3, 6, 9, 12 bytes and so
    // on. The first is an empty datagram and the fifth a bare header that promises records which
    // never come. The complete reply is not among them.
    for (size_t length = 0; length < valid.size(); length += 6) ptrReplies.push_back(valid.substr(0, length));
    // The crafted replies come from the second address while zeroconf answers from the first, so
    // each query receives both good and bad messages.
    ASSERT_TRUE(peer.craft(kSecondPeerAddress, kServicesQuestion, metaReplies));
    ASSERT_TRUE(peer.craft(kSecondPeerAddress, kRegisterType, ptrReplies));

    start(multicastConfig());
    // The second round shows that the bad replies of the first left the querier able to work.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Clock::time_point begin = Clock::now();
        const ServiceDiscoveryDnsResult result = resolve("_nmos-register._tcp");
        EXPECT_LT(Clock::now() - begin, Milliseconds(3000));
        const std::vector<std::string> found = describe(result.services);
        // Looks for reg-a among the results and does not compare the whole list, because a reply
        // cut late may still carry enough records to yield something.
        EXPECT_NE(found.end(), std::find(found.begin(), found.end(), "198.51.100.2:8235 v1.3 10"))
            << ::testing::PrintToString(found);
    }
    // The crafted responder was asked both times: its replies did reach the querier.
    peer.drain(200);
    size_t asked = 0;
    // Compares raw text, so the space after the colon and the final dot must be exactly as the
    // peer writes them. One query for each of the two rounds is the least that may be counted.
    for (const std::string& event : peer.events())
        if (event.find(R"("name": "_nmos-register._tcp.local.")") != std::string::npos) ++asked;
    EXPECT_GE(asked, 2u);
}

}  // namespace
