// Flow registrations: the media type of a configuration, the format members of
// video, audio and data flows, the parent source kept in step, ancillary
// DID/SDID updates and re-versioning of the flow and its senders.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "flow/flow.h"
#include "node/node.h"
#include "source/source.h"
#include "support/isolation.h"
#include "support/log_capture.h"
#include "support/schema_check.h"
#include "sender/sender.h"
#include "support/json_text.h"
#include "support/test_node.h"
#include "vtl_json/vtl_json.h"

using namespace vantrel::nmos;
using vantrel_test::LogCapture;
using vantrel_test::schemaErrors;
using vantrel_test::TestApplication;

namespace {

// The value comes back as compact JSON text, so a string keeps its quotes ("\"BT2020\"") and a
// number does not ("1920"). An absent member reads as "", which is how the tests check that
// something is not registered.
std::string member(Resource* resource, const char* key) {
    return vantrel_test::compact(cJSON_GetObjectItemCaseSensitive(resource->data(), key));
}

// The result is compared with member() character by character, so key order and the lack of spaces
// matter. For 25 and 1 it is {"numerator":25,"denominator":1}.
std::string rational(int numerator, int denominator) {
    return "{\"numerator\":" + std::to_string(numerator) + ",\"denominator\":" + std::to_string(denominator) + "}";
}

// "" when the resource's "data" validates against both IS-04 versions.
std::string is04Errors(Resource* resource, const char* kind) {
    std::string errors;
    // Both versions are checked even when the first one fails, and each finding is prefixed with
    // its version. For a flow the second schema is is-04/v1.3/flow.json.
    for (const char* version : {"v1.2", "v1.3"}) {
        std::string schema = std::string("is-04/") + version + "/" + kind + ".json";
        std::string found = schemaErrors(vantrel_test::compact(resource->data()), schema);
        if (!found.empty()) errors += std::string(version) + ": " + found;
    }
    // The document is appended only when something was found, so a failed EXPECT_EQ("", ...) shows
    // what was rejected while a valid resource still compares equal to "".
    return errors.empty() ? "" : errors + "\n" + vantrel_test::compact(resource->data());
}

// The members of `base` with those of `overrides` put in their place (both
// JSON object texts without braces).
std::string withMembers(const std::string& base, const std::string& overrides) {
    // The braces are put back only for parsing; the last step strips them again so that the result
    // can be spliced into a larger object text.
    cJSON* merged = cJSON_Parse(("{" + base + "}").c_str());
    cJSON* replacing = cJSON_Parse(("{" + overrides + "}").c_str());
    const cJSON* item = nullptr;
    // Each item is duplicated because it stays linked in `replacing`, which is deleted on its own
    // below. Adding the item itself would leave it in two trees.
    cJSON_ArrayForEach(item, replacing) vtl_json_add_or_replace(merged, item->string, cJSON_Duplicate(item, true));
    std::string text = vantrel_test::compact(merged);
    cJSON_Delete(merged);
    cJSON_Delete(replacing);
    // kData with "frame_width": 0 ends as
    // "media_type":"video/smpte291","interlace_mode":"progressive","frame_width":0. A text too
    // short to hold braces yields words that are no JSON members, so the configuration they are
    // put into does not parse as intended.
    return text.size() >= 2 ? text.substr(1, text.size() - 2) : "invalid test members";
}

// Lets the clock move on between reading a version and the next update. Without it, a
// re-versioning within the same instant could produce an equal version and go unnoticed.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

// The base for the video cases: 1920x1080, 50 progressive, YCR422 sampling. A case changes single
// members through withMembers(), so changing a value here shifts the expectations of cases that do
// not override it.
const char* const kVideo =
    R"("frame_width": 1920, "frame_height": 1080, "frame_rate": "50", "colorspace": "YCR422",
       "colorimetry": "BT709", "bit_depth": 10, "interlace_mode": "progressive",
       "transfer_characteristics": "SDR", "media_type": "video/raw")";
const char* const kAudio = R"("sample_mode": "L24", "sample_rate": 48000, "bit_depth": 24, "media_type": "audio/L24")";
const char* const kData = R"("media_type": "video/smpte291", "interlace_mode": "progressive")";

// A node with one device, a video ("vsrc"), an audio ("asrc") and a data
// ("dsrc") source, and the flow "f" under one of them.
struct FlowNode {
    // The body runs before the members are destroyed, so the node goes while `application`, with
    // which it was created, still exists. The check covers a test that ends before build() has
    // made a node.
    ~FlowNode() {
        if (node) nmos_node_destroy(node);
    }

    // Returns whether finishing the configuration succeeded. The flow and source are looked up in
    // either case, because the tests of failing registrations inspect the flow afterwards. A name
    // that belongs to another kind of resource gives a null pointer through dynamic_cast.
    bool build(const std::string& parent, const std::string& flowMembers) {
        std::string config = R"({"node": {"node_type": "t", "node_port": 8080,
            "node_type_resources": {"t": ["f"]},
            "resources": {
                "dev": {"type": "device"},
                "vsrc": {"type": "source", "parent": "dev", "format": "urn:x-nmos:format:video"},
                "asrc": {"type": "source", "parent": "dev", "format": "urn:x-nmos:format:audio",
                         "channels": [{"label": "L", "symbol": "L"}, {"label": "R", "symbol": "R"}]},
                "dsrc": {"type": "source", "parent": "dev", "format": "urn:x-nmos:format:data"},
                "f": {"type": "flow", "label": "F", "parent": ")" +
                             parent + "\"" + (flowMembers.empty() ? "" : ", ") + flowMembers + "}}}}";
        node = vantrel_test::createNode(application, {config});
        bool result = nmos_node_finish_config(node);
        flow = dynamic_cast<Flow*>(node->getResourceWithName("f"));
        source = dynamic_cast<Source*>(node->getResourceWithName(parent));
        return result;
    }

    TestApplication application;
    // All three pointers are null until build() has run. `flow` and `source` point into the node,
    // so they must not be used once it is destroyed.
    Node* node = nullptr;
    Flow* flow = nullptr;
    Source* source = nullptr;
};

// ---------------------------------------------------------------------------
// Media type of a configuration, and registrations that fail.

struct MediaCase {
    // Also the suffix of the generated test name, where GoogleTest accepts only letters, digits
    // and underscores and needs each name to be unique.
    const char* name;
    const char* parent;
    std::string members;
    Resource::MediaType mediaType;
    const char* failure;  // the logged failure, or null when the registration succeeds
    // Keys that must not be in the flow's registration document, whether the registration succeeds
    // or fails.
    std::vector<const char*> absent;
};

std::vector<MediaCase> mediaCases() {
    using M = Resource::MediaType;
    // The failing cases also list members that the configuration did give. With bit_depth missing,
    // frame_width, frame_height and frame_rate are present, yet neither the sizes nor a grain rate
    // may appear: an incomplete format registers none of its listed members. Likewise the audio
    // case gives bit_depth but must not register it.
    return {
        {"sample_mode_wins_over_frame_width",
         "asrc",
         withMembers(kAudio, R"("frame_width": 1920)"),
         M::Audio,
         nullptr,
         {"frame_width", "grain_rate"}},
        {"neither_is_data", "dsrc", kData, M::Data, nullptr, {"grain_rate", "sample_rate", "components"}},
        {"frame_width_zero_is_data",
         "dsrc",
         withMembers(kData, R"("frame_width": 0)"),
         M::Data,
         nullptr,
         {"frame_width"}},
        {"frame_width_text_is_data",
         "dsrc",
         withMembers(kData, R"("frame_width": "1920")"),
         M::Data,
         nullptr,
         {"frame_width"}},
        {"video_without_bit_depth",
         "vsrc",
         R"("frame_width": 1920, "frame_height": 1080, "frame_rate": "50")",
         M::Video,
         "Error retrieving video flow parameters\n",
         {"grain_rate", "frame_width", "frame_height", "colorspace", "components"}},
        {"video_without_height",
         "vsrc",
         R"("frame_width": 1920, "bit_depth": 10, "frame_rate": "50")",
         M::Video,
         "Error retrieving video flow parameters\n",
         {"grain_rate", "frame_width", "components"}},
        {"audio_without_sample_rate",
         "asrc",
         R"("sample_mode": "L24", "bit_depth": 24)",
         M::Audio,
         "Error retrieving audio flow parameters\n",
         {"sample_rate", "bit_depth"}},
    };
}

// GoogleTest finds this overload by argument-dependent lookup and prints the name for a parameter;
// otherwise it would dump the struct's bytes.
void PrintTo(const MediaCase& c, std::ostream* os) { *os << c.name; }

// Holds no state: each test body makes its own FlowNode, so no case sees a node that another case
// configured.
class FlowMediaType : public ::testing::TestWithParam<MediaCase> {};

TEST_P(FlowMediaType, DecidesTheMembersAndTheOutcome) {
    VANTREL_REQUIRE_SCHEMAS();
    const MediaCase& c = GetParam();
    FlowNode f;
    // Has to exist before build(), since the errors looked for are logged while the configuration
    // is being finished.
    LogCapture log(vantrel::logger::error);
    EXPECT_EQ(c.failure == nullptr, f.build(c.parent, c.members)) << log.text();
    ASSERT_NE(nullptr, f.flow);
    EXPECT_EQ(c.mediaType, f.flow->mediaType);
    // Checked for failing cases too: the format follows from the media type decision and is
    // registered even when the parameters are incomplete.
    EXPECT_EQ(std::string("\"") + Resource::formatForMediaType(c.mediaType) + "\"", member(f.flow, "format"));
    if (c.failure) {
        // A failure is logged twice: once with its cause, once with the name of the resource.
        // Schema validation is left to the successful cases, since a failed registration lacks
        // members.
        EXPECT_TRUE(log.contains(c.failure)) << log.text();
        EXPECT_TRUE(log.contains("Error updating registration for resource: f\n")) << log.text();
    } else {
        EXPECT_EQ("", log.text());
        EXPECT_EQ("", is04Errors(f.flow, "flow"));
    }
    for (const char* key : c.absent) EXPECT_EQ("", member(f.flow, key)) << key;
}

INSTANTIATE_TEST_SUITE_P(Flow, FlowMediaType, ::testing::ValuesIn(mediaCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Grain rate from the frame rate and interlace mode, on the flow and its source.

struct RateCase {
    const char* name;
    const char* frameRate;
    const char* interlace;
    int numerator;  // 0: no usable rate, the grain rate stays as it was
    int denominator;
};

// Rates near a multiple of 1000/1001 are expected as exact fractions: "23.98" as 24000/1001, about
// 23.976. With interlaced_tff the result is halved, so "59.94" gives 30000/1001 and "50" gives
// 25/1. "0.2" is positive but still unusable, because it rounds to 0.
std::vector<RateCase> rateCases() {
    return {
        {"r59_94", "59.94", "progressive", 60000, 1001},
        {"r29_97", "29.97", "progressive", 30000, 1001},
        {"r23_98", "23.98", "progressive", 24000, 1001},
        {"r119_88", "119.88", "progressive", 120000, 1001},
        {"r50", "50", "progressive", 50, 1},
        {"r25", "25", "progressive", 25, 1},
        {"r59_94_tff", "59.94", "interlaced_tff", 30000, 1001},
        {"r50_tff", "50", "interlaced_tff", 25, 1},
        {"r59_94_bff_not_halved", "59.94", "interlaced_bff", 60000, 1001},
        {"empty", "", "progressive", 0, 0},
        {"zero", "0", "progressive", 0, 0},
        {"not_a_number", "fast", "progressive", 0, 0},
        {"negative", "-25", "progressive", 0, 0},
        {"nan", "nan", "progressive", 0, 0},
        {"infinite", "inf", "progressive", 0, 0},
        {"too_large", "1e30", "progressive", 0, 0},
        {"rounds_to_zero", "0.2", "progressive", 0, 0},
    };
}

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class FlowGrainRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(FlowGrainRate, FollowsTheFrameRateOrStaysWhenItIsUnusable) {
    VANTREL_REQUIRE_SCHEMAS();
    const RateCase& c = GetParam();
    // A numerator of 0 marks an unusable rate; such a row's numbers are never compared with the
    // flow, and the fallback is used in their place.
    const bool usable = c.numerator != 0;
    FlowNode f;
    // Captures `f` by reference and reads its pointers when called, so it may only be used after
    // build(). It compares the flow's fields and both documents, which catches a flow that updates
    // itself but leaves its source behind.
    auto expectRate = [&](int numerator, int denominator, const char* when) {
        EXPECT_EQ(numerator, f.flow->grainRateNumerator) << when;
        EXPECT_EQ(denominator, f.flow->grainRateDenominator) << when;
        EXPECT_EQ(rational(numerator, denominator), member(f.flow, "grain_rate")) << when;
        EXPECT_EQ(rational(numerator, denominator), member(f.source, "grain_rate")) << when;
    };
    {
        // The inner scope ends the capture before the later updates, so the count below covers
        // only what the configuration logged.
        LogCapture log(vantrel::logger::error);
        std::string members = withMembers(
            kVideo, std::string(R"("frame_rate": ")") + c.frameRate + R"(", "interlace_mode": ")" + c.interlace + "\"");
        // Has to succeed for unusable rates as well: they are reported in the log but do not fail
        // the registration.
        ASSERT_TRUE(f.build("vsrc", members)) << log.text();
        std::string message = std::string("Invalid frame rate \"") + c.frameRate + "\" for flow f";
        // Exactly one message is expected for an unusable rate, quoting the text as given, for
        // example: Invalid frame rate "fast" for flow f.
        EXPECT_EQ(usable ? 0u : 1u, log.occurrences(message)) << log.text();
    }
    // Configured: an unusable rate leaves the initial 1/1.
    expectRate(usable ? c.numerator : 1, usable ? c.denominator : 1, "configured");
    EXPECT_EQ("", is04Errors(f.flow, "flow"));

    // Reported later: an unusable rate keeps the earlier one.
    f.flow->frame_rate = "50";
    // Needed alongside the rate: a case configured as interlaced_tff would otherwise still halve
    // 50, and the check would find 25/1 in place of 50/1.
    f.flow->interlace_mode = "progressive";
    f.flow->updateRegistration(false);
    expectRate(50, 1, "reported 50");
    // Starting from 50/1 tells "keeps the earlier rate" apart from "falls back to the initial
    // 1/1". For "fast" the result stays 50/1; for "59.94" with interlaced_tff it becomes
    // 30000/1001.
    f.flow->frame_rate = c.frameRate;
    f.flow->interlace_mode = c.interlace;
    f.flow->updateRegistration(false);
    expectRate(usable ? c.numerator : 50, usable ? c.denominator : 1, "reported again");
}

INSTANTIATE_TEST_SUITE_P(Flow, FlowGrainRate, ::testing::ValuesIn(rateCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Components by sampling; "colorspace" carries the colorimetry.

struct ComponentCase {
    const char* sampling;
    std::string components;
};

std::vector<ComponentCase> componentCases() {
    // Writes one component in the member order of the registered text, as the comparison is
    // textual. The bit depth of 12 has to match the one the test configures.
    auto c = [](const char* name, int width, int height) {
        return std::string(R"({"bit_depth":12,"name":")") + name + R"(","width":)" + std::to_string(width) +
               ",\"height\":" + std::to_string(height) + "}";
    };
    // The odd height shows the rounding: YCR420 halves 1081 to 540, dropping the half line, and
    // 1920 to 960. YCR422 halves only the chroma width. An unknown sampling still yields three
    // components, but with nothing except the bit depth.
    return {
        {"YCR444", "[" + c("Y", 1920, 1081) + "," + c("Cb", 1920, 1081) + "," + c("Cr", 1920, 1081) + "]"},
        {"YCR422", "[" + c("Y", 1920, 1081) + "," + c("Cb", 960, 1081) + "," + c("Cr", 960, 1081) + "]"},
        {"YCR420", "[" + c("Y", 1920, 1081) + "," + c("Cb", 960, 540) + "," + c("Cr", 960, 540) + "]"},
        {"RGB", "[" + c("R", 1920, 1081) + "," + c("G", 1920, 1081) + "," + c("B", 1920, 1081) + "]"},
        {"YCR411", R"([{"bit_depth":12},{"bit_depth":12},{"bit_depth":12}])"},
    };
}

void PrintTo(const ComponentCase& c, std::ostream* os) { *os << c.sampling; }

class FlowComponents : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(FlowComponents, FollowTheSampling) {
    VANTREL_REQUIRE_SCHEMAS();
    const ComponentCase& c = GetParam();
    FlowNode f;
    // The overrides replace values already in kVideo. The height of 1081 and depth of 12 are what
    // componentCases() calculates with, so they must change together.
    ASSERT_TRUE(f.build("vsrc", withMembers(kVideo, std::string(R"("frame_height": 1081, "bit_depth": 12,
        "colorimetry": "BT2020", "colorspace": ")") + c.sampling +
                                                        "\"")));
    EXPECT_EQ(c.components, member(f.flow, "components"));
    EXPECT_EQ("\"BT2020\"", member(f.flow, "colorspace"));
    EXPECT_EQ("1920", member(f.flow, "frame_width"));
    EXPECT_EQ("1081", member(f.flow, "frame_height"));
    // A raw video flow needs named components; an unknown sampling has none.
    if (std::string(c.sampling) != "YCR411") {
        EXPECT_EQ("", is04Errors(f.flow, "flow"));
    }
}

INSTANTIATE_TEST_SUITE_P(Flow, FlowComponents, ::testing::ValuesIn(componentCases()),
                         [](const auto& info) { return std::string(info.param.sampling); });

// ---------------------------------------------------------------------------
// Raw, JPEG XS and H.264 video; empty optional texts.

struct CodingCase {
    const char* name;
    const char* mediaType;
    // The flags expected to follow from the media type; raw video sets neither.
    bool jpegXs;
    bool h264;
};

std::vector<CodingCase> codingCases() {
    return {
        {"raw", "video/raw", false, false},
        {"jpeg_xs", "video/jxsv", true, false},
        {"h264", "video/H264", false, true},
    };
}

void PrintTo(const CodingCase& c, std::ostream* os) { *os << c.name; }

class FlowVideoCoding : public ::testing::TestWithParam<CodingCase> {};

TEST_P(FlowVideoCoding, RegistersItsCodingAndValidates) {
    VANTREL_REQUIRE_SCHEMAS();
    const CodingCase& c = GetParam();
    FlowNode f;
    ASSERT_TRUE(
        f.build("vsrc", withMembers(kVideo, std::string(R"("ipmx": true, "media_type": ")") + c.mediaType + "\"")));
    EXPECT_EQ(c.jpegXs, f.flow->jpegXs);
    EXPECT_EQ(c.h264, f.flow->h264);
    // The same "ipmx" member serves video and audio flows; for a video flow it may set only the
    // video flag.
    EXPECT_TRUE(f.flow->videoIpmx);
    EXPECT_FALSE(f.flow->audioIpmx);
    EXPECT_EQ(std::string("\"") + c.mediaType + "\"", member(f.flow, "media_type"));
    const char* const xsMembers[] = {"profile", "level", "sublevel", "bit_rate"};
    const std::string xsDefaults[] = {"\"High444.12\"", "\"2k-1\"", "\"Sublev3bpp\"", "0"};
    // The presets appear for JPEG XS only; for the other codings the four members must be absent.
    // The bit rate preset is a number, hence "0" without inner quotes.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.jpegXs ? xsDefaults[i] : "", member(f.flow, xsMembers[i])) << xsMembers[i];
    EXPECT_EQ("", is04Errors(f.flow, "flow"));

    // What the host reports replaces the presets; empty optional texts leave
    // their members out instead of registering values IS-04 does not know.
    f.flow->bit_rate = 150000;
    f.flow->profile = "Main444.12";
    f.flow->interlace_mode = "";
    f.flow->transfer_characteristics = "";
    f.flow->updateRegistration(false);
    // The fields were set for every coding, but raw and H.264 flows must still not register them.
    EXPECT_EQ(c.jpegXs ? "150000" : "", member(f.flow, "bit_rate"));
    EXPECT_EQ(c.jpegXs ? "\"Main444.12\"" : "", member(f.flow, "profile"));
    EXPECT_EQ("", member(f.flow, "interlace_mode"));
    // The field is named transfer_characteristics, the registered member transfer_characteristic.
    // Checking the plural here would pass without proving anything.
    EXPECT_EQ("", member(f.flow, "transfer_characteristic"));
    EXPECT_EQ("", is04Errors(f.flow, "flow"));
}

INSTANTIATE_TEST_SUITE_P(Flow, FlowVideoCoding, ::testing::ValuesIn(codingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Audio formats, with the source's sample rate and channels kept in step.

struct AudioCase {
    const char* name;
    const char* sampleMode;
    int sampleRate;
    int bitDepth;
    bool ipmx;
};

std::vector<AudioCase> audioCases() {
    return {
        {"L16_48k", "L16", 48000, 16, false},
        {"L24_48k", "L24", 48000, 24, false},
        {"L24_96k", "L24", 96000, 24, false},
        {"L16_44k1_ipmx", "L16", 44100, 16, true},
    };
}

void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

class FlowAudio : public ::testing::TestWithParam<AudioCase> {};

TEST_P(FlowAudio, RegistersTheFormatAndKeepsTheSourceInStep) {
    VANTREL_REQUIRE_SCHEMAS();
    const AudioCase& c = GetParam();
    FlowNode f;
    // No media type is configured, so the one checked below has to be derived from the sample
    // mode: "L24" gives "audio/L24".
    ASSERT_TRUE(f.build("asrc", std::string(R"("sample_mode": ")") + c.sampleMode + R"(", "sample_rate": )" +
                                    std::to_string(c.sampleRate) + ", \"bit_depth\": " + std::to_string(c.bitDepth) +
                                    (c.ipmx ? ", \"ipmx\": true" : "")));
    const std::string rate = rational(c.sampleRate, 1);
    // For audio the grain rate field holds the sample rate, 48000 for instance, although the flow
    // registers it as sample_rate and has no grain_rate member.
    EXPECT_EQ(c.sampleRate, f.flow->grainRateNumerator);
    EXPECT_EQ(c.ipmx, f.flow->audioIpmx);
    EXPECT_EQ(rate, member(f.flow, "sample_rate"));
    EXPECT_EQ(std::to_string(c.bitDepth), member(f.flow, "bit_depth"));
    EXPECT_EQ(std::string("\"audio/") + c.sampleMode + "\"", member(f.flow, "media_type"));
    EXPECT_EQ("", member(f.flow, "grain_rate"));
    EXPECT_EQ(rate, member(f.source, "sample_rate"));
    // No channel count reported yet: the source keeps its configured channels
    // (IS-04 audio sources need at least one).
    EXPECT_EQ(R"([{"label":"L","symbol":"L"},{"label":"R","symbol":"R"}])", member(f.source, "channels"));
    EXPECT_EQ("", is04Errors(f.flow, "flow"));
    EXPECT_EQ("", is04Errors(f.source, "source"));

    // The host reports three channels, a new rate and no sample mode.
    f.flow->channels = 3;
    f.flow->sample_rate = 96000;
    f.flow->sample_mode = "";
    f.flow->updateRegistration(false);
    EXPECT_EQ(R"([{"label":"0"},{"label":"1"},{"label":"2"}])", member(f.source, "channels"));
    EXPECT_EQ(rational(96000, 1), member(f.source, "sample_rate"));
    EXPECT_EQ(rational(96000, 1), member(f.flow, "sample_rate"));
    // The sample mode is empty by now, so this shows that the earlier media type is kept and not
    // rewritten to a bare "audio/".
    EXPECT_EQ(std::string("\"audio/") + c.sampleMode + "\"", member(f.flow, "media_type"));
    EXPECT_EQ("", is04Errors(f.flow, "flow"));
    EXPECT_EQ("", is04Errors(f.source, "source"));

    // A count that is gone again leaves the source as it is.
    f.flow->channels = -1;
    f.flow->updateRegistration(false);
    EXPECT_EQ(R"([{"label":"0"},{"label":"1"},{"label":"2"}])", member(f.source, "channels"));
}

INSTANTIATE_TEST_SUITE_P(Flow, FlowAudio, ::testing::ValuesIn(audioCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Ancillary data: DID/SDID texts from the host.

struct AncCase {
    const char* name;
    const char* text;
    // False means the text must leave the earlier list untouched, neither emptied nor partly
    // changed.
    bool replaces;
};

// Both lists are in compact form because they are compared with member() as text.
const char* const kEarlierIds = R"([{"DID":"0x60","SDID":"0x60"}])";
const char* const kNewIds = R"([{"DID":"0x61","SDID":"0x01"},{"DID":"0x41","SDID":"0x05"}])";

std::vector<AncCase> ancCases() {
    // The member name is matched by case, so "did_sdid" changes nothing although its value is an
    // array, and other members such as "x" are ignored. A null text has to be tolerated like an
    // empty one.
    return {
        {"array", R"({"DID_SDID": [{"DID": "0x61", "SDID": "0x01"}, {"DID": "0x41", "SDID": "0x05"}], "x": 1})", true},
        {"not_json", "DID_SDID", false},
        {"empty_text", "", false},
        {"null_text", nullptr, false},
        {"no_member", R"({"did_sdid": []})", false},
        {"not_an_array", R"({"DID_SDID": {"DID": "0x61"}})", false},
    };
}

void PrintTo(const AncCase& c, std::ostream* os) { *os << c.name; }

class FlowAncIds : public ::testing::TestWithParam<AncCase> {};

TEST_P(FlowAncIds, ReplaceTheListOnlyFromAnArrayAndKeepTheVersion) {
    VANTREL_REQUIRE_SCHEMAS();
    const AncCase& c = GetParam();
    FlowNode f;
    ASSERT_TRUE(f.build("dsrc", kData));
    EXPECT_EQ("\"video/smpte291\"", member(f.flow, "media_type"));
    EXPECT_EQ("", member(f.flow, "DID_SDID"));
    // Registers a first list, so that a rejected text that wrongly cleared the member would show
    // up. The version is recorded only after this update.
    f.flow->updateAncDidSdi((std::string(R"({"DID_SDID": )") + kEarlierIds + "}").c_str());
    ASSERT_EQ(kEarlierIds, member(f.flow, "DID_SDID"));
    const std::string version = f.flow->version();
    pause();
    f.flow->updateAncDidSdi(c.text);
    EXPECT_EQ(c.replaces ? kNewIds : kEarlierIds, member(f.flow, "DID_SDID"));
    // Holds for the accepted array as well: the list changes while the flow keeps its version.
    EXPECT_EQ(version, f.flow->version());
    EXPECT_EQ("", is04Errors(f.flow, "flow"));
}

INSTANTIATE_TEST_SUITE_P(Flow, FlowAncIds, ::testing::ValuesIn(ancCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Re-versioning: the flow, its source (video and audio) and its senders.

// A sender below the flow (without legs) that records how it is re-registered.
class RecordingSender : public Sender {
public:
    // Owned by the flow from here on.
    RecordingSender(Flow* flow, std::vector<std::string>* calls, const char* tag)
        : Sender(flow, tag, noSettings()), calls(calls), tag(tag) {}
    // Called while the Sender base is still being constructed, when `calls` and `tag` do not exist
    // yet; being static, it needs neither. The one empty object is shared and stays owned by the
    // static, so callers must not delete it.
    static const cJSON* noSettings() {
        static const vantrel_test::Json empty(cJSON_CreateObject());
        return empty.get();
    }
    // Records the call and does not forward it to Sender, so nothing is registered for the sender
    // itself. A call with false from "s1" is stored as "s1:txt", one with true as "s1:quiet".
    void updateRegistration(bool noTxtUpdate) override { calls->push_back(tag + (noTxtUpdate ? ":quiet" : ":txt")); }

private:
    std::vector<std::string>* calls;
    std::string tag;
};

struct VersionCase {
    const char* name;
    const char* parent;
    std::string members;
    // Whether the update must also give the parent source a new version; for a data flow the
    // source has to keep its own.
    bool sourceReversioned;
};

std::vector<VersionCase> versionCases() {
    return {
        {"video", "vsrc", kVideo, true},
        {"audio", "asrc", kAudio, true},
        {"data", "dsrc", kData, false},
    };
}

void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

class FlowReversion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(FlowReversion, QuietUpdateReversionsTheFlowAndSendersGetAFullOne) {
    const VersionCase& c = GetParam();
    FlowNode f;
    ASSERT_TRUE(f.build(c.parent, c.members));
    std::vector<std::string> calls;
    new RecordingSender(f.flow, &calls, "s1");
    new RecordingSender(f.flow, &calls, "s2");
    // Taken after the senders are attached, so that any effect of adding them is not mistaken for
    // one of the update.
    const std::string flowVersion = f.flow->version();
    const std::string sourceVersion = f.source->version();
    const std::string before = vantrel_test::compact(f.flow->data());
    pause();

    f.flow->updateRegistration(true);
    EXPECT_NE(flowVersion, f.flow->version());
    EXPECT_EQ(c.sourceReversioned, sourceVersion != f.source->version());
    // The flow was updated with true, yet its senders must be called with false. Each is called
    // exactly once, in the order in which they were attached.
    EXPECT_EQ((std::vector<std::string>{"s1:txt", "s2:txt"}), calls);
    // Unchanged fields regenerate the same members.
    cJSON* now = cJSON_Duplicate(f.flow->data(), true);
    cJSON_DeleteItemFromObjectCaseSensitive(now, "version");
    cJSON* earlier = cJSON_Parse(before.c_str());
    cJSON_DeleteItemFromObjectCaseSensitive(earlier, "version");
    EXPECT_TRUE(cJSON_Compare(earlier, now, true)) << before << "\n" << vantrel_test::compact(now);
    cJSON_Delete(now);
    cJSON_Delete(earlier);
}

INSTANTIATE_TEST_SUITE_P(Flow, FlowReversion, ::testing::ValuesIn(versionCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
