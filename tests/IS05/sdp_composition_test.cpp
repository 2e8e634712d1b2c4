// The value rules of SDP transport files (frame rate, sampling, interlace,
// TROFF, packing mode, pixel aspect ratio, channel order, packet time, host
// values left out when not given, H.264 parameters, the c= line's TTL), the
// 2047-character cap, the last good
// text kept when no text can be made, and a registration without a version:
// update_SDP called on a node that is set up but not started.
#include <gtest/gtest.h>

#include <string>

#include "IS05/sdp_transport_file.h"
#include "flow/flow.h"
#include "sender_receiver/endpoint_node.h"
#include "support/log_capture.h"

using namespace vantrel::nmos;
using vantrel_test::EndpointNode;
using vantrel_test::LogCapture;

namespace {

const char kResources[] = R"(
    "video": {"type": "sender", "parent": "vflow", "resource_id": "tx-v", "packing_mode": "2110GPM",
              "transfer_profile": "2110TPN", "destination_ip": ["239.0.0.1"], "source_port": [5004],
              "destination_port": [5006], "rtp_payload": [96]},
    "audio": {"type": "sender", "parent": "iaflow", "resource_id": "tx-a", "num_channels": 8, "packet_time": 1000,
              "destination_ip": ["239.0.0.2"], "source_port": [5004], "destination_port": [5006],
              "rtp_payload": [97]},
    "xs": {"type": "sender", "parent": "xsflow", "resource_id": "tx-xs", "packing_mode": "GPM",
           "destination_ip": ["239.0.0.5"],
           "source_port": [5004], "destination_port": [5006], "rtp_payload": [112]},
    "data": {"type": "sender", "parent": "dflow", "resource_id": "tx-d", "destination_ip": ["239.0.0.3", "239.0.0.4"],
             "source_port": [5004, 5004], "destination_port": [5006, 5006], "rtp_payload": [100, 100]})";

// The line of `text` that begins with `start`, without its CR LF.
std::string lineStarting(const std::string& text, const std::string& start) {
    // Searching with the CR LF in front matches only at the start of a line, so the very first
    // line of a text is not found unless the caller puts a CR LF before it.
    const size_t at = text.find("\r\n" + start);
    if (at == std::string::npos) return "";
    // For "v=0\r\na=x\r\n" and "a=", `at` is 3 and the next CR LF is at 8, so 8 - 3 - 2 = 3
    // characters are taken from 5: "a=x". A last line without CR LF is taken to its end.
    return text.substr(at + 2, text.find("\r\n", at + 2) - at - 2);
}

// Counts matches that do not overlap. `piece` must not be empty, because the search would then
// stay at the same place.
size_t count(const std::string& text, const std::string& piece) {
    size_t found = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++found;
    return found;
}

// Tests change fields of a sender or its flow directly, call update_SDP() and read the result from
// the sender's sdp member, without any HTTP.
class SdpComposition : public ::testing::Test {
protected:
    void SetUp() override {
        // The senders exist only after finish(), so the look-ups come second. A fatal failure in
        // SetUp keeps the test body from running with null pointers.
        ASSERT_TRUE(endpoints.finish(kResources, {"video", "audio", "xs", "data"}));
        video = endpoints.sender("video");
        audio = endpoints.sender("audio");
        data = endpoints.sender("data");
        ASSERT_TRUE(video && audio && data);
    }
    std::string compose(Sender* sender, const std::string& start) {
        update_SDP(sender);
        return lineStarting(sender->sdp, start);
    }

    EndpointNode endpoints{{vantrel_test::kEth0, vantrel_test::kEth1}};
    Sender* video = nullptr;
    Sender* audio = nullptr;
    Sender* data = nullptr;
};

TEST_F(SdpComposition, VideoFormatTexts) {
    Flow& flow = *video->flow();
    const std::string start = "a=fmtp:96 sampling=";
    const std::string format = "depth=10; TCS=; colorimetry=BT709; ";
    const std::string rest = "SSN=ST2110-20:2017; TP=2110TPN; ";
    const struct {
        const char* name;
        int numerator, denominator;
        const char* sampling;
        const char* interlace;
        const char* packingMode;
        const char* par;
        const char* hostValues;
        std::string line;
        const char* warning;
    } cases[] = {
        {"50/1", 50, 1, "YCR422", "progressive", "2110GPM", "1:1", "{}",
         start + "YCbCr-4:2:2; width=1920; height=1080; exactframerate=50; " + format + "PM=2110GPM; " + rest +
             "PAR=1:1; ",
         nullptr},
        {"60000/1001, PsF", 60000, 1001, "YCR444", "interlaced_psf", "2110BPM", "12:11", R"({"troff": 1234})",
         start + "YCbCr-4:4:4; width=1920; height=1080; exactframerate=60000/1001; " + format + "PM=2110BPM; " + rest +
             "PAR=12:11; TROFF=1234; interlace; segmented; ",
         nullptr},
        {"4:2:0, short packing mode", 25, 1, "YCR420", "interlaced_tff", "BPM", "1:1", R"({"troff": 4294967})",
         start + "YCbCr-4:2:0; width=1920; height=1080; exactframerate=25; " + format + "PM=2110BPM; " + rest +
             "PAR=1:1; interlace; ",
         nullptr},
        {"no sampling, interlace mode or packing mode", 30, 1, "", "", "", "1:1", R"({"troff": 0})",
         start + "Unknown; width=1920; height=1080; exactframerate=30; " + format + rest + "PAR=1:1; interlace; ",
         nullptr},
        {"packing mode of no standard", 30, 1, "RGB", "progressive", "GPM2", "1:1", "{}",
         start + "RGB; width=1920; height=1080; exactframerate=30; " + format + rest + "PAR=1:1; ",
         "Packing mode \"GPM2\" of sender video is neither 2110GPM nor 2110BPM: left out\n"},
        {"pixel aspect ratio not width:height", 30, 1, "RGB", "progressive", "GPM", "16:0", "{}",
         start + "RGB; width=1920; height=1080; exactframerate=30; " + format + "PM=2110GPM; " + rest + "PAR=1:1; ",
         "Pixel aspect ratio \"16:0\" of flow vflow is not width:height: 1:1 written\n"},
        {"denominator 0", 50, 0, "YCR422", "progressive", "GPM", "1:1", "{}",
         start + "YCbCr-4:2:2; width=1920; height=1080; exactframerate=; " + format + "PM=2110GPM; " + rest +
             "PAR=1:1; ",
         "Denominator cannot be zero\n"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        flow.grainRateNumerator = entry.numerator;
        flow.grainRateDenominator = entry.denominator;
        flow.colorspace = entry.sampling;
        flow.interlace_mode = entry.interlace;
        flow.par = entry.par;
        video->packing_mode = entry.packingMode;
        endpoints.host().setSdpValues("tx-v", entry.hostValues);
        LogCapture log(vantrel::logger::warning);
        EXPECT_EQ(entry.line, compose(video, "a=fmtp:"));
        EXPECT_EQ(entry.warning ? entry.warning : "", log.text());
    }
}

TEST_F(SdpComposition, AudioChannelOrderAndPacketTime) {
    // Channel counts in two decimal digits, in groups of at most 64; packet
    // times in milliseconds. Neither known: both left out.
    const struct {
        int channels;
        int packetTime;
        const char* fmtp;
        const char* ptime;
    } cases[] = {
        {2, 1000, "a=fmtp:97 channel-order=SMPTE2110.(U02); IPMX", "a=ptime:1.000"},
        {8, 125, "a=fmtp:97 channel-order=SMPTE2110.(U08); IPMX", "a=ptime:0.125"},
        {10, 250, "a=fmtp:97 channel-order=SMPTE2110.(U10); IPMX", "a=ptime:0.250"},
        {16, 333, "a=fmtp:97 channel-order=SMPTE2110.(U16); IPMX", "a=ptime:0.333"},
        {100, 4000, "a=fmtp:97 channel-order=SMPTE2110.(U64,U36); IPMX", "a=ptime:4.000"},
        {0, -1, "a=fmtp:97 IPMX", ""},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.channels);
        audio->num_channels = entry.channels;
        audio->packet_time = entry.packetTime;
        update_SDP(audio);
        EXPECT_EQ(entry.fmtp, lineStarting(audio->sdp, "a=fmtp:"));
        EXPECT_EQ(entry.ptime, lineStarting(audio->sdp, "a=ptime:"));
        EXPECT_EQ("a=rtpmap:97 L16/48000/" + std::to_string(entry.channels), lineStarting(audio->sdp, "a=rtpmap:"));
    }
    endpoints.host().setSdpValues("tx-a", R"({"measured_sample_rate": 47999})");
    update_SDP(audio);
    EXPECT_EQ("a=fmtp:97 IPMX; measuredsamplerate=47999", lineStarting(audio->sdp, "a=fmtp:"));
}

TEST_F(SdpComposition, JpegXsLeavesOutWhatTheHostDoesNotGive) {
    Sender* xs = endpoints.sender("xs");
    ASSERT_TRUE(xs);
    update_SDP(xs);
    EXPECT_EQ(1, endpoints.host().callCount("getJpegXsVideoInfo"));
    EXPECT_EQ("", lineStarting(xs->sdp, "b=")) << xs->sdp;
    EXPECT_EQ("", lineStarting(xs->sdp, "a=ssrc:")) << xs->sdp;
    EXPECT_EQ("", lineStarting(xs->sdp, "a=rtcp:")) << "a leg without RTCP";
    EXPECT_EQ(
        "a=fmtp:112 sampling=YCbCr-4:2:2; width=3840; height=2160; exactframerate=30; depth=10; TCS=; "
        "colorimetry=BT709; PM=2110GPM; SSN=ST2110-22:2019; TP=; PAR=1:1; interlace; ",
        lineStarting(xs->sdp, "a=fmtp:"));
    // What it gives, a value of 0 included, is written.
    endpoints.host().setSdpValues("tx-xs", R"({"bandwidth": 0, "packet_mode": 0, "ssrc": 4294967295, "vtotal": 0})");
    update_SDP(xs);
    EXPECT_EQ("b=AS:0", lineStarting(xs->sdp, "b="));
    EXPECT_EQ("a=ssrc:4294967295 cname:" + xs->node->id + "@vantrel.local", lineStarting(xs->sdp, "a=ssrc:"));
    EXPECT_EQ(0u, lineStarting(xs->sdp, "a=fmtp:").find("a=fmtp:112 packetmode=0; vtotal=0; sampling=YCbCr-4:2:2; "));
}

TEST_F(SdpComposition, H264ProfileLevelIdOnlyAsSixHexDigits) {
    Flow& flow = *video->flow();
    flow.h264 = true;
    const struct {
        const char* given;
        const char* line;
        bool warned;
    } cases[] = {
        {"42E01f", "a=fmtp:96 profile-level-id=42E01f; packetization-mode=1; ", false},
        {"", "a=fmtp:96 packetization-mode=1; ", false},
        {"42e01f; x=1", "a=fmtp:96 packetization-mode=1; ", true},
        {"42e01", "a=fmtp:96 packetization-mode=1; ", true},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.given);
        endpoints.host().setSdpValues("tx-v", std::string(R"({"profile_level_id": ")") + entry.given + "\"}");
        LogCapture log(vantrel::logger::warning);
        EXPECT_EQ(entry.line, compose(video, "a=fmtp:"));
        EXPECT_EQ("a=rtpmap:96 H264/90000", lineStarting(video->sdp, "a=rtpmap:"));
        EXPECT_EQ(entry.warned, log.contains("is not six hexadecimal digits: left out\n")) << log.text();
    }
}

TEST_F(SdpComposition, TtlOnlyOnAMulticastGroup) {
    const struct {
        const char* destination;
        const char* line;
    } cases[] = {
        {"239.0.0.1", "c=IN IP4 239.0.0.1/64"}, {"224.0.0.200", "c=IN IP4 224.0.0.200/64"},
        {"10.0.0.50", "c=IN IP4 10.0.0.50"},    {"223.255.255.255", "c=IN IP4 223.255.255.255"},
        {"240.0.0.1", "c=IN IP4 240.0.0.1"},    {"", "c=IN IP4 "},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.destination);
        video->transportParams[0].destination_ip = entry.destination;
        EXPECT_EQ(entry.line, compose(video, "c="));
    }
}

TEST_F(SdpComposition, LongTextsAreCutAt2047Characters) {
    // This one line is longer than the cap by itself, so the cut falls inside it.
    video->session_description = std::string(3000, 's');
    LogCapture log(vantrel::logger::error);
    update_SDP(video);
    EXPECT_EQ(2047u, video->sdp.size());
    EXPECT_EQ("v=0\r\n", video->sdp.substr(0, 5));
    // One line break in the log means one message in all, however much was cut.
    EXPECT_EQ(1u, log.occurrences("\n")) << log.text();
    EXPECT_TRUE(log.contains("SDP transport file of sender video too long: cut\n")) << log.text();
}

TEST_F(SdpComposition, DataDupGroupFirstPartHolds1023Characters) {
    // 40 DID_SDID texts of 22 characters: the first part of the file takes
    // those that fit whole in 1023 characters; the file stops at 2047.
    std::string entries;
    for (int i = 0; i < 40; ++i)
        entries += std::string(i ? "," : "") + R"({"DID": "0x4)" + std::to_string(i % 10) + R"(", "SDID": "0x0)" +
                   std::to_string(i / 10) + "\"}";
    data->flow()->updateAncDidSdi(("{\"DID_SDID\": [" + entries + "]}").c_str());
    LogCapture log(vantrel::logger::error);
    update_SDP(data);
    const std::string& text = data->sdp;
    const size_t second = text.find("a=mid:primary");
    ASSERT_NE(std::string::npos, second) << text;
    const std::string firstPart = text.substr(0, text.find("VPID_Code="));
    EXPECT_LE(firstPart.size(), 1023u);
    EXPECT_GT(firstPart.size(), 1023u - 22);
    EXPECT_LT(count(firstPart, "DID_SDID="), 40u);
    EXPECT_EQ(1u, count(text.substr(0, second), "VPID_Code=0; \r\n")) << "the VPID text follows the texts that fit";
    EXPECT_LE(text.size(), 2047u);
    EXPECT_TRUE(log.contains("too long: cut\n")) << log.text();
}

TEST_F(SdpComposition, NoClockLinesKeepsTheLastGoodText) {
    // The first call has to succeed, since the test needs a good text that could be lost.
    update_SDP(video);
    const std::string good = video->sdp;
    ASSERT_NE(std::string::npos, good.find("a=ts-refclk:localmac=02-00-00-00-00-01\r\n")) << good;
    // Without bindings there is no interface whose MAC could be named in a clock line.
    video->interfaceBindings.clear();
    LogCapture log(vantrel::logger::error);
    update_SDP(video);
    EXPECT_EQ("No sender interfaces found\n", log.text());
    EXPECT_EQ(good, video->sdp);
}

TEST_F(SdpComposition, ARegistrationWithoutDataGivesEmptySessionIds) {
    cJSON_DeleteItemFromObjectCaseSensitive(video->registration, "data");
    update_SDP(video);
    // Both ids are empty but the spaces around them stay, hence three in a row.
    EXPECT_EQ("o=-   IN IP4 10.0.0.1", lineStarting("\r\n" + video->sdp, "o="));
}

}  // namespace
