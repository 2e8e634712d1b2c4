// The value rules of SDP transport files (frame rate, sampling, interlace,
// TROFF, channel order, packet time), the 2047-character cap, the last good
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

// The members of a JSON object without the braces around them. The parent flows are named but not
// defined in this text. A resource_id such as "tx-v" is the key under which a test gives the
// host's SDP values, and the two destinations of "data" give its file two sections.
const char kResources[] = R"(
    "video": {"type": "sender", "parent": "vflow", "resource_id": "tx-v", "packing_mode": "GPM",
              "transfer_profile": "2110TPN", "destination_ip": ["239.0.0.1"], "source_port": [5004],
              "destination_port": [5006], "rtp_payload": [96]},
    "audio": {"type": "sender", "parent": "iaflow", "resource_id": "tx-a", "num_channels": 8, "packet_time": 1000,
              "destination_ip": ["239.0.0.2"], "source_port": [5004], "destination_port": [5006],
              "rtp_payload": [97]},
    "xs": {"type": "sender", "parent": "xsflow", "resource_id": "tx-xs", "destination_ip": ["239.0.0.5"],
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
    // Contains what the cases have in common. TCS= is written even though it has no value here.
    const std::string rest = "depth=10; TCS=; colorimetry=BT709; PM=GPM; SSN=ST2110-20:2017; TP=2110TPN; PAR=16:9; ";
    // The cases show that a whole rate drops its denominator, that an unlisted sampling becomes
    // "Unknown", and that an empty interlace mode counts as interlaced. A TROFF of 1234 is
    // written, while 0 and 4294967 leave it out.
    const struct {
        const char* name;
        int numerator, denominator;
        const char* sampling;
        const char* interlace;
        const char* hostValues;
        std::string line;
    } cases[] = {
        {"50/1", 50, 1, "YCR422", "progressive", "{}",
         start + "YCbCr-4:2:2; width=1920; height=1080; exactframerate=50; " + rest},
        {"60000/1001", 60000, 1001, "YCR444", "interlaced_psf", R"({"troff": 1234})",
         start + "YCbCr-4:4:4; width=1920; height=1080; exactframerate=60000/1001; " + rest +
             "TROFF=1234; progressive segmented; "},
        {"4:2:0", 25, 1, "YCR420", "interlaced_tff", R"({"troff": 4294967})",
         start + "Unknown; width=1920; height=1080; exactframerate=25; " + rest + "interlace; "},
        {"no interlace mode", 30, 1, "RGB", "", R"({"troff": 0})",
         start + "RGB; width=1920; height=1080; exactframerate=30; " + rest + "interlace; "},
        {"denominator 0", 50, 0, "YCR422", "progressive", "{}",
         start + "YCbCr-4:2:2; width=1920; height=1080; exactframerate=; " + rest},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Every case sets all of these fields, so nothing is left over from the case before.
        flow.grainRateNumerator = entry.numerator;
        flow.grainRateDenominator = entry.denominator;
        flow.colorspace = entry.sampling;
        flow.interlace_mode = entry.interlace;
        endpoints.host().setSdpValues("tx-v", entry.hostValues);
        LogCapture log(vantrel::logger::error);
        EXPECT_EQ(entry.line, compose(video, "a=fmtp:"));
        // The zero denominator has to be logged, and the other cases must not log it.
        EXPECT_EQ(entry.denominator == 0, log.contains("Denominator cannot be zero\n")) << log.text();
    }
}

TEST_F(SdpComposition, AudioChannelOrderAndPacketTime) {
    // The channel count is written as two hexadecimal digits, so 10 gives U0a and 16 gives U10,
    // and 0 gives nothing. Packet times are microseconds printed as milliseconds: 125 gives 0.125.
    // Both 250 and -1 give no value.
    const struct {
        int channels;
        int packetTime;
        const char* order;
        const char* ptime;
    } cases[] = {{8, 1000, "U08", "1.000"}, {10, 125, "U0a", "0.125"}, {16, 250, "U10", ""}, {0, -1, "", ""}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.channels);
        audio->num_channels = entry.channels;
        audio->packet_time = entry.packetTime;
        update_SDP(audio);
        EXPECT_EQ(std::string("a=fmtp:97 channel-order=SMPTE2110.(") + entry.order +
                      "); IPMX; measuredsamplerate=-1",
                  lineStarting(audio->sdp, "a=fmtp:"));
        // The line is expected even without a value. lineStarting() returns an empty text for a
        // missing line, so the two cases cannot be confused.
        EXPECT_EQ(std::string("a=ptime:") + entry.ptime, lineStarting(audio->sdp, "a=ptime:"));
        // Here the channel count is decimal: 10 channels read "/10" although the order above says
        // U0a.
        EXPECT_EQ("a=rtpmap:97 L16/48000/" + std::to_string(entry.channels), lineStarting(audio->sdp, "a=rtpmap:"));
    }
}

TEST_F(SdpComposition, JpegXsWithoutHostValuesWritesThePresets) {
    Sender* xs = endpoints.sender("xs");
    ASSERT_TRUE(xs);
    update_SDP(xs);
    // The host is asked, but the test has given it no values for this sender, so the presets below
    // remain: -1 for numbers, 0 for the ssrc, empty texts for the profile and levels.
    EXPECT_EQ(1, endpoints.host().callCount("getJpegXsVideoInfo"));
    EXPECT_EQ("b=AS:-1", lineStarting(xs->sdp, "b="));
    EXPECT_EQ("a=ssrc:0", lineStarting(xs->sdp, "a=ssrc:"));
    EXPECT_EQ("", lineStarting(xs->sdp, "a=rtcp:")) << "a leg without RTCP";
    // Only the beginning of the line is fixed; a result that is not empty means that a line starts
    // with all of this text.
    EXPECT_NE("", lineStarting(xs->sdp, "a=fmtp:112 packetmode=-1; profile=; level=; sublevel=; measuredpixclk=-1; "
                                        "vtotal=-1; htotal=-1; sampling=YCbCr-4:2:2; width=3840; height=2160; "
                                        "exactframerate=30;"))
        << xs->sdp;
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
    // i % 10 and i / 10 give 40 different pairs: 37 becomes DID 0x47 and SDID 0x03. Each is
    // written as "DID_SDID={0x47,0x03}; ", 22 characters, so all of them need 880 on top of the
    // lines before them.
    for (int i = 0; i < 40; ++i) entries += std::string(i ? "," : "") + R"({"DID": "0x4)" + std::to_string(i % 10) +
                                            R"(", "SDID": "0x0)" + std::to_string(i / 10) + "\"}";
    data->flow()->updateAncDidSdi(("{\"DID_SDID\": [" + entries + "]}").c_str());
    LogCapture log(vantrel::logger::error);
    update_SDP(data);
    const std::string& text = data->sdp;
    // This line closes the first section, so everything before it belongs to the first leg.
    const size_t second = text.find("a=mid:primary");
    ASSERT_NE(std::string::npos, second) << text;
    const std::string firstPart = text.substr(0, text.find("VPID_Code="));
    EXPECT_LE(firstPart.size(), 1023u);
    // More than 1001 characters are in use, so not one more text of 22 would have fitted. This
    // rules out a part that stops too early.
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
