// The "/x-nmos-test" routes of the running example node, byte for byte: the
// trees, the no-op routes, the status, system resources, the host's hardware
// interface, the DNS-SD settings (seen by a discovery configuration listener)
// and the reset, seen in the log of a test registry.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_stamp.h"
#include "registration_fixture.h"
#include "route_requests.h"
#include "service_discovery/service_discovery/service_discovery_internal.h"
#include "support/isolation.h"
#include "support/json_text.h"
#include "support/log_capture.h"
#include "support/schema_check.h"

namespace extension_test {
namespace {

using vantrel::ServiceDiscoveryConfig;

TEST_F(ExtensionRoutesTest, TestTreesListTheirLeavesAndTheNoOpRoutesAnswer200) {
    struct Case {
        std::string method, path, expected;
    } cases[] = {
        {"GET", "/x-nmos-test",
         kJson200 + "[\"reset-for-testing/\", \"reset-is08-fake-constraints/\", \"setup-is08-fake-constraints/\", "
                    "\"status/\"]"},
        {"PATCH", "/x-nmos-test/", kJson200 + "[\"config-dns-sd/\", \"config-hw-interface/\"]"},
        {"POST", "/x-nmos-test", kJson200 + "[\"system-resource/\"]"},
        {"GET", "/x-nmos-test/setup-is08-fake-constraints", kJson200},
        {"GET", "/x-nmos-test/reset-is08-fake-constraints", kJson200},
        {"GET", "/x-nmos-test/config-dns-sd", endpointNotFound("config-dns-sd")},
        {"POST", "/x-nmos-test/status", endpointNotFound("status")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, send(c.method, c.path)) << c.method << " " << c.path;
}

TEST_F(ExtensionRoutesTest, StatusReportsTheRunningNodeAndTheLibrarysBuild) {
    const std::string version = VANTREL_NMOS_VERSION "." VANTREL_NMOS_BUILD_STAMP;
    EXPECT_EQ(kJson200 + "{\n    \"initialized\":true,\n    \"lib_version\":\"" + version +
                  "\",\n    \"is08_enabled\":false\n}\n",
              is04_test::get("/x-nmos-test/status"));
    // Three decimal parts, the build date, the source revision.
    EXPECT_EQ(VANTREL_TEST_PROJECT_VERSION, std::string(VANTREL_NMOS_VERSION));
    EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]{4}-[0-9]{2}-[0-9]{2}-"
                                                     "([0-9a-f]{7,}|unknown)")))
        << version;
}

TEST_F(ExtensionRoutesTest, SystemResourcesAreNeverTaken) {
    const std::string refused = kJson400 + "{\"error\": \"Could not set system resource\"}";
    EXPECT_EQ(refused, send("POST", "/x-nmos-test/system-resource", "{\"resource\": \"gpu\"}"));
    EXPECT_EQ(refused, send("POST", "/x-nmos-test/system-resource", "[]"));
    EXPECT_EQ(kNotJson, send("POST", "/x-nmos-test/system-resource", ""));
    EXPECT_EQ(kNotJson, send("POST", "/x-nmos-test/system-resource", "{resource}"));
}

TEST_F(ExtensionRoutesTest, HardwareInterfaceSettingsGoToTheHostUnderItsSchema) {
    const std::string path = "/x-nmos-test/config-hw-interface";
    const std::string hostSchema = "{\"type\":\"object\",\"required\":[\"port\"]}";
    const std::string configured = vantrel_test::compact(cJSON_GetObjectItem(node->fullConfig(), "hw-interface"));
    host().setHardwareInterfaceSchema(hostSchema);
    const int before = host().callCount("configureHardwareInterface");

    EXPECT_EQ(kJson200, send("PATCH", path, "{\"port\": 2, \"mode\": \"fast\"}"));
    EXPECT_EQ("{\"port\":2,\"mode\":\"fast\"}", host().lastHardwareInterface());
    EXPECT_EQ(before + 1, host().callCount("configureHardwareInterface"));

    // Refused before the host sees it.
    {
        vantrel_test::LogCapture log(vantrel::logger::error);
        EXPECT_EQ(schemaFailure(hostSchema), send("PATCH", path, "{\"mode\": \"slow\"}"));
        EXPECT_TRUE(log.contains("Error validating patch\n")) << log.text();
    }
    EXPECT_EQ(kNotJson, send("PATCH", path, "{\"port\": "));
    EXPECT_EQ(kNotJson, send("PATCH", path, "{\"port\": 1, \"deep\": " + nested(64) + "}"));
    // A host schema that is not JSON rejects everything; the answer stays JSON.
    host().setHardwareInterfaceSchema("{not a schema");
    EXPECT_EQ(schemaFailure("null"), send("PATCH", path, "{\"port\": 3}"));
    EXPECT_EQ(before + 1, host().callCount("configureHardwareInterface"));

    // No schema: no check; the host's answer decides.
    host().setHardwareInterfaceSchema("");
    EXPECT_EQ(kJson200, send("PATCH", path, "[1, 2]"));
    EXPECT_EQ("[1,2]", host().lastHardwareInterface());
    host().setResult("configureHardwareInterface", false);
    EXPECT_EQ(kJson400 + "{\"error\": \"Could not apply configuration to the hardware interface\"}",
              send("PATCH", path, "{\"port\": 4}"));
    EXPECT_EQ(before + 3, host().callCount("configureHardwareInterface"));
    EXPECT_EQ(configured, vantrel_test::compact(cJSON_GetObjectItem(node->fullConfig(), "hw-interface")));
}

// The settings in force after each change, as a configuration listener of
// the node's discovery sees them.
class DnsSdTest : public ExtensionRoutesTest {
protected:
    void SetUp() override {
        startNode([this](vantrel::nmos::Node* created) {
            vantrel::ServiceDiscovery* discovery = created->serviceDiscovery;
            vantrel::service_discovery_add_config_listener(discovery, [this, discovery] {
                std::lock_guard<std::mutex> lock(mutex);
                applied.push_back(discovery->config);  // the listener runs on the discovery thread
                changed.notify_all();
            });
        });
    }

    // The settings of the `count`th change, once it has been applied.
    ServiceDiscoveryConfig appliedChange(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return applied.size() >= count; }));
        return applied.size() >= count ? applied[count - 1] : ServiceDiscoveryConfig{};
    }
    size_t changes() {
        std::lock_guard<std::mutex> lock(mutex);
        return applied.size();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ServiceDiscoveryConfig> applied;  // guarded by mutex
};

// Each patch starts again from the configured settings (unicast off, multicast
// on, no domain, interface "lo").
TEST_F(DnsSdTest, PatchesAreAppliedToTheConfiguredSettingsAndAreNotCumulative) {
    const std::string path = "/x-nmos-test/config-dns-sd";
    const std::string configured = vantrel_test::compact(cJSON_GetObjectItem(node->fullConfig(), "dns-sd"));
    using vantrel::SERVICE_DISCOVERY_ENABLE_MULTICAST;
    using vantrel::SERVICE_DISCOVERY_ENABLE_UNICAST;
    using vantrel::SERVICE_DISCOVERY_USE_IPV4;

    EXPECT_EQ(kJson200, send("PATCH", path, "{\"enable_unicast\": true}"));
    ServiceDiscoveryConfig first = appliedChange(1);
    EXPECT_EQ(SERVICE_DISCOVERY_USE_IPV4 | SERVICE_DISCOVERY_ENABLE_UNICAST | SERVICE_DISCOVERY_ENABLE_MULTICAST,
              first.flags);
    EXPECT_EQ("", first.domainName);
    EXPECT_EQ("lo", first.mcastIfName);

    EXPECT_EQ(kJson200, send("PATCH", path, "{\"domain_name\": \"example.test\", \"dns_ip\": \"127.0.0.1\"}"));
    ServiceDiscoveryConfig second = appliedChange(2);
    EXPECT_EQ(SERVICE_DISCOVERY_USE_IPV4 | SERVICE_DISCOVERY_ENABLE_MULTICAST, second.flags);  // unicast off again
    EXPECT_EQ("example.test", second.domainName);
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, second.dnsIps);
    EXPECT_EQ("lo", second.mcastIfName);

    EXPECT_EQ(configured, vantrel_test::compact(cJSON_GetObjectItem(node->fullConfig(), "dns-sd")));
}

TEST_F(DnsSdTest, RefusedPatchesChangeNothing) {
    const std::string path = "/x-nmos-test/config-dns-sd";
    const std::string schema =
        vantrel_test::readFile(VANTREL_SOURCE_DIR "/config/json/schemas/dns-sd-config-schema.json");
    EXPECT_EQ(schemaFailure(schema), send("PATCH", path, "{\"enable_unicast\": \"yes\"}"));
    EXPECT_EQ(schemaFailure(schema), send("PATCH", path, "{\"reg\": {\"port\": 8235}}"));
    EXPECT_EQ(schemaFailure(schema), send("PATCH", path, "[]"));
    EXPECT_EQ(kNotJson, send("PATCH", path, "enable_unicast=true"));
    EXPECT_EQ(kNotJson, send("PATCH", path, "{\"domain_name\": " + nested(64) + "}"));
    ASSERT_EQ(0, unlink((std::string(vantrel_test::kConfigDir) + "schemas/dns-sd-config-schema.json").c_str()));
    EXPECT_EQ(schemaFailure("null"), send("PATCH", path, "{\"enable_unicast\": true}"));
    // A change that was applied would have reached the listener by now: the
    // next one, let through, is the first.
    vantrel_test::writeFile(std::string(vantrel_test::kConfigDir) + "schemas/dns-sd-config-schema.json", schema);
    EXPECT_EQ(kJson200, send("PATCH", path, "{\"domain_name\": \"example.test\"}"));
    EXPECT_EQ("example.test", appliedChange(1).domainName);
    EXPECT_EQ(1u, changes());
}

// A reset makes the node look for a registry at once and register anew with
// the one it finds; the heartbeats alone would come only 30 seconds later.
class ResetForTesting : public is04_test::RegistrationTest {
protected:
    void SetUp() override {
        VANTREL_REQUIRE_SCHEMAS();
        ASSERT_TRUE(registry.start("127.0.0.1", 8235));
    }
    is04_test::TestRegistry registry;
};

TEST_F(ResetForTesting, TheNodeRegistersAnewWithTheRegistryItFindsAgain) {
    using is04_test::Requests;
    const std::chrono::seconds heartbeatInterval(30);
    ASSERT_NO_FATAL_FAILURE(startNode(is04_test::staticRegistry(registry), {}, heartbeatInterval.count()));
    const std::vector<std::string> ids = treeIds();
    ASSERT_TRUE(registry.waitFor([&](const Requests& log) { return is04_test::registeredAll(log, ids); },
                                 std::chrono::seconds(15)));
    const size_t seen = registry.requests().size();
    registry.forget();  // so that the registry's answer shows the reset was followed

    const auto reset = std::chrono::steady_clock::now();
    EXPECT_EQ(kJson200, is04_test::get("/x-nmos-test/reset-for-testing"));
    ASSERT_TRUE(registry.waitFor([&](const Requests& log) { return is04_test::registeredAll(log, ids, seen); },
                                 std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - reset, heartbeatInterval);
    const Requests log = registry.requests();
    ASSERT_LT(seen, log.size());
    EXPECT_TRUE(log[seen].isHeartbeat()) << log[seen].path;
    EXPECT_EQ("404", log[seen].status);
    EXPECT_EQ(ids, is04_test::postedIds(log, seen + 1));
}

}  // namespace
}  // namespace extension_test
