// PATCH "/x-nmos-ext/config-resource" on the running example node: what each
// kind of resource takes, how a flow's change reaches its senders and the
// host, the order of applying and refusing members, and every refusal byte for
// byte with nothing applied.
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flow/flow.h"
#include "node/node.h"
#include "route_requests.h"
#include "sender/sender.h"
#include "support/isolation.h"
#include "support/json_text.h"
#include "support/log_capture.h"
#include "support/schema_check.h"

namespace extension_test {
namespace {

using vantrel::nmos::Flow;
using vantrel::nmos::Resource;
using vantrel::nmos::Sender;

const char kPath[] = "/x-nmos-ext/config-resource";

std::string schemaText(const std::string& file) {
    // Read from the source tree, not from the node's configuration directory, so the expected text
    // does not depend on files a test removes there.
    return vantrel_test::readFile(std::string(VANTREL_SOURCE_DIR "/config/json/schemas/") + file);
}

// Takes the name as it must appear inside JSON text, so the caller escapes quotes, backslashes and
// line feeds.
std::string doesNotExist(const std::string& escapedName) {
    return kJson400 + "{\"error\": \"Resource " + escapedName + " does not exist\"}";
}

class ConfigResourceTest : public ExtensionRoutesTest {
protected:
    std::string patch(const std::string& body) { return send("PATCH", kPath, body); }

    Resource* resource(const std::string& name) { return node->getResourceWithName(name); }
    // The cast is unchecked: the name must be that of a flow, and likewise that of a sender in the
    // next helper.
    Flow* flow(const std::string& name) { return static_cast<Flow*>(resource(name)); }
    Sender* sender(const std::string& name) { return static_cast<Sender*>(resource(name)); }

    // `read` run on the node thread, which owns the fields the patch writes.
    template <typename Value>
    Value onNode(const std::function<Value()>& read) {
        Value value{};
        // The lambda refers to locals of this call, so it relies on runOnNodeThread returning
        // after the lambda has run.
        vantrel_test::runOnNodeThread(node, [&] { value = read(); });
        return value;
    }

    // The member at `path` of the resource's registration "data", compact.
    std::string registered(const std::string& name, const std::vector<std::string>& path) {
        Resource* found = resource(name);
        // Held until the text is made, because vtl_json_get hands out a pointer into the live
        // document. A number in the path, such as "2", picks an array element.
        std::lock_guard<std::mutex> lock(found->registrationMutex);
        return vantrel_test::compact(vantrel::nmos::vtl_json_get(found->data(), path));
    }

    // The resource's registration "data", compact.
    std::string document(const std::string& name) {
        Resource* found = resource(name);
        std::lock_guard<std::mutex> lock(found->registrationMutex);
        return vantrel_test::compact(found->data());
    }

    // The version of every resource of the node, by name.
    std::map<std::string, std::string> versions() {
        std::map<std::string, std::string> all;
        for (const char* name :
             {"device0", "video_source0", "video_flow0", "audio_source0", "audio_flow0", "anc_source0", "anc_flow0",
              "video_sender0", "audio_sender0", "anc_sender0", "video_receiver0", "audio_receiver0"})
            all[name] = resource(name)->version();
        all["node"] = node->version();
        return all;
    }

    // The staged and active "rtp_enabled" of the sender's leg 0.
    std::string rtpEnabled(const std::string& name) {
        Sender* found = sender(name);
        std::lock_guard<std::mutex> activeLock(found->activeMutex);
        std::lock_guard<std::mutex> stagedLock(found->stagedMutex);
        return vantrel_test::compact(
                   vantrel::nmos::vtl_json_get(found->staged, {"transport_params", "0", "rtp_enabled"})) +
               "/" +
               vantrel_test::compact(
                   vantrel::nmos::vtl_json_get(found->active, {"transport_params", "0", "rtp_enabled"}));
    }

    // The resources the host was told of, by name.
    std::vector<std::string> configChanged() {
        // Each entry is the request's kind and the resource's name, as in "2 audio_sender0". The
        // list grows over the whole test, so later checks count the earlier requests too.
        std::vector<std::string> names;
        for (const auto& request : host().configChanges())
            names.push_back(std::to_string(request.kind) + " " + request.resource->name);
        return names;
    }
};

TEST_F(ConfigResourceTest, AnEmptyObjectChangesNothing) {
    const auto before = versions();
    // The answer is compared whole, so success means this head with nothing after it.
    EXPECT_EQ(kJson200, patch("{}"));
    EXPECT_EQ(before, versions());
    EXPECT_TRUE(configChanged().empty());
}

TEST_F(ConfigResourceTest, ALabelAloneReregistersWithoutTheHost) {
    const auto before = versions();
    EXPECT_EQ(kJson200, patch("{\"video_sender0\": {\"label\": \"Camera 1\"}}"));
    EXPECT_EQ("\"Camera 1\"", registered("video_sender0", {"label"}));
    EXPECT_NE(before.at("video_sender0"), versions().at("video_sender0"));
    // The sender's new version must not spread to the flow it sends.
    EXPECT_EQ(before.at("video_flow0"), versions().at("video_flow0"));
    EXPECT_TRUE(configChanged().empty());
    // A label is no reason to switch the sender on, unlike the format changes in the tests below.
    EXPECT_EQ("false/false", rtpEnabled("video_sender0"));

    // An empty label is no label: nothing happens.
    const auto labelled = versions();
    EXPECT_EQ(kJson200, patch("{\"video_sender0\": {\"label\": \"\"}}"));
    EXPECT_EQ(labelled, versions());
    EXPECT_EQ("\"Camera 1\"", registered("video_sender0", {"label"}));
}

TEST_F(ConfigResourceTest, AnAudioFlowsRateReachesItsSendersAndTheHost) {
    VANTREL_REQUIRE_SCHEMAS();
    const auto before = versions();
    EXPECT_EQ("false/false", rtpEnabled("audio_sender0"));
    EXPECT_EQ(kJson200, patch("{\"audio_flow0\": {\"sample_rate\": 96000, \"bit_depth\": 16}}"));

    EXPECT_EQ(96000, onNode<int>([&] { return flow("audio_flow0")->sample_rate; }));
    EXPECT_EQ(16, onNode<int>([&] { return flow("audio_flow0")->bit_depth; }));
    EXPECT_EQ("{\"numerator\":96000,\"denominator\":1}", registered("audio_flow0", {"sample_rate"}));
    EXPECT_EQ("16", registered("audio_flow0", {"bit_depth"}));
    EXPECT_EQ((std::vector<std::string>{"2 audio_sender0"}), configChanged());
    EXPECT_EQ("true/true", rtpEnabled("audio_sender0"));
    const auto after = versions();
    EXPECT_NE(before.at("audio_flow0"), after.at("audio_flow0"));
    EXPECT_NE(before.at("audio_sender0"), after.at("audio_sender0"));
    // Other flows' senders are left alone.
    EXPECT_EQ(before.at("video_sender0"), after.at("video_sender0"));
    EXPECT_EQ("false/false", rtpEnabled("video_sender0"));
    EXPECT_EQ("", vantrel_test::schemaErrors(document("audio_flow0"), "is-04/v1.3/flow_audio_raw.json"));

    // Only the running objects changed: a restart returns to the configured rate.
    const cJSON* configured =
        vantrel::nmos::vtl_json_get(node->fullConfig(), {"node", "resources", "audio_flow0", "sample_rate"});
    EXPECT_EQ("48000", vantrel_test::compact(configured));
}

// The next transport file of the flow's sender is composed from the new
// values, the sender's own settings beside them.
TEST_F(ConfigResourceTest, APatchedAudioFlowsSenderShowsTheNewRateInItsNextTransportFile) {
    const std::string url =
        "/x-nmos/connection/v1.1/single/senders/" + resource("audio_sender0")->id + "/transportfile";
    const std::string before = is04_test::get(url);
    // Fixes the starting point, so the later match cannot come from values that were there before.
    EXPECT_NE(std::string::npos, before.find("\r\na=rtpmap:97 L24/48000/2\r\na=ptime:1.000\r\n")) << before;

    // The members touch different objects: rate and sample format belong to the flow, channels and
    // packet time to the sender. The transport file has to combine both.
    EXPECT_EQ(kJson200, patch("{\"audio_flow0\": {\"sample_rate\": 96000, \"sample_mode\": \"L16\"},"
                              " \"audio_sender0\": {\"num_channels\": 8, \"packet_time\": 125}}"));
    const std::string after = is04_test::get(url);
    EXPECT_EQ(0u, after.find("HTTP/1.1 200 OK\r\n")) << after;
    // The packet time of 125 microseconds appears as 0.125 milliseconds, and the 8 channels end
    // the rtpmap line.
    EXPECT_NE(std::string::npos, after.find("\r\na=rtpmap:97 L16/96000/8\r\na=ptime:0.125\r\n")) << after;
    // No trace of the old rate may remain in any line of the answer.
    EXPECT_EQ(std::string::npos, after.find("48000")) << after;
}

TEST_F(ConfigResourceTest, AVideoFlowsFormatReachesItsSender) {
    VANTREL_REQUIRE_SCHEMAS();
    const auto before = versions();
    EXPECT_EQ(kJson200, patch("{\"video_flow0\": {\"frame_width\": 1280, \"frame_height\": 720, \"frame_rate\": "
                              "\"50\", \"colorimetry\": \"BT2020\", \"colorspace\": \"YCR444\"}}"));
    EXPECT_EQ("1280", registered("video_flow0", {"frame_width"}));
    EXPECT_EQ("720", registered("video_flow0", {"frame_height"}));
    EXPECT_EQ("{\"numerator\":50,\"denominator\":1}", registered("video_flow0", {"grain_rate"}));
    EXPECT_EQ("\"BT2020\"", registered("video_flow0", {"colorspace"}));
    EXPECT_EQ("1280", registered("video_flow0", {"components", "2", "width"}));
    EXPECT_EQ("", vantrel_test::schemaErrors(document("video_flow0"), "is-04/v1.3/flow_video_raw.json"));
    EXPECT_EQ((std::vector<std::string>{"2 video_sender0"}), configChanged());
    EXPECT_EQ("true/true", rtpEnabled("video_sender0"));
    EXPECT_NE(before.at("video_sender0"), versions().at("video_sender0"));

    // A video flow is registered anew even when nothing in it changed; the
    // host hears nothing then.
    const auto unchanged = versions();
    EXPECT_EQ(kJson200, patch("{\"video_flow0\": {}}"));
    EXPECT_NE(unchanged.at("video_flow0"), versions().at("video_flow0"));
    EXPECT_EQ(1u, configChanged().size());
}

TEST_F(ConfigResourceTest, SendersTakeTheSettingsOfTheirMediaType) {
    EXPECT_EQ(kJson200, patch("{\"video_sender0\": {\"packing_mode\": \"2110BPM\", \"transfer_profile\": \"2110TPW\", "
                              "\"input\": \"sdi-2\", \"rtp_payload\": [98]},"
                              " \"audio_sender0\": {\"num_channels\": 8, \"packet_time\": 125},"
                              " \"anc_sender0\": {\"rtp_payload\": [101]}}"));
    struct Fields {
        std::string packing, profile, input;
        int channels = 0, packetTime = 0, videoPayload = 0, ancPayload = 0;
    };
    const Fields fields = onNode<Fields>([&] {
        Sender* video = sender("video_sender0");
        Sender* audio = sender("audio_sender0");
        return Fields{video->packing_mode,
                      video->transfer_profile,
                      video->input,
                      audio->num_channels,
                      audio->packet_time,
                      video->transportParams.at(0).rtp_payload,
                      sender("anc_sender0")->transportParams.at(0).rtp_payload};
    });
    EXPECT_EQ("2110BPM", fields.packing);
    EXPECT_EQ("2110TPW", fields.profile);
    EXPECT_EQ("sdi-2", fields.input);
    EXPECT_EQ(8, fields.channels);
    EXPECT_EQ(125, fields.packetTime);
    EXPECT_EQ(98, fields.videoPayload);
    EXPECT_EQ(101, fields.ancPayload);
    EXPECT_EQ((std::vector<std::string>{"2 video_sender0", "2 audio_sender0", "2 anc_sender0"}), configChanged());

    // One payload type per leg: a list of another length is not taken, and
    // then nothing of the sender changed.
    EXPECT_EQ(kJson200, patch("{\"anc_sender0\": {\"rtp_payload\": [102, 103]}}"));
    EXPECT_EQ(101, onNode<int>([&] { return sender("anc_sender0")->transportParams.at(0).rtp_payload; }));
    EXPECT_EQ(3u, configChanged().size());
}

TEST_F(ConfigResourceTest, AResourceIsFoundByTheIdOfAFlowOrASender) {
    const std::string flowId = resource("audio_flow0")->id;
    const std::string senderId = resource("video_sender0")->id;
    EXPECT_EQ(kJson200, patch("{\"any name\": {\"uuid\": \"" + flowId +
                              "\", \"sample_mode\": \"L16\"},"
                              " \"other\": {\"uuid\": \"" +
                              senderId + "\", \"label\": \"by id\"}}"));
    EXPECT_EQ("L16", onNode<std::string>([&] { return flow("audio_flow0")->sample_mode; }));
    EXPECT_EQ("\"audio/L16\"", registered("audio_flow0", {"media_type"}));
    EXPECT_EQ("\"by id\"", registered("video_sender0", {"label"}));
}

TEST_F(ConfigResourceTest, MembersAreAppliedInOrderUpToTheFirstThatFails) {
    EXPECT_EQ(doesNotExist("missing_sender"),
              patch("{\"video_sender0\": {\"packing_mode\": \"2110BPM\"}, \"missing_sender\": {\"label\": \"x\"},"
                    " \"audio_sender0\": {\"label\": \"never\"}}"));
    EXPECT_EQ("2110BPM", onNode<std::string>([&] { return sender("video_sender0")->packing_mode; }));
    EXPECT_EQ((std::vector<std::string>{"2 video_sender0"}), configChanged());
    EXPECT_EQ("\"Audio sender 0\"", registered("audio_sender0", {"label"}));
}

// Every refusal: the answer byte for byte, and nothing applied.
TEST_F(ConfigResourceTest, RefusalsApplyNothing) {
    const std::string deviceId = resource("device0")->id;
    const std::string deep(500000, '[');
    struct Case {
        const char* name;
        std::string body, expected;
    } cases[] = {
        {"not JSON", "{\"video_sender0\": ", kNotJson},
        {"empty body", "", kNotJson},
        {"array", "[{\"video_sender0\": {\"label\": \"x\"}}]", kNotJson},
        {"string", "\"video_sender0\"", kNotJson},
        {"no such resource", "{\"video_sender9\": {\"label\": \"x\"}}", doesNotExist("video_sender9")},
        {"the node itself", "{\"node\": {\"label\": \"x\"}}", doesNotExist("node")},
        {"id of a device", "{\"dev\": {\"uuid\": \"" + deviceId + "\", \"label\": \"x\"}}", doesNotExist("dev")},
        {"name that needs escaping", "{\"a\\\"b\\\\c\\nd\": {}}", doesNotExist("a\\\"b\\\\c\\nd")},
        {"data flow", "{\"anc_flow0\": {\"label\": \"x\"}}",
         kJson400 + "{\"error\": \"Request made to invalid resource\"}"},
        {"video sender", "{\"video_sender0\": {\"packing_mode\": 5, \"label\": \"x\"}}",
         schemaFailure(schemaText("video-sender-config-schema.json"))},
        {"packing mode of no standard", "{\"video_sender0\": {\"packing_mode\": \"GPM\"}}",
         schemaFailure(schemaText("video-sender-config-schema.json"))},
        {"audio sender", "{\"audio_sender0\": {\"num_channels\": -1}}",
         schemaFailure(schemaText("audio-sender-config-schema.json"))},
        {"anc sender", "{\"anc_sender0\": {\"packing_mode\": \"BPM\"}}",
         schemaFailure(schemaText("anc-sender-config-schema.json"))},
        {"video flow", "{\"video_flow0\": {\"frame_rate\": \"fast\"}}",
         schemaFailure(schemaText("video-flow-config-schema.json"))},
        {"audio flow", "{\"audio_flow0\": {\"sample_rate\": 0}}",
         schemaFailure(schemaText("audio-flow-config-schema.json"))},
        {"device", "{\"device0\": {\"frame_width\": 1920}}", schemaFailure(schemaText("base-config-schema.json"))},
        {"not an object", "{\"video_receiver0\": 5}", schemaFailure(schemaText("base-config-schema.json"))},
        {"nested 64 deep", "{\"device0\": {\"label\": " + nested(62, "1") + "}}",
         schemaFailure(schemaText("base-config-schema.json"))},
        {"nested 65 deep", "{\"device0\": {\"label\": " + nested(63, "1") + "}}", kNotJson},
        {"nested 500000 deep", deep, kNotJson},
    };
    const auto before = versions();
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, patch(c.body)) << c.name;
        EXPECT_EQ(before, versions()) << c.name;
        EXPECT_TRUE(configChanged().empty()) << c.name;
    }
    EXPECT_EQ("\"Video sender 0\"", registered("video_sender0", {"label"}));
    // The escaped name leaves the body JSON.
    const std::string answer = patch("{\"a\\\"b\": {}}");
    vantrel_test::Json parsed = vantrel_test::parse(answer.substr(kJson400.size()).c_str());
    EXPECT_EQ("\"Resource a\\\"b does not exist\"", vantrel_test::compact(cJSON_GetObjectItem(parsed.get(), "error")));
}

TEST_F(ConfigResourceTest, ASchemaFailureIsLoggedWithTheValidatorsReport) {
    // Set up before the patch, so that the report logged during the request is captured.
    vantrel_test::LogCapture log(vantrel::logger::error);
    patch("{\"video_sender0\": {\"transfer_profile\": \"fast\"}}");
    EXPECT_TRUE(log.contains("Error validating patch\n")) << log.text();
    // The report names the violated schema rule, here the list of allowed profiles, which the
    // first log line does not tell.
    EXPECT_TRUE(log.contains("\"keyword\": \"enum\"")) << log.text();
}

// Without its schema a member cannot be checked: it is refused, and the
// answer stays JSON.
TEST_F(ConfigResourceTest, AnUnreadableSchemaRefusesTheMember) {
    // Removes the node's copy in its configuration directory while the node is running; the
    // refusal below shows that the file is needed at the time of the patch.
    ASSERT_EQ(0, unlink((std::string(vantrel_test::kConfigDir) + "schemas/video-sender-config-schema.json").c_str()));
    const auto before = versions();
    // Where the answer normally quotes the schema it has "null", which keeps the body valid JSON.
    // The label itself would have been acceptable.
    EXPECT_EQ(schemaFailure("null"), patch("{\"video_sender0\": {\"label\": \"x\"}}"));
    EXPECT_EQ(before, versions());
    // Other kinds keep their schemas.
    EXPECT_EQ(kJson200, patch("{\"audio_sender0\": {\"label\": \"y\"}}"));
}

}  // namespace
}  // namespace extension_test
