// The node's own discovery: set up with the node's defaults, started and
// stopped with the node, and given the primary interface (or none).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "node/node.h"
#include "service_discovery/service_discovery/service_discovery_internal.h"
#include "support/isolation.h"
#include "support/log_capture.h"
#include "support/test_node.h"
#include "util/scoped_mount.h"
#include "vtl_json/vtl_json.h"

using namespace vantrel;
using vantrel::nmos::Node;
using vantrel_test::LogCapture;
using vantrel_test::nodeConfig;
using vantrel_test::RunningNode;
using vantrel_test::TestApplication;

namespace {

// Reads both values under one lock, so they belong to the same state. As a pair they can be
// compared with the expected defaults in a single assertion.
std::pair<int, int> defaultsOf(ServiceDiscovery* discovery) {
    std::lock_guard<std::mutex> lock(discovery->mutex);
    return {discovery->defaultFlags, discovery->maxRetryInterval};
}

TEST(NodeDiscovery, SetUpGivesTheRequestFlagsAndMaximumRetryInterval) {
    // The members are JSON fragments without outer braces, which nodeConfig() puts into the node's
    // part and the top level of the configuration. An empty fragment leaves the defaults in force:
    // IPv4 requests and -1 as the maximum interval.
    struct Case {
        const char* nodeMembers;
        const char* topMembers;
        std::pair<int, int> defaults;
    } cases[] = {
        {"", "", {DNS_REQUEST_IPV4, -1}},
        {"", R"("dns-sd": {"max_retry_interval": 30})", {DNS_REQUEST_IPV4, 30}},
        {R"("secure": true)", "", {DNS_REQUEST_IPV4 | DNS_REQUEST_SECURE, -1}},
    };
    // A fresh application and node for each case, so that no setting carries over from the one
    // before.
    for (const Case& c : cases) {
        TestApplication application;
        Node* node = vantrel_test::createNode(application, {nodeConfig(c.nodeMembers, c.topMembers)});
        // The defaults are read after this call because it is what hands them to discovery.
        ASSERT_TRUE(nmos::nmos_node_finish_config(node));
        EXPECT_EQ(c.defaults, defaultsOf(node->serviceDiscovery)) << c.nodeMembers << c.topMembers;
        nmos::nmos_node_destroy(node);
    }
}

TEST(NodeDiscovery, DiscoveryThreadRunsWhileTheNodeRuns) {
    TestApplication application;
    Node* node = vantrel_test::createNode(application,
                                          {nodeConfig("", R"("dns-sd": {"enable_unicast": true, "dns_ip": "127.0.0.1",
                                                  "domain_name": "example.test"})")});
    ASSERT_TRUE(nmos::nmos_node_finish_config(node));
    // Starts before the node does, since the messages checked below are written while the
    // discovery thread starts up.
    LogCapture log;
    {
        // The inner block ends the RunningNode before the log is read and the node destroyed.
        RunningNode running(node);
        ASSERT_TRUE(running.waitUntilRunning());
        EXPECT_TRUE(running.stop());
    }
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("| service_discovery.cpp | service_discovery_thread | ")) << text;
    EXPECT_NE(std::string::npos, text.find("Using unicast 0 dns ip 127.0.0.1\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Joining mDNS multicast group on interface lo.IPv4")) << text;
    nmos::nmos_node_destroy(node);
}

TEST(NodeDiscovery, NodeWithoutInterfaceGivesDiscoveryNoInterfaceName) {
    TestApplication application;
    // Cleared before the node is created, so the node never sees an interface. Finishing the
    // configuration then fails, which is expected here.
    application.interfaces.clear();
    Node* node = vantrel_test::createNode(application, {nodeConfig("", R"("dns-sd": {})")});
    EXPECT_FALSE(nmos::nmos_node_finish_config(node));
    // A host that starts it all the same.
    nmos::nmos_node_start(node);
    nmos::nmos_node_stop(node);
    nmos::nmos_node_wait(node);
    const cJSON* dnsSd = cJSON_GetObjectItemCaseSensitive(node->fullConfig(), "dns-sd");
    // The fallback "?" differs from the expected text, so a member that is missing altogether
    // fails the check instead of passing as an empty name.
    EXPECT_STREQ("", nmos::vtl_json_get_str(dnsSd, "mcast_if_name", "?"));
    nmos::nmos_node_destroy(node);  // stops and joins discovery, which the stop left running
}

TEST(NodeDiscovery, ExampleConfigurationPointsTheNodeAtTheResolversDomain) {
    // A bind mount needs an existing target, so without the file there is nothing to mount over
    // and the test is skipped.
    if (access("/etc/resolv.conf", F_OK) != 0) GTEST_SKIP() << "no /etc/resolv.conf to mount over";
    // The resolver lets this variable override the search list of the file, so a value from the
    // caller's environment would hide the domain written below.
    unsetenv("LOCALDOMAIN");
    vantrel_test::writeFile("/tmp/test-resolv.conf", "search nmos.example.test\nnameserver 192.0.2.53\n");
    // The mount lasts as long as this object. It has to be in place before the configuration is
    // read and stay until the checks are done.
    const vantrel_test::ScopedMount resolvConf =
        vantrel_test::ScopedMount::bind("/tmp/test-resolv.conf", "/etc/resolv.conf");
    ASSERT_TRUE(resolvConf.ok()) << resolvConf.error();

    TestApplication application;
    Node* node = nmos::nmos_node_create(&application);
    ASSERT_TRUE(nmos::nmos_node_apply_config_from_file(node, VANTREL_SOURCE_DIR "/config/example/node.json"));
    // Applied on top of the general example, so the dns-sd section read below is the merged one.
    ASSERT_TRUE(nmos::nmos_node_apply_config_from_file(node, VANTREL_SOURCE_DIR "/config/example/unicast-dns-sd.json"));
    const ServiceDiscoveryConfig config =
        service_discovery_config_from_json(cJSON_GetObjectItemCaseSensitive(node->fullConfig(), "dns-sd"));
    EXPECT_TRUE(config.flags & SERVICE_DISCOVERY_ENABLE_UNICAST);
    // Domain and name server both come from the mounted file: its search line gives the domain,
    // its nameserver line the address.
    EXPECT_EQ("nmos.example.test", config.domainName);
    EXPECT_EQ(std::vector<std::string>{"192.0.2.53"}, config.dnsIps);
    nmos::nmos_node_destroy(node);
}

}  // namespace
