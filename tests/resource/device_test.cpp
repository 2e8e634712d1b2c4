// The device's registration: its IS-05 controls and their hrefs on one or two
// control interfaces (plain or secure), re-versioning only when an href
// changes, and its lists of senders and receivers.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "device/device.h"
#include "node/node.h"
#include "support/isolation.h"
#include "support/json_text.h"
#include "support/log_capture.h"
#include "support/schema_check.h"
#include "support/test_node.h"
#include "vtl_json/vtl_json.h"

using namespace vantrel::nmos;
using vantrel_test::TestApplication;
using vantrel_test::TestInterface;

namespace {

// Both addresses, here and in kRedundant, come from ranges reserved for documentation, so no
// expected href names a real host.
const TestInterface kPrimary{"eth0", "192.0.2.10", "00-00-00-00-00-01"};
const TestInterface kRedundant{"eth1", "198.51.100.20", "00-00-00-00-00-02"};
// Differs from kRedundant in the empty address alone, so a case that swaps the two shows what the
// address decides.
const TestInterface kRedundantWithoutAddress{"eth1", "", "00-00-00-00-00-02"};

// Holds one node built from a config whose single resource is the device "dev". The node is owned
// here and destroyed with the struct; device is borrowed from it and must not outlive it.
struct Built {
    // nodeMembers is spliced in front of "resources" as raw text, so it must be empty or end with
    // a comma, as the secure cases do. controls is a whole JSON array, brackets included.
    explicit Built(const std::vector<TestInterface>& interfaces, int controlInterfaceCount,
                   const std::string& nodeMembers, const std::string& controls) {
        application.interfaces = interfaces;
        application.controlInterfaceCount = controlInterfaceCount;
        node = vantrel_test::createNode(
            application,
            {R"({"node": {"node_type": "t", "node_port": 8080, "node_type_resources": {"t": ["dev"]}, )" + nodeMembers +
             R"("resources": {"dev": {"type": "device", "data": {"type": "urn:x-nmos:device:pipeline"},
                 "controls": )" +
             controls + "}}}}"});
        // The result is stored and not asserted, because GoogleTest's ASSERT macros return from
        // the function and cannot be used in a constructor. The tests check finished before they
        // touch device.
        finished = nmos_node_finish_config(node);
        // Null when "dev" is missing or is not a Device.
        device = dynamic_cast<Device*>(node->getResourceWithName("dev"));
    }
    // A destructor's body runs before the members are destroyed, so application still exists while
    // the node is taken down.
    ~Built() { nmos_node_destroy(node); }

    // The controls as "type href" lines, in order.
    std::vector<std::string> controls() {
        std::vector<std::string> lines;
        const cJSON* control = nullptr;
        // The macro runs zero times on a null array, so a device without "controls" gives an empty
        // list.
        cJSON_ArrayForEach(control, cJSON_GetObjectItemCaseSensitive(device->data(), "controls")) {
            // The fallbacks keep an incomplete control visible: one with the href "x" and no type
            // reads "? x".
            lines.push_back(std::string(vtl_json_get_str(control, "type", "?")) + " " +
                            vtl_json_get_str(control, "href", "(none)"));
        }
        return lines;
    }

    TestApplication application;
    Node* node = nullptr;
    Device* device = nullptr;
    bool finished = false;
};

// controlInterfaceCount is kept apart from interfaces.size() so that a row can list an interface
// that is not counted, as two_listed_count_one does.
struct ControlsCase {
    const char* name;
    std::vector<TestInterface> interfaces;
    int controlInterfaceCount;
    const char* nodeMembers;
    std::vector<std::string> controls;
};

const std::string kSrCtrl = "urn:x-nmos:control:sr-ctrl/";

// The expected lines run by version first and by interface within it. An interface without an
// address, or one past the count, adds no control. In secure mode the href carries the host name
// in place of the address, so two interfaces give the same line twice, and both copies are
// expected.
std::vector<ControlsCase> controlsCases() {
    return {
        {"one_interface",
         {kPrimary},
         1,
         "",
         {kSrCtrl + "v1.0 http://192.0.2.10:8080/x-nmos/connection/v1.0/",
          kSrCtrl + "v1.1 http://192.0.2.10:8080/x-nmos/connection/v1.1/"}},
        {"two_interfaces",
         {kPrimary, kRedundant},
         2,
         "",
         {kSrCtrl + "v1.0 http://192.0.2.10:8080/x-nmos/connection/v1.0/",
          kSrCtrl + "v1.0 http://198.51.100.20:8080/x-nmos/connection/v1.0/",
          kSrCtrl + "v1.1 http://192.0.2.10:8080/x-nmos/connection/v1.1/",
          kSrCtrl + "v1.1 http://198.51.100.20:8080/x-nmos/connection/v1.1/"}},
        {"redundant_without_address",
         {kPrimary, kRedundantWithoutAddress},
         2,
         "",
         {kSrCtrl + "v1.0 http://192.0.2.10:8080/x-nmos/connection/v1.0/",
          kSrCtrl + "v1.1 http://192.0.2.10:8080/x-nmos/connection/v1.1/"}},
        {"two_listed_count_one",
         {kPrimary, kRedundant},
         1,
         "",
         {kSrCtrl + "v1.0 http://192.0.2.10:8080/x-nmos/connection/v1.0/",
          kSrCtrl + "v1.1 http://192.0.2.10:8080/x-nmos/connection/v1.1/"}},
        {"secure_two_interfaces",
         {kPrimary, kRedundant},
         2,
         R"("secure": true, "host_name": "node-a", )",
         {kSrCtrl + "v1.0 https://node-a:8080/x-nmos/connection/v1.0/",
          kSrCtrl + "v1.0 https://node-a:8080/x-nmos/connection/v1.0/",
          kSrCtrl + "v1.1 https://node-a:8080/x-nmos/connection/v1.1/",
          kSrCtrl + "v1.1 https://node-a:8080/x-nmos/connection/v1.1/"}},
        {"secure_one_interface",
         {kPrimary},
         1,
         R"("secure": true, "host_name": "node-a", )",
         {kSrCtrl + "v1.0 https://node-a:8080/x-nmos/connection/v1.0/",
          kSrCtrl + "v1.1 https://node-a:8080/x-nmos/connection/v1.1/"}},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ControlsCase. Without it a failure prints the raw bytes of the row.
void PrintTo(const ControlsCase& c, std::ostream* os) { *os << c.name; }

class DeviceControls : public ::testing::TestWithParam<ControlsCase> {};

TEST_P(DeviceControls, ConnectionControlsPerVersionAndInterface) {
    VANTREL_REQUIRE_SCHEMAS();
    const ControlsCase& c = GetParam();
    // A control of another kind adds nothing.
    Built built(c.interfaces, c.controlInterfaceCount, c.nodeMembers,
                R"([{"type": "connection_manager"}, {"type": "urn:x-nmos:control:cm-ctrl/v1.0"}])");
    ASSERT_TRUE(built.finished);
    // Comparing vectors checks order and duplicates too: one configured "connection_manager" must
    // become exactly two controls on one interface and four on two.
    EXPECT_EQ(c.controls, built.controls());

    cJSON* data = built.device->data();
    EXPECT_STREQ(built.node->id.c_str(), vtl_json_get_str(data, "node_id", ""));
    EXPECT_STREQ("urn:x-nmos:device:pipeline", vtl_json_get_str(data, "type", ""));
    // The lists have to be present and empty, since a missing member would compare as an empty
    // text.
    EXPECT_EQ("[]", vantrel_test::compact(cJSON_GetObjectItemCaseSensitive(data, "senders")));
    EXPECT_EQ("[]", vantrel_test::compact(cJSON_GetObjectItemCaseSensitive(data, "receivers")));
    for (const char* version : {"v1.2", "v1.3"}) {
        std::string schema = std::string("is-04/") + version + "/device.json";
        EXPECT_EQ("", vantrel_test::schemaErrors(vantrel_test::compact(data), schema)) << vantrel_test::compact(data);
    }
}

// The case names become part of the test names, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Device, DeviceControls, ::testing::ValuesIn(controlsCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Device, HrefsAreRewrittenAndReversionedOnlyWhenTheyChange) {
    Built built({kPrimary, kRedundant}, 2, "", R"([{"type": "connection_manager"}])");
    ASSERT_TRUE(built.finished);
    const std::string first = built.device->version();
    // Lets the clock move on, so that an unwanted new version would differ from the first and
    // equal texts prove that none was written.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    built.device->updateConnectionUrls();
    EXPECT_EQ(first, built.device->version()) << "no href changed";

    // Changing the port directly makes every href stale without touching the controls; the next
    // update has to notice it by comparing hrefs.
    built.node->port = 9090;
    built.device->updateConnectionUrls();
    const std::string second = built.device->version();
    EXPECT_NE(first, second);
    // Still four lines, so the hrefs were rewritten in place and no control was added. The extra
    // parentheses keep the commas of the braced list from splitting the macro's arguments.
    EXPECT_EQ((std::vector<std::string>{kSrCtrl + "v1.0 http://192.0.2.10:9090/x-nmos/connection/v1.0/",
                                        kSrCtrl + "v1.0 http://198.51.100.20:9090/x-nmos/connection/v1.0/",
                                        kSrCtrl + "v1.1 http://192.0.2.10:9090/x-nmos/connection/v1.1/",
                                        kSrCtrl + "v1.1 http://198.51.100.20:9090/x-nmos/connection/v1.1/"}),
              built.controls());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    built.device->updateConnectionUrls();
    EXPECT_EQ(second, built.device->version());
}

TEST(Device, ControlsOfUnsupportedVersionsOrWithoutTypeKeepWhatTheyHave) {
    Built built({kPrimary}, 1, "", R"([{"type": "connection_manager"}])");
    ASSERT_TRUE(built.finished);
    cJSON* controls = cJSON_GetObjectItemCaseSensitive(built.device->data(), "controls");
    cJSON* old = cJSON_CreateObject();
    cJSON_AddStringToObject(old, "type", (kSrCtrl + "v2.0").c_str());
    cJSON_AddStringToObject(old, "href", "kept");
    // The array takes ownership of the object, so the test must not delete it. The same holds for
    // the untyped control below.
    cJSON_AddItemToArray(controls, old);
    cJSON* untyped = cJSON_CreateObject();
    cJSON_AddStringToObject(untyped, "href", "kept too");
    cJSON_AddItemToArray(controls, untyped);
    // With a new port the two supported controls must change, which shows that the update did run
    // past the entries it leaves alone.
    built.node->port = 9090;
    built.device->updateConnectionUrls();
    EXPECT_EQ((std::vector<std::string>{kSrCtrl + "v1.0 http://192.0.2.10:9090/x-nmos/connection/v1.0/",
                                        kSrCtrl + "v1.1 http://192.0.2.10:9090/x-nmos/connection/v1.1/",
                                        kSrCtrl + "v2.0 kept", "? kept too"}),
              built.controls());
}

}  // namespace
