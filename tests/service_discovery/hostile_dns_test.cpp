// A node whose unicast DNS-SD name server answers with names that lead back
// to themselves (dns_test_server.py): aliases in a loop, a pointer at itself,
// a long alias chain, a loop split over two answers. The node keeps serving
// its Node API while its monitors query that server again and again.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "discovery_test_support.h"
#include "dns_message.h"
#include "dns_servers.h"
#include "node/node.h"
#include "support/command.h"
#include "support/log_capture.h"
#include "support/test_node.h"

using namespace vantrel;
using discovery_test::Milliseconds;
using discovery_test::PythonDnsServer;
using vantrel_test::nodeConfig;
using vantrel_test::RunningNode;
using vantrel_test::TestApplication;

namespace {

const std::string kRegistryType = "_nmos-register._tcp.example.test";
const std::string kInstance = "reg1._nmos-register._tcp.example.test";

std::string record(const std::string& name, const std::string& type, const std::string& value,
                   const std::string& extra = "") {
    return R"({"name": ")" + name + R"(", "type": ")" + type + R"(", "value": ")" + value + "\"" +
           (extra.empty() ? "" : ", " + extra) + "}";
}

struct HostileZone {
    const char* name;
    std::string records;
    // Lookups of this name reach the server, and are answered, again and again.
    std::string queried;
    // The answers form a loop and are refused before avahi-core sees them.
    bool refused;
};

void PrintTo(const HostileZone& zone, std::ostream* out) { *out << zone.name; }

std::string cnameChain(int length) {
    std::string records;
    std::string from = kRegistryType;
    for (int i = 1; i <= length; ++i) {
        const std::string to = "c" + std::to_string(i) + ".example.test";
        records += record(from, "CNAME", to) + ", ";
        from = to;
    }
    return records + record(from, "PTR", kInstance);
}

// The first alias comes with the browse answer and is kept for a minute; the
// one back only when its target is asked for, in a record with `closingFields`.
std::string loopSplitOverTwoAnswers(const std::string& closingFields = "") {
    return record(kRegistryType, "PTR", kInstance) + ", " +
           record(kInstance, "CNAME", "x.example.test", R"("additional": true, "ttl": 60)") + ", " +
           record("x.example.test", "CNAME", kInstance, closingFields);
}

// The browse answer, crafted: a record whose name is longer than 255 bytes
// (avahi-core reads it), then the browsed name aliased to itself.
std::string loopBehindALongName() {
    const std::string label(63, 'l');
    const std::string longName = label + "." + label + "." + label + "." + label + "." + label + ".example.test";
    const std::string wire = discovery_test::DnsMessage(0, 0x8180, 1, 2, 0, 0)
                                 .question(kRegistryType, 12)
                                 .record(longName, 16, discovery_test::DnsMessage::txtData({"x"}))
                                 .record(kRegistryType, 5, discovery_test::DnsMessage::ptrData(kRegistryType))
                                 .hex();
    return record(kRegistryType, "PTR", "", R"("wire": ")" + wire + "\"");
}

std::vector<HostileZone> hostileZones() {
    return {
        {"CnameLoopOfOne", record(kRegistryType, "CNAME", kRegistryType), kRegistryType, true},
        {"CnameLoopOfTwo",
         record(kRegistryType, "CNAME", "a.example.test") + ", " + record("a.example.test", "CNAME", kRegistryType),
         kRegistryType, true},
        // avahi-core follows no pointer, and at most 15 names of a chain.
        {"PtrToItself", record(kRegistryType, "PTR", kRegistryType), kRegistryType, false},
        {"CnameChainOfTwenty", cnameChain(20), kRegistryType, false},
        {"InstanceAliasedToItself",
         record(kRegistryType, "PTR", kInstance) + ", " + record(kInstance, "CNAME", kInstance), kInstance, true},
        {"AliasOfTheRoot",
         record(kRegistryType, "PTR", kInstance) + ", " + record(kInstance, "CNAME", ".") + ", " +
             record(".", "CNAME", "."),
         kInstance, true},
        {"LoopBehindALongName", loopBehindALongName(), kRegistryType, true},
        {"LoopSplitOverTwoAnswers", loopSplitOverTwoAnswers(), "x.example.test", true},
        // The answer that closes the loop sent again and again: a copy may
        // come just as the node has found its socket empty.
        {"LoopSplitOverTwoAnswersRepeated", loopSplitOverTwoAnswers(R"("copies": 1000)"), "x.example.test", true},
    };
}

class HostileDns : public testing::TestWithParam<HostileZone> {
protected:
    // Replies to queries for `name` that have gone out, each with all its copies.
    size_t answersOf(const std::string& name) const {
        size_t count = 0;
        for (const PythonDnsServer::Query& query : server.answers()) count += query.name == name + ".";
        return count;
    }

    PythonDnsServer server;
};

TEST_P(HostileDns, NodeServesWhileItsMonitorsMeetTheAnswer) {
    const HostileZone& zone = GetParam();
    ASSERT_TRUE(server.start(discovery_test::pythonZone(zone.records)));
    TestApplication application;
    nmos::Node* node = vantrel_test::createNode(
        application,
        {nodeConfig("", R"("dns-sd": {"enable_unicast": true, "enable_multicast": false, "dns_ip": "127.0.0.1",
                                     "domain_name": "example.test", "mcast_if_name": "lo"})")});
    ASSERT_TRUE(nmos::nmos_node_finish_config(node));
    vantrel_test::LogCapture log(vantrel::logger::warning);
    {
        RunningNode running(node);
        ASSERT_TRUE(running.waitUntilRunning());
        // The monitors query again after every empty answer: the hostile
        // answer is met again and again.
        EXPECT_TRUE(discovery_test::waitUntil([&] { return answersOf(zone.queried) >= 3; }, Milliseconds(60000)))
            << zone.queried << " answered " << answersOf(zone.queried) << " times";
        EXPECT_NE(std::string::npos,
                  vantrel_test::runCurl("http://127.0.0.1:8080/x-nmos/node/v1.3/self").find("\"id\""));
        EXPECT_TRUE(running.stop());
    }
    EXPECT_EQ(zone.refused, log.contains("Refused a DNS answer from 127.0.0.1: its aliases lead back to themselves\n"))
        << log.text();
    nmos::nmos_node_destroy(node);
}

INSTANTIATE_TEST_SUITE_P(Answers, HostileDns, testing::ValuesIn(hostileZones()),
                         [](const testing::TestParamInfo<HostileZone>& info) { return info.param.name; });

}  // namespace
