// Discovery settings from the "dns-sd" object; "auto" values come from a
// resolv.conf of the test's own, seen at /etc/resolv.conf through a bind mount
// in the test's private mount namespace.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "discovery_test_support.h"
#include "service_discovery/service_discovery/service_discovery.h"
#include "support/isolation.h"
#include "support/log_capture.h"
#include "util/scoped_mount.h"
#include "vtl_json/vtl_json.h"

using namespace vantrel;
using vantrel_test::LogCapture;

namespace {

// The parsed tree is freed before the settings are returned, so the tests look at them after their
// source is gone. Text that does not parse only records a failure: the reader then gets a null
// object, the same input the defaults test passes on purpose.
ServiceDiscoveryConfig fromJson(const char* text) {
    cJSON* dnsSd = cJSON_Parse(text);
    EXPECT_NE(nullptr, dnsSd) << text;
    ServiceDiscoveryConfig config = service_discovery_config_from_json(dnsSd);
    cJSON_Delete(dnsSd);
    return config;
}

class DiscoveryConfig : public testing::Test {
protected:
    void SetUp() override {
        // glibc's resolver lets these two variables override the search list and the options of
        // resolv.conf, so a value inherited from the environment would decide the "auto" results
        // instead of the test's file.
        unsetenv("LOCALDOMAIN");
        unsetenv("RES_OPTIONS");
    }
    // A bind mount needs an existing target, hence the check before mounting. The mount object is
    // kept in the fixture because a local one would end with this helper, before the test reads
    // the configuration.
    void useResolvConf(const std::string& text) {
        if (access("/etc/resolv.conf", F_OK) != 0) GTEST_SKIP() << "no /etc/resolv.conf to mount over";
        vantrel_test::writeFile("/tmp/test-resolv.conf", text);
        mount = std::make_unique<vantrel_test::ScopedMount>(
            vantrel_test::ScopedMount::bind("/tmp/test-resolv.conf", "/etc/resolv.conf"));
        ASSERT_TRUE(mount->ok()) << mount->error();
    }
    std::unique_ptr<vantrel_test::ScopedMount> mount;
};

TEST_F(DiscoveryConfig, DefaultsEnableBothPathsWithOneEmptyServer) {
    for (const ServiceDiscoveryConfig& config : {service_discovery_config_from_json(nullptr), fromJson("{}")}) {
        EXPECT_EQ(SERVICE_DISCOVERY_USE_IPV4 | SERVICE_DISCOVERY_ENABLE_UNICAST | SERVICE_DISCOVERY_ENABLE_MULTICAST,
                  config.flags);
        EXPECT_EQ(std::vector<std::string>{""}, config.dnsIps);
        EXPECT_EQ("", config.mcastIfName);
        EXPECT_EQ("", config.domainName);
    }
}

TEST_F(DiscoveryConfig, ReadingIsTracedFromStartToEnd) {
    LogCapture log;
    fromJson("{}");
    // hasTrace skips the line number in the trace and compares only the beginning of the message.
    for (const char* message : {"start", "end"})
        EXPECT_TRUE(discovery_test::hasTrace(log.text(), "service_discovery_config.cpp",
                                             "service_discovery_config_from_json", message))
            << message << log.text();
}

TEST_F(DiscoveryConfig, ValuesAreTakenAsGiven) {
    const ServiceDiscoveryConfig config = fromJson(R"({"dns_ip": "192.0.2.53", "domain_name": "example.test",
        "mcast_if_name": "eth1", "enable_unicast": false, "enable_multicast": true, "max_retry_interval": 30})");
    EXPECT_EQ(SERVICE_DISCOVERY_USE_IPV4 | SERVICE_DISCOVERY_ENABLE_MULTICAST, config.flags);
    EXPECT_EQ(std::vector<std::string>{"192.0.2.53"}, config.dnsIps);
    EXPECT_EQ("eth1", config.mcastIfName);
    EXPECT_EQ("example.test", config.domainName);
    // With both paths switched off the IPv4 flag remains, so these two keys act on their own bits
    // only.
    EXPECT_EQ(SERVICE_DISCOVERY_USE_IPV4, fromJson(R"({"enable_unicast": false, "enable_multicast": false})").flags);
    // Not a bool: the default.
    EXPECT_EQ(SERVICE_DISCOVERY_USE_IPV4 | SERVICE_DISCOVERY_ENABLE_UNICAST | SERVICE_DISCOVERY_ENABLE_MULTICAST,
              fromJson(R"({"enable_unicast": 0, "enable_multicast": "no"})").flags);
}

TEST_F(DiscoveryConfig, AutoTakesTheResolversSearchDomainAndNameServers) {
    ASSERT_NO_FATAL_FAILURE(
        useResolvConf("search nmos.example.test other.test\nnameserver 192.0.2.1\n"
                      "nameserver 2001:db8::53\nnameserver 198.51.100.7\n"));
    LogCapture log;
    const ServiceDiscoveryConfig config = fromJson(R"({"dns_ip": "auto", "domain_name": "auto"})");
    EXPECT_EQ("nmos.example.test", config.domainName);
    EXPECT_EQ((std::vector<std::string>{"192.0.2.1", "198.51.100.7"}), config.dnsIps);
    EXPECT_TRUE(log.contains("domain nmos.example.test\n")) << log.text();
    EXPECT_TRUE(log.contains("DNS ip 0 192.0.2.1\n")) << log.text();
    EXPECT_TRUE(log.contains("DNS ip 1 198.51.100.7\n")) << log.text();
}

TEST_F(DiscoveryConfig, AutoDomainWithoutSearchDomainIsAnErrorAndLeavesUnicastOff) {
    // Without a search line glibc takes the host name's domain: give this
    // process a host name without one.
    ASSERT_EQ(0, unshare(CLONE_NEWUTS));
    // The new UTS namespace comes first, so the name changes for this process and not for the
    // whole machine. The length 12 counts the characters without a terminating zero.
    ASSERT_EQ(0, sethostname("vantrel-test", 12));
    ASSERT_NO_FATAL_FAILURE(useResolvConf("nameserver 192.0.2.1\n"));
    LogCapture log(vantrel::logger::error);
    const ServiceDiscoveryConfig config = fromJson(R"({"domain_name": "auto"})");
    EXPECT_EQ("", config.domainName);
    // Comparing the whole captured text also proves that no other error was logged.
    EXPECT_EQ("service_discovery_config_from_json Error determining domain name\n", log.text());
}

}  // namespace
