// Applying and merging configuration texts and files.
#include <gtest/gtest.h>

#include "node/node.h"
#include "support/isolation.h"
#include "support/log_capture.h"
#include "support/json_text.h"
#include "support/test_node.h"
#include "vtl_json/vtl_json.h"

using namespace vantrel::nmos;
using vantrel_test::kConfigDir;
using vantrel_test::LogCapture;
using vantrel_test::TestApplication;
using vantrel_test::writeFile;

namespace {

// Applies configuration texts and files to a newly created node and compares the merged JSON that
// fullConfig() returns, or the log, with what is expected. SetUp creates the node with the
// fixture's application and TearDown destroys it, so a test starts with no configuration, and the
// order of the apply calls inside it decides the result. Tests with files write them below
// kConfigDir first, since "patch_configs" names are looked up there during the apply call itself.
class NodeConfig : public ::testing::Test {
protected:
    void SetUp() override { node = nmos_node_create(&application); }
    void TearDown() override { nmos_node_destroy(node); }

    const cJSON* nodeMember(const char* key) {
        return cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(node->fullConfig(), "node"), key);
    }
    std::string printed() { return vantrel_test::compact(node->fullConfig()); }

    TestApplication application;
    Node* node = nullptr;
};

TEST_F(NodeConfig, LaterDocumentsMergeIntoEarlierOnes) {
    ASSERT_TRUE(nmos_node_apply_config(node, R"({"node": {"node_port": 80, "secure": true, "label": "a"}})"));
    // A null member deletes: "secure" goes away altogether, so the lookup gives a null pointer and
    // not a JSON null. "label" survives because nested objects are merged member by member.
    ASSERT_TRUE(nmos_node_apply_config(node, R"({"node": {"node_port": 8080, "secure": null}})"));
    EXPECT_EQ(8080, nodeMember("node_port")->valueint);
    EXPECT_EQ(nullptr, nodeMember("secure"));
    EXPECT_STREQ("a", nodeMember("label")->valuestring);
}

TEST_F(NodeConfig, CommentLinesAreIgnored) {
    // The double slash inside the string value must survive, so comment stripping has to know when
    // it is inside quotes.
    const char* text =
        "// leading comment\n"
        "{\n"
        "  /* block */ \"node\": {\n"
        "    // inner comment\n"
        "    \"host_name\": \"http://x//y\"\n"
        "  }\n"
        "}\n";
    ASSERT_TRUE(nmos_node_apply_config(node, text));
    EXPECT_STREQ("http://x//y", nodeMember("host_name")->valuestring);
}

TEST_F(NodeConfig, TextThatDoesNotParseIsRejectedAndLogged) {
    struct Case {
        const char* text;
    } cases[] = {{""}, {"{\"node\": "}, {"// only a comment"}};
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_FALSE(nmos_node_apply_config(node, c.text)) << c.text;
        EXPECT_TRUE(log.contains(std::string("Error parsing configuration buffer:\n ") + c.text + "\n")) << log.text();
    }
    // A rejected text leaves no partial configuration: after three failures the node still has
    // none.
    EXPECT_EQ(nullptr, node->fullConfig());
}

TEST_F(NodeConfig, UnreadableFileIsRejected) {
    LogCapture log;
    EXPECT_FALSE(nmos_node_apply_config_from_file(node, "/tmp/missing.json"));
    EXPECT_TRUE(log.contains("Error parsing configuration from file: /tmp/missing.json\n"));
    EXPECT_FALSE(nmos_node_apply_config_from_file(node, "/tmp"));  // a directory
}

TEST_F(NodeConfig, PatchConfigsAreAppliedDepthFirstInOrder) {
    writeFile(std::string(kConfigDir) + "a.json", R"({"order": "a", "a": 1, "patch_configs": ["a1.json"]})");
    writeFile(std::string(kConfigDir) + "a1.json", R"({"order": "a1", "a1": 1})");
    writeFile(std::string(kConfigDir) + "b.json", R"({"order": "b", "b": 1})");
    // "order" is written by main, a, a1 and b in turn, so b wins; the 7 is no file name and is
    // skipped. A replaced member moves to the end of its object, which puts "order" after "a1" in
    // the printed text. Arrays are replaced whole, so the list left over is the one from a.json.
    ASSERT_TRUE(nmos_node_apply_config(node, R"({"order": "main", "patch_configs": ["a.json", 7, "b.json"]})"));
    EXPECT_EQ(R"({"a":1,"patch_configs":["a1.json"],"a1":1,"order":"b","b":1})", printed());
}

TEST_F(NodeConfig, MissingPatchFileIsLoggedAndTheApplySucceeds) {
    LogCapture log;
    ASSERT_TRUE(nmos_node_apply_config(node, R"({"x": 1, "patch_configs": ["absent.json"]})"));
    EXPECT_TRUE(log.contains("Error parsing configuration from file: /var/opt/vantrel/config/json//absent.json\n"))
        << log.text();
    EXPECT_EQ(1, cJSON_GetObjectItemCaseSensitive(node->fullConfig(), "x")->valueint);
}

TEST_F(NodeConfig, PatchListIsTakenBeforeTheMerge) {
    writeFile(std::string(kConfigDir) + "first.json", R"({"from": "first"})");
    writeFile(std::string(kConfigDir) + "second.json", R"({"from": "second"})");
    ASSERT_TRUE(nmos_node_apply_config(node, R"({"patch_configs": ["first.json"]})"));
    // This document has no list of its own, while the merged configuration still holds the one
    // naming first.json.
    ASSERT_TRUE(nmos_node_apply_config(node, R"({"x": 1})"));
    EXPECT_STREQ("first", cJSON_GetObjectItemCaseSensitive(node->fullConfig(), "from")->valuestring);
}

TEST_F(NodeConfig, FilesThatNameEachOtherStopWithOneError) {
    writeFile(std::string(kConfigDir) + "ping.json", R"({"ping": 1, "patch_configs": ["pong.json"]})");
    writeFile(std::string(kConfigDir) + "pong.json", R"({"pong": 1, "patch_configs": ["ping.json"]})");
    writeFile(std::string(kConfigDir) + "self.json", R"({"self": 1, "patch_configs": ["self.json"]})");
    LogCapture log(vantrel::logger::error);
    ASSERT_TRUE(nmos_node_apply_config_from_file(node, (std::string(kConfigDir) + "/ping.json").c_str()));
    // ping applies pong, which names ping again; the chain is cut there with one error, and the
    // apply still succeeds.
    EXPECT_EQ(1u, log.occurrences("names itself through patch_configs")) << log.text();
    ASSERT_TRUE(nmos_node_apply_config_from_file(node, (std::string(kConfigDir) + "/self.json").c_str()));
    // The capture keeps its earlier lines, so the count is one from ping plus one from self.
    EXPECT_EQ(2u, log.occurrences("names itself through patch_configs")) << log.text();
    EXPECT_EQ(1, cJSON_GetObjectItemCaseSensitive(node->fullConfig(), "pong")->valueint);
}

TEST_F(NodeConfig, NonObjectDocumentReplacesTheWholeConfiguration) {
    ASSERT_TRUE(nmos_node_apply_config(node, R"({"a": 1})"));
    // As in JSON merge patch, a document that is not an object takes the place of the target, and
    // "a" is lost.
    ASSERT_TRUE(nmos_node_apply_config(node, R"([1, 2])"));
    EXPECT_EQ("[1,2]", printed());
}

}  // namespace
