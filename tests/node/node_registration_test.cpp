// The node's own registration document, checked against the IS-04 schema.
#include <gtest/gtest.h>

#include "node/node.h"
#include "source/source.h"
#include "support/isolation.h"
#include "support/log_capture.h"
#include "support/schema_check.h"
#include "support/json_text.h"
#include "support/test_node.h"
#include "vtl_json/vtl_json.h"

using namespace vantrel::nmos;
using vantrel_test::nodeConfig;
using vantrel_test::TestApplication;
using vantrel_test::TestInterface;

namespace {

// The fallback is null, not "", so a missing host can't pass for an empty one: EXPECT_STREQ treats
// null as different from any real string.
const char* endpointHost(Node* node, int index) {
    return vtl_json_get_str(vtl_json_get(node->data(), {"api", "endpoints", std::to_string(index)}), "host", nullptr);
}

// One row of the table: what the application and configuration supply, then what the finished
// document must hold.
struct RegistrationCase {
    const char* name;
    std::vector<TestInterface> interfaces;
    // May be lower than the number of interfaces. In "two_listed_count_one" two are listed and the
    // count is 1, which gives one endpoint but still two entries under "interfaces".
    int controlInterfaceCount;
    // JSON members without a trailing comma, or "" for none; the test adds the comma.
    const char* nodeMembers;
    int endpoints;
    const char* firstHost;
    const char* secondHost;  // null: no second endpoint
    const char* href;
};

std::vector<RegistrationCase> registrationCases() {
    const TestInterface primary{"eth0", "192.0.2.10", "AA-BB-CC-00-11-22"};
    const TestInterface redundant{"eth1", "198.51.100.20", "aa-bb-cc-00-11-33"};
    // In the secure row the configured host name replaces both addresses, so the two endpoints
    // share the host "node-a" and differ from the plain rows in scheme too.
    return {
        {"one_interface", {primary}, 1, "", 1, "192.0.2.10", nullptr, "http://192.0.2.10:8080/"},
        {"two_interfaces", {primary, redundant}, 2, "", 2, "192.0.2.10", "198.51.100.20", "http://192.0.2.10:8080/"},
        {"two_listed_count_one", {primary, redundant}, 1, "", 1, "192.0.2.10", nullptr, "http://192.0.2.10:8080/"},
        {"secure_two",
         {primary, redundant},
         2,
         R"("secure": true, "host_name": "node-a")",
         2,
         "node-a",
         "node-a",
         "https://node-a:8080/"},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RegistrationCase.
void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.name; }

class NodeRegistration : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(NodeRegistration, DocumentFollowsTheInterfacesAndValidates) {
    VANTREL_REQUIRE_SCHEMAS();
    const RegistrationCase& c = GetParam();
    TestApplication application;
    application.interfaces = c.interfaces;
    application.controlInterfaceCount = c.controlInterfaceCount;
    // The separator is added for non-empty members alone, since a leading comma would break the
    // JSON. The second clock's type is "PTP" in capitals, which is not taken as "ptp": the clock
    // check below expects it to come out as "internal".
    Node* node = vantrel_test::createNode(application,
                                          {nodeConfig(std::string(c.nodeMembers) + (*c.nodeMembers ? ", " : "") +
                                                      R"("label": "L", "clocks": [{"name": "clk0", "ref_type": "ptp"},
                                     {"name": "clk1", "ref_type": "PTP"}])")});
    ASSERT_TRUE(nmos_node_finish_config(node));
    cJSON* data = node->data();

    EXPECT_EQ(c.endpoints, cJSON_GetArraySize(vtl_json_get(data, {"api", "endpoints"})));
    EXPECT_STREQ(c.firstHost, endpointHost(node, 0));
    if (c.secondHost) {
        EXPECT_STREQ(c.secondHost, endpointHost(node, 1));
    }
    EXPECT_STREQ(c.href, vtl_json_get_str(data, "href", ""));
    EXPECT_STREQ(node->secure ? "https" : "http",
                 vtl_json_get_str(vtl_json_get(data, {"api", "endpoints", "0"}), "protocol", ""));

    const cJSON* interfaces = cJSON_GetObjectItemCaseSensitive(data, "interfaces");
    // Counted against the listed interfaces, not controlInterfaceCount. A mismatch ends the test,
    // as the next checks index into the array.
    ASSERT_EQ(static_cast<int>(c.interfaces.size()), cJSON_GetArraySize(interfaces));
    // The primary's MAC address is configured in capitals and must be published in lower case.
    EXPECT_STREQ("aa-bb-cc-00-11-22", vtl_json_get_str(cJSON_GetArrayItem(interfaces, 0), "chassis_id", ""));
    EXPECT_STREQ("aa-bb-cc-00-11-22", vtl_json_get_str(cJSON_GetArrayItem(interfaces, 0), "port_id", ""));

    // Comparing the whole text also pins member order and rules out extra members. Before any
    // clock update a PTP clock has a zero identity and is unlocked.
    EXPECT_EQ(R"([{"name":"clk0","ref_type":"ptp","traceable":true,"version":"IEEE1588-2008",)"
              R"("gmid":"00-00-00-00-00-00-00-00","locked":false},{"name":"clk1","ref_type":"internal"}])",
              vantrel_test::compact(cJSON_GetObjectItemCaseSensitive(data, "clocks")));
    EXPECT_STREQ(node->id.c_str(), vtl_json_get_str(data, "id", ""));
    std::string version = vtl_json_get_str(data, "version", "");
    // Together these two checks accept text such as "12:34" and reject "12.34" or "1234".
    EXPECT_NE(std::string::npos, version.find(':')) << version;
    EXPECT_EQ(std::string::npos, version.find_first_not_of("0123456789:")) << version;
    EXPECT_STREQ("L", vtl_json_get_str(data, "label", ""));
    // No description is configured, so the label's text must fill it.
    EXPECT_STREQ("L", vtl_json_get_str(data, "description", ""));

    // The same document has to satisfy both schema versions; an empty result means no errors, and
    // other text is shown on failure.
    EXPECT_EQ("", vantrel_test::schemaErrors(vantrel_test::compact(data), "is-04/v1.3/node.json"))
        << vantrel_test::compact(data);
    EXPECT_EQ("", vantrel_test::schemaErrors(vantrel_test::compact(data), "is-04/v1.2/node.json"))
        << vantrel_test::compact(data);
    nmos_node_destroy(node);
}

// The row's name becomes the test's suffix, so names must be unique and use letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Node, NodeRegistration, ::testing::ValuesIn(registrationCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NodeRegistrationUpdate, ClockChangeWritesLowerCaseIdentityIntoPtpClocks) {
    TestApplication application;
    Node* node = vantrel_test::createNode(
        application,
        {nodeConfig(R"("clocks": [{"name": "clk0", "ref_type": "ptp"}, {"name": "clk1", "ref_type": "internal"}])")});
    ASSERT_TRUE(nmos_node_finish_config(node));
    // Kept as a separate string, so the update can't change the value compared at the end.
    std::string before = node->version();
    node->updateClockResource("AC-DE-48-FF-FE-00-11-22", true);
    const cJSON* clocks = cJSON_GetObjectItemCaseSensitive(node->data(), "clocks");
    EXPECT_STREQ("ac-de-48-ff-fe-00-11-22", vtl_json_get_str(cJSON_GetArrayItem(clocks, 0), "gmid", ""));
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(clocks, 0), "locked")));
    // The internal clock must gain neither "gmid" nor "locked" from the update.
    EXPECT_EQ(R"({"name":"clk1","ref_type":"internal"})", vantrel_test::compact(cJSON_GetArrayItem(clocks, 1)));
    EXPECT_NE(before, node->version());
    nmos_node_destroy(node);
}

TEST(NodeRegistrationUpdate, TemplateWithoutEndpointsFailsTheRegistration) {
    // Replaced before the node is created, so that no step of its set-up can read the earlier
    // template. Its "api" object has no "endpoints" for the registration to fill.
    vantrel_test::writeFile("/var/opt/vantrel/config/json/node.json",
                            R"({"type": "node", "data": {"id": "", "api": {}, "clocks": []}})");
    TestApplication application;
    Node* node = vantrel_test::createNode(application, {nodeConfig()});
    vantrel_test::LogCapture log(vantrel::logger::error);
    EXPECT_FALSE(nmos_node_finish_config(node));
    EXPECT_TRUE(log.contains("Error updating registration for resource: node\n")) << log.text();
    nmos_node_destroy(node);
}

}  // namespace
