// Clock names of sources and PTP clocks of the node as the host reports PTP
// lock changes, with their error lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "node/node.h"
#include "source/source.h"
#include "support/isolation.h"
#include "support/json_text.h"
#include "support/log_capture.h"
#include "support/test_node.h"
#include "vtl_json/vtl_json.h"

using namespace vantrel::nmos;
using vantrel_test::LogCapture;
using vantrel_test::TestApplication;

namespace {

// A node with the clocks `clocks` (a JSON array) and one source "src".
struct ClockNode {
    // clocks is spliced in as raw text and must be a complete JSON array. Just "src" is listed for
    // the node type; "dev" is there because a source names its parent device.
    explicit ClockNode(const std::string& clocks) {
        node = vantrel_test::createNode(
            application, {R"({"node": {"node_type": "t", "node_port": 8080, "node_type_resources": {"t": ["src"]},
                           "clocks": )" +
                          clocks + R"(, "resources": {"dev": {"type": "device"},
                           "src": {"type": "source", "parent": "dev", "format": "urn:x-nmos:format:video"}}}})"});
        finished = nmos_node_finish_config(node);
        // Null when "src" is missing or is not a Source; the tests assert finished before they use
        // it.
        source = dynamic_cast<Source*>(node->getResourceWithName("src"));
    }
    // Runs while application still exists, since members are destroyed after the destructor's
    // body. source belongs to the node and ends with it.
    ~ClockNode() { nmos_node_destroy(node); }

    // Gives the name as JSON text with its quotes, or an empty text when the member is missing, so
    // a before and after comparison works in both states.
    std::string clockName() {
        return vantrel_test::compact(cJSON_GetObjectItemCaseSensitive(source->data(), "clock_name"));
    }

    TestApplication application;
    Node* node = nullptr;
    Source* source = nullptr;
    bool finished = false;
};

// Two versions stamped with a pause between them differ, so a test can tell a new version from an
// untouched one.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

// Two clocks of each kind show that the last match wins: locked picks "ptp1" over "ptp0", and
// unlocked picks "int1" over "int0". Going back to locked shows that the choice depends on the
// state alone and not on the name held before.
TEST(SourceClock, TheLastClockOfTheLockStateIsNamed) {
    ClockNode built(R"([{"name": "int0", "ref_type": "internal"}, {"name": "ptp0", "ref_type": "ptp"},
                        {"name": "int1", "ref_type": "internal"}, {"name": "ptp1", "ref_type": "ptp"}])");
    ASSERT_TRUE(built.finished);
    struct Step {
        bool locked;
        const char* named;
    } steps[] = {{true, "\"ptp1\""}, {false, "\"int1\""}, {true, "\"ptp1\""}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.locked);
        const std::string before = built.source->version();
        pause();
        built.source->updateClockResource(step.locked);
        EXPECT_EQ(step.named, built.clockName());
        EXPECT_NE(before, built.source->version()) << "re-versioned also when the name stays";
    }
}

// There is no fallback to the other kind: a locked node with just "int0" keeps the name it had and
// is not re-versioned.
TEST(SourceClock, NoClockOfTheLockStateLogsAndChangesNothing) {
    struct Case {
        const char* clocks;
        bool locked;
    } cases[] = {{R"([{"name": "int0", "ref_type": "internal"}])", true},
                 {R"([{"name": "ptp0", "ref_type": "ptp"}])", false},
                 {"[]", true},
                 // A clock without a name names nothing.
                 {R"([{"ref_type": "ptp"}])", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clocks);
        ClockNode built(c.clocks);
        ASSERT_TRUE(built.finished);
        const std::string before = built.source->version();
        const std::string name = built.clockName();
        pause();
        // Opened after the setup, so that the comparison with the whole log covers the update
        // alone.
        LogCapture log(vantrel::logger::error);
        built.source->updateClockResource(c.locked);
        EXPECT_EQ("Unable to update source registration JSON with PTP clock name\n", log.text());
        EXPECT_EQ(before, built.source->version());
        EXPECT_EQ(name, built.clockName());
    }
}

TEST(NodeClock, AClocksArrayItCannotReadIsLoggedAndNotReversioned) {
    // A fresh copy of the templates, because node.json is changed below and must start from the
    // stock file.
    ASSERT_EQ(
        0,
        std::system(("cp -r '" VANTREL_SOURCE_DIR "/config/json/.' " + std::string(vantrel_test::kConfigDir)).c_str()));
    vantrel_test::Json document(
        vtl_json_create_from_file((std::string(vantrel_test::kConfigDir) + "node.json").c_str()));
    ASSERT_TRUE(document);
    cJSON* clocks = vtl_json_get(document.get(), {"data", "clocks"});
    ASSERT_TRUE(cJSON_IsArray(clocks));
    // The unreadable entry goes in through the template, and the config still supplies a valid
    // array. The document takes ownership of the new item.
    cJSON_AddItemToArray(clocks, cJSON_CreateString("not a clock"));
    // Has to be written before ClockNode creates the node, which picks the entry up from this
    // file.
    ASSERT_EQ(0, vtl_json_write_to_file(document.get(), (std::string(vantrel_test::kConfigDir) + "node.json").c_str()));

    ClockNode built(R"([{"name": "ptp0", "ref_type": "ptp"}])");
    ASSERT_TRUE(built.finished);
    const std::string before = built.node->version();
    // The whole array is saved, so the last check also catches an update that changed some clocks
    // before it met the unreadable one.
    const std::string clocksBefore =
        vantrel_test::compact(cJSON_GetObjectItemCaseSensitive(built.node->data(), "clocks"));
    pause();
    LogCapture log(vantrel::logger::error);
    built.node->updateClockResource("AA-BB-CC-DD-EE-FF-00-11", true);
    EXPECT_EQ("Error parsing 'clocks' array from node registration resource.\n", log.text());
    EXPECT_EQ(before, built.node->version());
    EXPECT_EQ(clocksBefore, vantrel_test::compact(cJSON_GetObjectItemCaseSensitive(built.node->data(), "clocks")));
}

}  // namespace
