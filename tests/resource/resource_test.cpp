// The resource base: interface bindings, labels, tags, the seconds of the
// version and default RTP payloads, with their error lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "device/device.h"
#include "node/node.h"
#include "support/isolation.h"
#include "support/json_text.h"
#include "support/log_capture.h"
#include "support/test_node.h"
#include "vtl_json/vtl_json.h"

using namespace vantrel::nmos;
using vantrel_test::LogCapture;
using vantrel_test::TestApplication;
using vantrel_test::TestInterface;

namespace {

// File names are appended without a separator, so the directory has to end in a slash.
const std::string kTemplates = std::string(vantrel_test::kConfigDir);

// A node whose one device "dev" has `deviceMembers` (JSON members without
// braces), on the interfaces eth0 and eth1 (with addresses) and eth2 (none).
struct DeviceNode {
    // deviceMembers is joined with a comma added here when it is not empty, so callers pass it
    // without a leading or trailing one. A non-empty deviceTemplate replaces the device's stock
    // template.
    explicit DeviceNode(const std::string& deviceMembers, const std::string& deviceTemplate = "") {
        // Copying the stock templates for each node also overwrites a device.json that an earlier
        // test left behind. The copy must come before the custom template is written, or it would
        // undo it.
        EXPECT_EQ(0, std::system(("cp -r '" VANTREL_SOURCE_DIR "/config/json/.' " + kTemplates).c_str()));
        if (!deviceTemplate.empty()) vantrel_test::writeFile(kTemplates + "device.json", deviceTemplate);
        application.interfaces = {{"eth0", "192.0.2.10", "00-00-00-00-00-01"},
                                  {"eth1", "198.51.100.20", "00-00-00-00-00-02"},
                                  {"eth2", "", "00-00-00-00-00-03"}};
        node = vantrel_test::createNode(
            application, {R"({"node": {"node_type": "t", "node_port": 8080, "node_type_resources": {"t": ["dev"]},
                            "resources": {"dev": {"type": "device")" +
                          (deviceMembers.empty() ? "" : ", " + deviceMembers) + "}}}}"});
        // May fail on purpose: with a template that has no "data" the result is false, and the
        // device can still be looked up below.
        finished = nmos_node_finish_config(node);
        device = node->getResourceWithName("dev");
    }
    ~DeviceNode() { nmos_node_destroy(node); }

    // Returns JSON text, so a string value keeps its quotes ("\"first\"") and a missing member
    // reads as an empty text.
    std::string member(const char* key) {
        return vantrel_test::compact(cJSON_GetObjectItemCaseSensitive(device->data(), key));
    }

    TestApplication application;
    Node* node = nullptr;
    Resource* device = nullptr;
    bool finished = false;
};

// The device template with an "interface_bindings" member, as IS-04 senders
// and receivers carry it.
const char kBindingTemplate[] = R"({"type": "device", "data": {"id": "", "version": "", "label": "d",
    "description": "d", "tags": {}, "type": "urn:x-nmos:device:generic", "node_id": "", "senders": [],
    "receivers": [], "controls": [], "interface_bindings": ["stale"]}})";

// A null configured leaves the member out of the config, which is not the same input as an empty
// array.
struct BindingCase {
    const char* name;
    const char* configured;  // the "interface_bindings" member, or null
    const char* bound;
};

// The array's order is kept, and names that are unknown, not text or without an address are
// dropped: ["eth9",5,"eth1"] binds ["eth1"]. Every interface with an address is bound when the
// member is absent, empty or no array, but not when all of its names were dropped: ["eth2"] gives
// []. The template's "stale" entry must be gone in all rows.
const BindingCase kBindings[] = {
    {"not_configured", nullptr, R"(["eth0","eth1"])"},
    {"empty", "[]", R"(["eth0","eth1"])"},
    {"names_in_their_order", R"(["eth1","eth0"])", R"(["eth1","eth0"])"},
    {"interface_without_address", R"(["eth2"])", "[]"},
    {"unknown_and_non_text_entries", R"(["eth9",5,"eth1"])", R"(["eth1"])"},
    // An object whose member values name interfaces is not a list of names.
    {"object", R"({"first":"eth1"})", R"(["eth0","eth1"])"},
    {"text", R"("eth1")", R"(["eth0","eth1"])"},
};

void PrintTo(const BindingCase& c, std::ostream* os) { *os << c.name; }

class InterfaceBindings : public ::testing::TestWithParam<BindingCase> {};

TEST_P(InterfaceBindings, BindTheNamedInterfacesThatHaveAnAddress) {
    const BindingCase& c = GetParam();
    // Started before the node is built, because the warning is logged during its setup.
    LogCapture log(vantrel::logger::warning);
    // A null configured passes an empty text, for which the constructor adds no comma.
    DeviceNode built(c.configured ? std::string(R"("interface_bindings": )") + c.configured : "", kBindingTemplate);
    ASSERT_TRUE(built.finished) << log.text();
    EXPECT_EQ(c.bound, built.member("interface_bindings"));
    // The first character tells an array from an object or a text. The comparison below then works
    // both ways: the warning must appear for {"first":"eth1"} and must be absent for [].
    bool notAnArray = c.configured && c.configured[0] != '[';
    EXPECT_EQ(notAnArray, log.contains("Resource dev: \"interface_bindings\" is not an array; every interface "
                                       "with an address is bound\n"))
        << log.text();
}

INSTANTIATE_TEST_SUITE_P(Resource, InterfaceBindings, ::testing::ValuesIn(kBindings),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs on the stock device template, which has no such member: a configured binding fills a member
// that the template offers and does not create one.
TEST(ResourceBase, TemplateWithoutBindingsGetsNone) {
    DeviceNode built(R"("interface_bindings": ["eth0"])");
    ASSERT_TRUE(built.finished);
    EXPECT_EQ("", built.member("interface_bindings"));
}

TEST(ResourceBase, SetLabelChangesOnlyTheLabel) {
    DeviceNode built(R"("label": "first")");
    ASSERT_TRUE(built.finished);
    const std::string version = built.device->version();
    // Makes a version written by setLabel differ from the one saved above, so that the last check
    // can tell.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // An empty label is refused and the old one stays.
    EXPECT_FALSE(built.device->setLabel(""));
    EXPECT_EQ("\"first\"", built.member("label"));
    EXPECT_TRUE(built.device->setLabel("second"));
    EXPECT_EQ("\"second\"", built.member("label"));
    // The config sets just "label", yet the description reads "first" as well; it was filled
    // during setup and does not follow a later setLabel.
    EXPECT_EQ("\"first\"", built.member("description"));
    EXPECT_EQ(version, built.device->version()) << "the caller re-versions";
}

// The list of a tag is replaced as a whole and in place, so "area" stays second and loses "old".
// An unknown tag is appended, and an empty list is stored as [] and does not remove the tag.
TEST(ResourceBase, UpdateTagsReplacesOneTag) {
    DeviceNode built(R"("tags": {"kept": ["k"], "area": ["old"]})");
    ASSERT_TRUE(built.finished);
    LogCapture log;
    EXPECT_TRUE(built.device->updateTags("area", {"studio 1", "rack 2"}));
    EXPECT_TRUE(built.device->updateTags("new", {}));
    EXPECT_EQ(R"({"kept":["k"],"area":["studio 1","rack 2"],"new":[]})", built.member("tags"));
    EXPECT_TRUE(log.contains(" | paramName is area\n")) << log.text();
}

// A device template whose "data" lacks `missing`.
std::string templateWithout(const char* missing) {
    vantrel_test::Json document = vantrel_test::parse(kBindingTemplate);
    // "data" sits at the root of the document while the other members are inside it, so the two
    // need different parents for the deletion.
    if (std::string(missing) == "data")
        cJSON_DeleteItemFromObjectCaseSensitive(document.get(), "data");
    else
        cJSON_DeleteItemFromObjectCaseSensitive(cJSON_GetObjectItemCaseSensitive(document.get(), "data"), missing);
    return vantrel_test::compact(document.get());
}

TEST(ResourceBase, UpdatesOfADocumentWithoutTheirMemberFailWithTheirLines) {
    {
        // A device without "tags" still finishes its setup; the missing member matters first when
        // a tag is updated.
        DeviceNode built("", templateWithout("tags"));
        ASSERT_TRUE(built.finished);
        LogCapture log(vantrel::logger::error);
        EXPECT_FALSE(built.device->updateTags("area", {"x"}));
        EXPECT_TRUE(log.contains("Resource does not have tags object\n")) << log.text();
    }
    {
        // The missing "data" is reported while the node is being set up, so this capture has to
        // exist before the node does.
        LogCapture setup(vantrel::logger::error);
        DeviceNode built("", templateWithout("data"));
        EXPECT_FALSE(built.finished);
        EXPECT_TRUE(setup.contains("Resource does not have data object\n")) << setup.text();
        // The device object exists although the setup failed, which is why its setters must cope
        // with absent data. Asserted, since the calls below would dereference null.
        ASSERT_NE(nullptr, built.device);
        LogCapture log(vantrel::logger::error);
        EXPECT_FALSE(built.device->setLabel("label"));
        EXPECT_TRUE(log.contains("Resource dev does not have data object\n")) << log.text();
        EXPECT_FALSE(built.device->updateTags("area", {"x"}));
        // Null stands for a device without data. When there is data but no usable version the
        // result is an empty text instead, as the next test shows.
        EXPECT_EQ(nullptr, built.device->versionSeconds());
    }
}

TEST(ResourceBase, VersionSecondsIsTheTextBeforeTheColon) {
    DeviceNode built("");
    ASSERT_TRUE(built.finished);
    const std::string version = built.device->version();
    ASSERT_NE(std::string::npos, version.find(':')) << version;
    EXPECT_STREQ(version.substr(0, version.find(':')).c_str(), built.device->versionSeconds());
    // Text without a colon is returned whole, ":5" has nothing before its colon, and a number or a
    // missing version reads as empty. The removal comes last, after the rows that replace the
    // member.
    struct Case {
        cJSON* value;  // the new "version", or null to remove it
        const char* seconds;
    } cases[] = {{cJSON_CreateString("1700000000"), "1700000000"},
                 {cJSON_CreateString(":5"), ""},
                 {cJSON_CreateNumber(12), ""},
                 {nullptr, ""}};
    for (const Case& c : cases) {
        if (c.value)
            vtl_json_add_or_replace(built.device->data(), "version", c.value);
        else
            cJSON_DeleteItemFromObjectCaseSensitive(built.device->data(), "version");
        // EXPECT_STREQ tells an empty text from null, so a null result would fail here.
        EXPECT_STREQ(c.seconds, built.device->versionSeconds());
    }
}

TEST(ResourceBase, DefaultRtpPayloadsByMediaType) {
    EXPECT_EQ(96, Resource::mediaTypeToDefaultRtpPayload(Resource::MediaType::Video));
    EXPECT_EQ(97, Resource::mediaTypeToDefaultRtpPayload(Resource::MediaType::Audio));
    EXPECT_EQ(100, Resource::mediaTypeToDefaultRtpPayload(Resource::MediaType::Data));
    // Started after the valid lookups, and compared as a whole below, so the unknown type must log
    // exactly this one line. It still returns 96, the same payload as Video.
    LogCapture log(vantrel::logger::error);
    EXPECT_EQ(96, Resource::mediaTypeToDefaultRtpPayload(static_cast<Resource::MediaType>(0)));
    EXPECT_EQ("No default RTP payload for unknown media type\n", log.text());
}

}  // namespace
