// Finishing the configuration: the set-up steps, their failures and the
// resource tree built from "node_type_resources".
#include <gtest/gtest.h>

#include "device/device.h"
#include "node/node.h"
#include "source/source.h"
#include "support/isolation.h"
#include "support/log_capture.h"
#include "support/test_node.h"
#include "vtl_json/vtl_json.h"

using namespace vantrel::nmos;
using vantrel_test::LogCapture;
using vantrel_test::nodeConfig;
using vantrel_test::TestApplication;

namespace {

// Good and broken entries can share one table because a resource is made when the list names it or
// when it is the parent of one being made. Listing "src" makes "dev" and "src" and leaves "loopA"
// or "odd" untouched.
const char* const kResources = R"("resources": {
    "dev": {"type": "device"},
    "src": {"type": "source", "parent": "dev", "format": "urn:x-nmos:format:video"},
    "src2": {"type": "source", "parent": "src"},
    "orphan": {"type": "source"},
    "loopA": {"type": "device", "parent": "loopB"},
    "loopB": {"type": "device", "parent": "loopA"},
    "lost": {"type": "source", "parent": "nowhere"},
    "untyped": {"parent": "dev"},
    "odd": {"type": "gizmo"},
    "badctl": {"type": "device", "controls": [{"href": "x"}]},
    "flowOnDevice": {"type": "flow", "parent": "dev"},
    "node": {"type": "device"},
    "underNode": {"type": "source", "parent": "node"}
})";

// The list is the JSON text of an array of resource names, such as ["src", "dev"], and is pasted
// in unquoted as the value for node type "t".
std::string configWith(const std::string& list, const std::string& extra = "") {
    std::string text = std::string(R"({"node": {"node_type": "t", "node_port": 8080, "node_type_resources": {"t": )") +
                       list + "}, " + kResources + extra + "}}";
    return text;
}

// One configuration or system failure, with the log messages it must cause.
struct FailureCase {
    const char* name;
    std::string config;
    const char* failingOperation;  // a SimulatedSystem operation answering false, or ""
    // Looked for as substrings in this order; other log text may lie between them, and a message
    // may be given by its beginning alone.
    std::vector<std::string> messages;
};

// Messages run from the innermost failure outwards. For "parent_cycle", loopA needs loopB, which
// needs loopA again, and that is refused. Then loopB reports its parent loopA, loopA reports its
// parent loopB, and the list reports loopA.
std::vector<FailureCase> failureCases() {
    // Some rows fail on a value that is present but unusable: "no_node_type" gives the number 3,
    // which counts as no type. "HW-Interface" here and "hw-interface" in a later test both reach
    // the host, so the key's case does not matter.
    return {
        {"no_node_object",
         R"({"dns-sd": {}})",
         "",
         {"No NMOS node object in config\n", "Error initializing node from config\n"}},
        {"no_node_type", R"({"node": {"node_type": 3}})", "", {"No node type specified in config\n"}},
        {"hardware_interface",
         nodeConfig("", R"("HW-Interface": {})"),
         "configureHardwareInterface",
         {"Error configuring hardware interface\n"}},
        {"system_start", nodeConfig(), "start", {"Error starting system interface\n"}},
        {"interfaces",
         nodeConfig(),
         "getNetworkInterfaces",
         {"Error getting interfaces from system\n", "Could not initialize node interfaces\n"}},
        {"deterministic_uuid_nic",
         nodeConfig(R"("use_deterministic_uuids": true, "uuid_match_nic": "nic9")"),
         "",
         {"Error initializing node from config\n"}},
        {"no_type_list", R"({"node": {"node_type": "t", "resources": {}}})", "", {"Node resources not found\n"}},
        {"no_resources",
         R"({"node": {"node_type": "t", "node_type_resources": {"t": ["a"]}}})",
         "",
         {"Could not find resources in config\n"}},
        {"untyped",
         configWith(R"(["untyped"])"),
         "",
         {"No type specified for resource: untyped\n", "Could not create resources: untyped\n"}},
        {"unknown_type", configWith(R"(["odd"])"), "", {"Unknown type: gizmo\n", "Could not create resources: odd\n"}},
        {"source_without_device", configWith(R"(["orphan"])"), "", {"Parent for a source should be a device\n"}},
        {"source_under_source",
         configWith(R"(["src2"])"),
         "",
         {"Parent for a source should be a device\n", "Could not create resources: src2\n"}},
        {"flow_under_device", configWith(R"(["flowOnDevice"])"), "", {"Parent for a flow should be source: "}},
        {"missing_parent",
         configWith(R"(["lost"])"),
         "",
         {"Could not find JSON for parent: nowhere\n", "Could not create resources: lost\n"}},
        {"named_node",
         configWith(R"(["node"])"),
         "",
         {"Resource name \"node\" is the node's own; give the resource another name\n",
          "Could not create resources: node\n"}},
        {"parent_named_node",
         configWith(R"(["underNode"])"),
         "",
         {"Resource name \"node\" is the node's own; give the resource another name\n",
          "Could not create parent: node\n", "Could not create resources: underNode\n"}},
        {"parent_cycle",
         configWith(R"(["loopA"])"),
         "",
         {"Resource loopA is its own ancestor through \"parent\"\n", "Could not create parent: loopA\n",
          "Could not create parent: loopB\n", "Could not create resources: loopA\n"}},
    };
}

// Prints the row's name in failure output in place of a dump of the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SetupFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SetupFailure, FailsWithItsMessages) {
    const FailureCase& c = GetParam();
    TestApplication application;
    Node* node = vantrel_test::createNode(application, {c.config});
    // The simulated answer has to be in place before nmos_node_finish_config calls the operation.
    // An empty name leaves the system's answers as they are.
    if (*c.failingOperation) application.system->setResult(c.failingOperation, false);
    {
        // The enclosing block ends the capture before the shutdown calls, so their messages can't
        // be mistaken for those of the set-up.
        LogCapture log(vantrel::logger::info);
        EXPECT_FALSE(nmos_node_finish_config(node));
        // The search resumes behind the last match, which enforces the order and makes a repeated
        // message need a second occurrence. A missing message leaves the position alone, so the
        // later ones are still looked for.
        size_t at = 0;
        for (const std::string& message : c.messages) {
            size_t found = log.text().find(message, at);
            EXPECT_NE(std::string::npos, found) << "missing, in order: " << message << "\nlog:\n" << log.text();
            if (found != std::string::npos) at = found + message.size();
        }
    }
    // A host may run the usual shutdown, stop then wait then destroy, even though the set-up
    // failed; this must work from whichever step the row broke off at.
    nmos_node_stop(node);
    nmos_node_wait(node);
    nmos_node_destroy(node);
}

INSTANTIATE_TEST_SUITE_P(Node, SetupFailure, ::testing::ValuesIn(failureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NodeSetup, MissingTemplateFailsTheResourceAndLeavesNothingBehind) {
    // Without its template a source can't be built, while the device template stays in place.
    std::remove("/var/opt/vantrel/config/json/source.json");
    TestApplication application;
    Node* node = vantrel_test::createNode(application, {configWith(R"(["src"])")});
    LogCapture log(vantrel::logger::error);
    EXPECT_FALSE(nmos_node_finish_config(node));
    // The doubled slash is part of the logged path and must be matched as it is.
    EXPECT_TRUE(log.contains("Error parsing /var/opt/vantrel/config/json//source.json\n")) << log.text();
    EXPECT_TRUE(log.contains("Could not create resources: src\n"));
    EXPECT_TRUE(node->sources().empty());
    EXPECT_EQ(nullptr, node->getResourceWithName("src"));
    // "dev" was made first as the parent of "src" and outlives the failure. Its child list must be
    // empty, or it would refer to a source that was never completed.
    ASSERT_EQ(1u, node->devices().size());
    EXPECT_TRUE(node->devices()[0]->children.empty());
    nmos_node_destroy(node);
}

TEST(NodeSetup, RegistrationFailureNamesTheResourceAndItsAncestors) {
    TestApplication application;
    // The control has an "href" but no "type". The device itself can be created; the fault shows
    // when its registration document is updated.
    Node* node = vantrel_test::createNode(application, {configWith(R"(["badctl"])")});
    LogCapture log(vantrel::logger::error);
    EXPECT_FALSE(nmos_node_finish_config(node));
    EXPECT_TRUE(log.contains("Control does not have type ")) << log.text();
    // Exactly one report is expected, so an error passed up through several callers must not be
    // logged again for the same resource.
    EXPECT_EQ(1u, log.occurrences("Error updating registration for resource: badctl\n")) << log.text();
    EXPECT_FALSE(log.contains("Error initializing node from config"));
    nmos_node_destroy(node);
}

TEST(NodeSetup, ParentsAreCreatedFirstAndLaterNamesSkipped) {
    TestApplication application;
    // "src" comes first and pulls in its parent "dev". When the list then reaches "dev", it
    // already exists and is skipped, which leaves one device rather than two.
    Node* node = vantrel_test::createNode(application, {configWith(R"(["src", "dev"])")});
    ASSERT_TRUE(nmos_node_finish_config(node));
    ASSERT_EQ(1u, node->devices().size());
    ASSERT_EQ(1u, node->sources().size());
    EXPECT_EQ("dev", node->devices()[0]->name);
    // Compares pointers: the source must hang under the very device in the node's list, not under
    // a second one of the same name.
    EXPECT_EQ(node->devices()[0], node->sources()[0]->parent);
    EXPECT_EQ(node->getResourceWithName("src"), node->sources()[0]);
    nmos_node_destroy(node);
}

TEST(NodeSetup, RemovedResourcesLeaveTheListsAndTheNameMap) {
    std::string config =
        R"({"node": {"node_type": "t", "node_port": 8080, "node_type_resources": {"t": ["d1", "d2", "d3"]},
        "resources": {"d1": {"type": "device"}, "d2": {"type": "device"}, "d3": {"type": "device"}}}})";
    TestApplication application;
    Node* node = vantrel_test::createNode(application, {config});
    ASSERT_TRUE(nmos_node_finish_config(node));
    // Both pointers are taken before any removal, because removing an entry shifts the positions
    // of those behind it.
    Device* first = node->devices()[0];
    Device* last = node->devices()[2];
    node->removeResource(last);
    ASSERT_EQ(2u, node->devices().size());
    EXPECT_EQ("d1", node->devices()[0]->name);
    // The id is read from the device after its removal, so this relies on removeResource taking it
    // out of the lists without deleting it.
    EXPECT_EQ(nullptr, node->getDeviceWithId(last->id));
    EXPECT_EQ(nullptr, node->getResourceWithName("d3"));
    // Removing the front entry moves "d2" from position 1 to 0, so the remaining devices keep
    // their order.
    node->removeResource(first);
    ASSERT_EQ(1u, node->devices().size());
    EXPECT_EQ("d2", node->devices()[0]->name);
    node->removeResource(node);  // ignored
    nmos_node_destroy(node);
}

// The host makes more resources after the set-up: one whose parent is still
// to be made from the configuration, and a second resource of a name already
// used, which shares that name's id. Lookups by id give the first filed, then
// the next in list order once the first is removed.
TEST(NodeSetup, HostMadeResourcesAreFiledAndFoundInListOrder) {
    std::string config = R"({"node": {"node_type": "t", "node_port": 8080, "node_type_resources": {"t": ["d1"]},
        "resources": {"d1": {"type": "device"}, "d2": {"type": "device"},
                      "s1": {"type": "source", "parent": "d2", "format": "urn:x-nmos:format:video"}}}})";
    TestApplication application;
    Node* node = vantrel_test::createNode(application, {config});
    ASSERT_TRUE(nmos_node_finish_config(node));
    // The full configuration still holds "d2" and "s1", which the type's list leaves out and the
    // set-up therefore did not make.
    const cJSON* resources = vantrel::nmos::vtl_json_get(node->fullConfig(), {"node", "resources"});

    // The parent "d2" does not exist yet, so this one call has to make and file both the device
    // and the source.
    Resource* source = node->createResourceFromConfig("s1", cJSON_GetObjectItemCaseSensitive(resources, "s1"));
    ASSERT_NE(nullptr, source);
    ASSERT_NE(nullptr, node->getResourceWithName("d2"));
    EXPECT_EQ(node->getResourceWithName("d2"), source->parent);
    EXPECT_EQ(source, node->getSourceWithId(source->id));

    Device* first = node->devices()[0];
    Resource* again = node->createResourceFromConfig("d1", cJSON_GetObjectItemCaseSensitive(resources, "d1"));
    ASSERT_NE(nullptr, again);
    // The rest depends on two devices sharing one id, so the test ends here if they don't.
    ASSERT_EQ(first->id, again->id);
    EXPECT_EQ(first, node->getDeviceWithId(first->id));
    node->removeResource(first);
    // With the first holder gone, the same id must lead to the second one instead of to nothing.
    EXPECT_EQ(again, node->getDeviceWithId(first->id));
    node->removeResource(again);
    EXPECT_EQ(nullptr, node->getDeviceWithId(first->id));
    // Removing both holders of the "d1" id must leave the entry of "d2" in the id lookup.
    EXPECT_NE(nullptr, node->getDeviceWithId(node->getResourceWithName("d2")->id));
    nmos_node_destroy(node);
}

TEST(NodeSetup, ConstraintsLoseTheirSecondSetWithoutARedundantInterface) {
    // Number of constraint sets configured and number left after the set-up. Two become one, while
    // three or one stay as they are: a list of exactly two is the one that loses its second set.
    struct Case {
        int items;
        size_t kept;
    } cases[] = {{2, 1}, {3, 3}, {1, 1}};
    for (const Case& c : cases) {
        // Starts with one empty set, so the loop adds the other items - 1; for 3 the text is "{},
        // {}, {}".
        std::string items = "{}";
        for (int i = 1; i < c.items; ++i) items += ", {}";
        TestApplication application;
        Node* node = vantrel_test::createNode(application, {nodeConfig("\"sender_constraints\": [" + items + "]")});
        ASSERT_TRUE(nmos_node_finish_config(node));
        ASSERT_NE(nullptr, node->senderConstraints);
        EXPECT_EQ(c.kept, static_cast<size_t>(cJSON_GetArraySize(node->senderConstraints))) << c.items;
        // The set is dropped from the full configuration too, so both views must give the same
        // count.
        const cJSON* configured = vtl_json_get(node->fullConfig(), {"node", "sender_constraints"});
        EXPECT_EQ(c.kept, static_cast<size_t>(cJSON_GetArraySize(configured))) << c.items;
        // No receiver constraints are configured, and that must show as null, not as an empty
        // array.
        EXPECT_EQ(nullptr, node->receiverConstraints);
        nmos_node_destroy(node);
    }
}

TEST(NodeSetup, SecureWithoutCaCertWarnsAndGoesOn) {
    TestApplication application;
    // Turns on security without giving any certificate, so both warnings below are due.
    Node* node = vantrel_test::createNode(application, {nodeConfig(R"("secure": true, "est_enabled": true)")});
    LogCapture log(vantrel::logger::warning);
    ASSERT_TRUE(nmos_node_finish_config(node));
    EXPECT_TRUE(log.contains("ca_cert not specified in security.json\n"));
    EXPECT_TRUE(log.contains("TLS client certificate or client private key not specified in security.json\n"));
    // Missing certificates are no reason to go without an HTTP client.
    EXPECT_NE(nullptr, node->httpClient());
    nmos_node_destroy(node);
}

TEST(NodeSetup, HardwareInterfaceIsHandedToTheHostWhole) {
    TestApplication application;
    Node* node = vantrel_test::createNode(
        application, {nodeConfig("", R"("hw-interface": {"query_transport_params_on_startup": true, "x": [1]})")});
    ASSERT_TRUE(nmos_node_finish_config(node));
    // The host gets the object complete, including "x", which has no meaning to this test beyond
    // being passed on. The comparison is on compact text, so spacing in the configuration does not
    // matter.
    EXPECT_EQ(R"({"query_transport_params_on_startup":true,"x":[1]})", application.system->lastHardwareInterface());
    EXPECT_TRUE(node->queryTransportParams());
    // This setting is absent from the object and must stay off, even though its neighbour is
    // turned on.
    EXPECT_FALSE(node->querySenderAVParams());
    nmos_node_destroy(node);
}

TEST(NodeSetup, InterfaceWithoutEntryHasNoAddress) {
    TestApplication application;
    // The second interface has "-" for an address and no MAC address, and must still be listed,
    // with an empty address.
    application.interfaces = {{"eth0", "10.1.1.1", "AA-BB-CC-DD-EE-FF"}, {"eth1", "-", ""}};
    Node* node = vantrel_test::createNode(application, {nodeConfig()});
    ASSERT_TRUE(nmos_node_finish_config(node));
    ASSERT_EQ(2u, node->interfaces.size());
    EXPECT_EQ("", node->interfaces[1].ip);
    // The empty address is filed like any other, so code that searches interfaceIps has to expect
    // an "" entry.
    EXPECT_EQ(1u, node->interfaceIps.count(""));
    // Primary and redundant go by position: the first interface and the second. The redundant one
    // keeps its name "eth1" even though its address is empty.
    EXPECT_EQ("10.1.1.1", node->primaryIp());
    EXPECT_EQ("", node->redundantIp());
    EXPECT_EQ("eth1", node->redundantInterface());
    EXPECT_EQ("10.1.1.1", node->findIpByName("eth0"));
    // Names are matched with regard to case, and an unknown or null name gives "" rather than
    // failing.
    EXPECT_EQ("", node->findIpByName("ETH0"));
    EXPECT_EQ("", node->findIpByName(nullptr));
    nmos_node_destroy(node);
}

TEST(NodeSetup, DeterministicUuidsComeFromThePrimaryInterfaceMac) {
    TestApplication application;
    Node* node = vantrel_test::createNode(application, {nodeConfig(R"("use_deterministic_uuids": true)")});
    ASSERT_TRUE(nmos_node_finish_config(node));
    // "lo" has the all-zero MAC address; the UUID ends with it.
    EXPECT_EQ("a000-000000000000", node->id.substr(19)) << node->id;
    // In the text form of a UUID, groups of 8, 4, 4, 4 and 12 digits are joined by dashes.
    // Position 14 (8+1+4+1) is the version digit, 1 for the kind that carries a MAC address, and
    // position 19 starts the fourth group, compared above together with the address.
    EXPECT_EQ('1', node->id[14]) << node->id;
    nmos_node_destroy(node);
}

}  // namespace
