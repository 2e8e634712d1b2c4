// Senders' SDP transport files over HTTP, byte for byte, from a test host
// with two addressed interfaces (a veth pair, "vtx0" 198.51.100.1 and "vtx1"
// 198.51.100.2) and a TAI clock that stands still: every kind and layout,
// the clock lines with PTP locked, unlocked and given by the host, and each
// file read back by the node's own SDP parser into the sender's legs.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "IS04/example_node.h"
#include "flow/flow.h"
#include "is05_client.h"
#include "sender/sender.h"
#include "sdp_test_node.h"
#include "support/json_text.h"
#include "support/log_capture.h"
#include "vantrel/nmos/sdp.h"

namespace {

using is05_test::kSdpHead;
using is05_test::request;

// Same values as the "ptp" object in kConfig, so a test that has changed the clock can go back to
// the state the node started with. kPtpLine has to agree with both: the identity in upper case,
// then the domain after a colon, here ":42".
const char kPtpLocked[] = R"({"locked": true, "clock_identity": "08-00-11-ff-fe-22-33-44", "domain": 42})";

// The senders of the test host, on the example node's flows and four more.
const char kConfig[] = R"({
"node": {
    "node_type": "sdp",
    "node_type_resources": {"sdp": ["device0", "video_source0", "video_flow0", "audio_source0", "audio_flow0",
        "anc_source0", "anc_flow0", "ipmx_flow", "h264_flow", "jxs_flow", "jxs_plain_flow", "ipmx_audio_flow",
        "raw_single", "raw_dup", "raw_ssrc", "raw_dup_reversed", "ipmx_single", "h264_dup", "jxs_single", "jxs_dup",
        "jxs_plain", "l24", "l24_host_clock", "ipmx_audio", "anc_dup", "anc_delay", "unbound"]},
    "resources": {
        "ipmx_flow": {"type": "flow", "parent": "video_source0", "media_type": "video/raw", "frame_width": 1280,
            "frame_height": 720, "frame_rate": "50", "interlace_mode": "interlaced_psf", "colorspace": "RGB",
            "colorimetry": "BT709", "transfer_characteristics": "SDR", "bit_depth": 8, "ipmx": true, "par": "12:11"},
        "h264_flow": {"type": "flow", "parent": "video_source0", "media_type": "video/H264", "frame_width": 1920,
            "frame_height": 1080, "frame_rate": "50", "interlace_mode": "interlaced_tff", "colorspace": "YCR420",
            "colorimetry": "BT709", "transfer_characteristics": "SDR", "bit_depth": 8, "ipmx": true},
        "jxs_flow": {"type": "flow", "parent": "video_source0", "media_type": "video/jxsv", "frame_width": 3840,
            "frame_height": 2160, "frame_rate": "59.94", "interlace_mode": "progressive", "colorspace": "YCR444",
            "colorimetry": "BT2100", "transfer_characteristics": "PQ", "bit_depth": 10, "ipmx": true},
        "jxs_plain_flow": {"type": "flow", "parent": "video_source0", "media_type": "video/jxsv", "frame_width": 1920,
            "frame_height": 1080, "frame_rate": "30", "interlace_mode": "progressive", "colorspace": "YCR422",
            "colorimetry": "BT709", "transfer_characteristics": "SDR", "bit_depth": 10},
        "ipmx_audio_flow": {"type": "flow", "parent": "audio_source0", "media_type": "audio/L16",
            "sample_mode": "L16", "sample_rate": 48000, "bit_depth": 16, "ipmx": true},
        // Packing modes by their short names too.
        "raw_single": {"type": "sender", "parent": "video_flow0", "resource_id": "raw-single",
            "owner_description": "vantrel-test", "session_description": "Raw video",
            "packing_mode": "GPM", "transfer_profile": "2110TPN", "interface_bindings": ["vtx0"],
            "destination_ip": ["239.1.1.1"], "source_port": [5000], "destination_port": [5004], "rtp_payload": [96]},
        "raw_dup": {"type": "sender", "parent": "video_flow0", "resource_id": "raw-dup",
            "packing_mode": "BPM", "transfer_profile": "2110TPW", "interface_bindings": ["vtx0", "vtx1"],
            "destination_ip": ["239.1.2.1", "239.1.2.2"], "source_port": [5000, 5002],
            "destination_port": [5004, 5006], "rtp_payload": [96, 97]},
        "raw_ssrc": {"type": "sender", "parent": "video_flow0", "resource_id": "raw-ssrc",
            "session_description": "Raw video, two interfaces", "packing_mode": "2110GPM",
            "transfer_profile": "2110TPN",
            "interface_bindings": ["vtx0", "vtx1"], "destination_ip": ["239.1.3.1", "239.1.3.1"],
            "source_port": [5000, 5000], "destination_port": [5004, 5004], "rtp_payload": [96, 96]},
        "raw_dup_reversed": {"type": "sender", "parent": "video_flow0", "resource_id": "raw-dup-reversed",
            "packing_mode": "2110GPM", "transfer_profile": "2110TPN", "interface_bindings": ["vtx1", "vtx0"],
            "destination_ip": ["239.1.4.1", "239.1.4.2"], "source_port": [5000, 5000],
            "destination_port": [5004, 5004], "rtp_payload": [96, 96]},
        "ipmx_single": {"type": "sender", "parent": "ipmx_flow", "resource_id": "ipmx-single",
            "packing_mode": "2110GPM", "transfer_profile": "2110TPNL", "interface_bindings": ["vtx0"],
            "destination_ip": ["239.1.5.1"], "source_port": [5000], "destination_port": [5004], "rtp_payload": [98]},
        "h264_dup": {"type": "sender", "parent": "h264_flow", "resource_id": "h264-dup",
            "packing_mode": "2110GPM", "transfer_profile": "2110TPN", "interface_bindings": ["vtx0", "vtx1"],
            "destination_ip": ["239.1.6.1", "239.1.6.2"],
            "source_port": [5000, 5000], "destination_port": [5004, 5004], "rtp_payload": [99, 99]},
        "jxs_single": {"type": "sender", "parent": "jxs_flow", "resource_id": "jxs-single",
            "packing_mode": "2110GPM", "transfer_profile": "2110TPNL", "interface_bindings": ["vtx0"],
            "destination_ip": ["239.1.7.1"], "source_port": [5010], "destination_port": [5020], "rtp_payload": [112]},
        "jxs_dup": {"type": "sender", "parent": "jxs_flow", "resource_id": "jxs-dup",
            "packing_mode": "2110GPM", "transfer_profile": "2110TPNL", "interface_bindings": ["vtx0", "vtx1"],
            "destination_ip": ["239.1.8.1", "239.1.8.2"], "source_port": [5010, 5010],
            "destination_port": [5020, 5020], "rtp_payload": [112, 112]},
        "jxs_plain": {"type": "sender", "parent": "jxs_plain_flow", "resource_id": "jxs-plain",
            "packing_mode": "2110GPM", "transfer_profile": "2110TPN", "interface_bindings": ["vtx0"],
            "destination_ip": ["239.1.9.1"], "source_port": [5010], "destination_port": [5020], "rtp_payload": [112]},
        "l24": {"type": "sender", "parent": "audio_flow0", "resource_id": "l24", "num_channels": 2,
            "packet_time": 1000, "interface_bindings": ["vtx0"], "destination_ip": ["239.2.1.1"],
            "source_port": [5030], "destination_port": [5030], "rtp_payload": [97]},
        "l24_host_clock": {"type": "sender", "parent": "audio_flow0", "resource_id": "l24-host-clock",
            "num_channels": 16, "packet_time": 125, "asynchronous_media": true, "interface_bindings": ["vtx0", "vtx1"],
            "destination_ip": ["239.2.2.1", "239.2.2.2"], "source_port": [5030, 5030],
            "destination_port": [5030, 5030], "rtp_payload": [97, 97]},
        "ipmx_audio": {"type": "sender", "parent": "ipmx_audio_flow", "resource_id": "ipmx-audio", "num_channels": 10,
            "packet_time": 125, "interface_bindings": ["vtx0"], "destination_ip": ["239.2.3.1"],
            "source_port": [5040], "destination_port": [5042], "rtp_payload": [100]},
        "anc_dup": {"type": "sender", "parent": "anc_flow0", "resource_id": "anc-dup",
            "interface_bindings": ["vtx0", "vtx1"], "destination_ip": ["239.3.1.1", "239.3.1.1"],
            "source_port": [5050, 5050], "destination_port": [5050, 5052], "rtp_payload": [101, 102]},
        "anc_delay": {"type": "sender", "parent": "anc_flow0", "resource_id": "anc-delay",
            "interface_bindings": ["vtx0", "vtx0"], "destination_ip": ["239.3.2.1", "239.3.2.1"],
            "source_port": [5050, 5050], "destination_port": [5050, 5050], "rtp_payload": [101, 101]},
        "unbound": {"type": "sender", "parent": "video_flow0", "resource_id": "unbound",
            "interface_bindings": ["vtx9"], "destination_ip": ["239.9.9.9"], "source_port": [5000],
            "destination_port": [5000], "rtp_payload": [96]}
    }
},
"hw-interface": {
    "control_interfaces": ["vtx0", "vtx1"],
    "ptp": {"locked": true, "clock_identity": "08-00-11-ff-fe-22-33-44", "domain": 42},
    "sdp_values": {
        "raw-single": {"troff": 1234},
        "raw-dup": {"troff": 4294967},
        "ipmx-single": {"measured_pix_clk": 74250000, "vtotal": 750, "htotal": 1980},
        "h264-dup": {"measured_pix_clk": 148500000, "vtotal": 1125, "htotal": 2640, "troff": 0,
            "profile_level_id": "42e01f"},
        "jxs-single": {"bandwidth": 800000, "packet_mode": 0, "profile": "High444.12", "level": "4k-2",
            "sublevel": "Sublev4bpp", "ssrc": 3000000000, "measured_pix_clk": 594000000, "vtotal": 2250,
            "htotal": 4400, "troff": 5000},
        "jxs-dup": {"bandwidth": 800000, "packet_mode": 1, "profile": "High444.12", "level": "4k-2",
            "sublevel": "Sublev4bpp", "ssrc": 7, "measured_pix_clk": 594000000, "vtotal": 2250, "htotal": 4400},
        "jxs-plain": {"bandwidth": 200000, "packet_mode": 0, "profile": "Main422.10", "level": "2k-1",
            "sublevel": "Sublev3bpp", "ssrc": 9},
        "l24-host-clock": {"ts_refclk": "ptp=IEEE1588-2008:traceable", "mediaclk": "direct=1000"},
        "ipmx-audio": {"measured_sample_rate": 47999},
        "anc-dup": {"vpid_code": 133},
        "anc-delay": {"vpid_code": 10}
    }
}})";

// gtest builds a new fixture and runs SetUp for each test, so every test starts its node from
// kConfig again. The tests rely on this, since they change the PTP clock, the TAI time and a
// sender's legs without putting them back.
class SdpTransportFile : public is05_test::SdpNodeTest {
protected:
    void SetUp() override {
        // The ancillary data identifiers are not part of kConfig. They are set on the flow through
        // this callback, and both senders on anc_flow0 then show them in their fmtp lines.
        startSdpNode(kConfig, [](vantrel::nmos::Node* node) {
            auto* anc = dynamic_cast<vantrel::nmos::Flow*>(node->getResourceWithName("anc_flow0"));
            // The cast gives null when no resource has that name or when it is not a flow.
            // ASSERT_NE returns from the lambda alone: the failure is recorded, but SetUp goes on
            // after startSdpNode.
            ASSERT_NE(nullptr, anc);
            // Three pairs go in and two are expected in the files: {0x41,0x05} and {0x61,0x02}, as
            // didSdid spells them below. The third writes its DID as the number 7 and not as a hex
            // string, and no expected line carries it.
            anc->updateAncDidSdi(R"({"DID_SDID": [{"DID": "0x41", "SDID": "0x05"}, {"DID": "0x61", "SDID": "0x02"},
                                     {"DID": 7, "SDID": "0x01"}]})");
        });
    }
};

// The legs the file describes, read back by the node's SDP parser: group,
// port and source of every stream.
using Leg = std::tuple<std::string, int, std::string>;

std::set<Leg> parsedLegs(const std::string& text, vantrel::nmos::Sdp::MediaType type) {
    vantrel::nmos::Sdp sdp(text.c_str(), type);
    EXPECT_TRUE(sdp.parse()) << text;
    std::set<Leg> legs;
    for (const auto& stream : sdp.streams) legs.emplace(stream.address, stream.port, stream.sourceAddress);
    return legs;
}

// The staged legs of a sender's IS-05 document: destination, port, source.
std::set<Leg> stagedLegs(const std::string& document) {
    // Builds the same kind of tuple as parsedLegs, so that the two sets can be compared directly.
    // The address strings are copied into the tuples, and nothing in the result points into the
    // cJSON tree once it is gone.
    std::set<Leg> legs;
    vantrel_test::Json tree = vantrel_test::parse(document.c_str());
    const cJSON* leg = nullptr;
    // The macro runs no round on a null or empty array, so a document without "transport_params"
    // gives an empty set, which then differs from the legs of any file that has a stream.
    cJSON_ArrayForEach(leg, cJSON_GetObjectItem(tree.get(), "transport_params")) {
        // Needs a resolved leg: both addresses as strings and the port as a number, since valueint
        // does not convert text such as "auto".
        legs.emplace(cJSON_GetStringValue(cJSON_GetObjectItem(leg, "destination_ip")),
                     cJSON_GetObjectItem(leg, "destination_port")->valueint,
                     cJSON_GetStringValue(cJSON_GetObjectItem(leg, "source_ip")));
    }
    return legs;
}

// The host gives the identity in lower case.
const char kPtpLine[] = "a=ts-refclk:ptp=IEEE1588-2008:08-00-11-FF-FE-22-33-44:42";

// Runs through a table of senders and checks each one twice: the whole HTTP response against the
// expected lines, then the legs read from those lines against the staged legs. The expected
// strings are assembled from the shared pieces below, in which spaces and the closing "; " count,
// because the comparison is exact. A change in how the node writes a parameter therefore has to be
// made in the shared piece and in the rows that spell out their own line.
TEST_F(SdpTransportFile, EveryKindAndLayoutByteForByte) {
    using Type = vantrel::nmos::Sdp::MediaType;
    // Shared by the rows on video_flow0. What depends on the sender is added per row: the packing
    // mode, the transfer profile and TROFF. Short packing names come out in full, "GPM" as
    // PM=2110GPM and "BPM" as PM=2110BPM.
    const std::string rawFormat =
        "sampling=YCbCr-4:2:2; width=1920; height=1080; exactframerate=60000/1001; "
        "depth=10; TCS=SDR; colorimetry=BT709; ";
    // The complete line, as both sections of h264_dup use payload type 99. The H.264 line has no
    // sampling, size, frame rate, packing mode or transfer profile, although the flow and the
    // sender state them. The profile and the pixel clock timing come from the host's "h264-dup"
    // values.
    const std::string h264Format =
        "a=fmtp:99 profile-level-id=42e01f; packetization-mode=1; "
        "measuredpixclk=148500000; vtotal=1125; htotal=2640; IPMX; ";
    // Taken from the host's values, which are equal for "jxs-single" and "jxs-dup" in these
    // fields. The packet mode differs, 0 against 1, so the rows write packetmode themselves.
    const std::string jxsValues =
        "profile=High444.12; level=4k-2; sublevel=Sublev4bpp; measuredpixclk=594000000; "
        "vtotal=2250; htotal=4400; ";
    // Derived from jxs_flow and its senders. The rate "59.94" is written as the exact fraction
    // 60000/1001, whereas whole rates such as "50" and "30" stay as they are in other rows. The
    // flow gives no "par", which yields PAR=1:1; ipmx_flow gives "12:11" and gets that. IPMX
    // appears because the flow sets "ipmx". TROFF is left to the row, as only "jxs-single" has a
    // "troff".
    const std::string jxsFormat =
        "exactframerate=60000/1001; depth=10; TCS=PQ; colorimetry=BT2100; PM=2110GPM; "
        "SSN=ST2110-22:2019; TP=2110TPNL; PAR=1:1; IPMX; ";
    // Kept apart from the strings around it because its place varies: the first section of jxs_dup
    // has it ahead of packetmode, while the second section and jxs_single have it after jxsValues.
    const std::string jxsSampling = "sampling=YCbCr-4:4:4; width=3840; height=2160; ";
    const std::string didSdid = "DID_SDID={0x41,0x05}; DID_SDID={0x61,0x02}; ";
    // The origin line for senders without an "owner_description", hence the "-"; raw_single has
    // one and writes its own line. The session id and the version are both the seconds of the test
    // clock. The address is that of vtx0, also for senders with two bindings.
    const std::string session = "o=- 1700000000 1700000000 IN IP4 198.51.100.1";
    // The node's id is known only once SetUp has run, so this string and the table that uses it
    // are built inside the test and cannot be constants at file level.
    const std::string cname = node->id + "@vantrel.local";
    // The rows cover the layouts two legs can take. Legs that differ in address or port get one m=
    // section each, tied by "a=group:DUP primary secondary"; anc_dup differs in the port alone,
    // 5050 and 5052. Legs with the same address and port on two interfaces share one section, with
    // both sources in the filter and an ssrc-group, as in raw_ssrc. Legs that also share the
    // interface, as in anc_delay, have one source in the filter and an additional
    // duplication-delay line.
    const struct {
        // The key of the resource in kConfig, with underscores. The host's "sdp_values" go by
        // "resource_id" instead, with hyphens: raw_single finds its troff under "raw-single". A
        // new row with host values needs both spellings.
        const char* sender;
        // Tells the parser what to expect. It has to be stated here, as it does not follow from
        // the m= line: the ancillary data rows are Data, yet their sections begin with "m=video".
        Type type;
        // One string per line of the file, without the line ending, in the exact order. Several
        // numbers are derived: a "packet_time" of 125 becomes ptime 0.125 and 1000 becomes 1.000,
        // and the RTCP port is the destination port plus one, 5020 giving 5021 and 5042 giving
        // 5043. The ssrc 3000000000 of jxs_single is above 2147483647, so it would come out wrong
        // if it passed through a signed 32-bit integer.
        std::vector<std::string> file;
    } cases[] = {
        {"raw_single",
         Type::Video,
         {"v=0", "o=vantrel-test 1700000000 1700000000 IN IP4 198.51.100.1", "s=Raw video", "t=0 0", "a=recvonly",
          "m=video 5004 RTP/AVP 96", "c=IN IP4 239.1.1.1/64", "a=source-filter: incl IN IP4 239.1.1.1 198.51.100.1",
          "a=rtpmap:96 raw/90000",
          "a=fmtp:96 " + rawFormat + "PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPN; PAR=1:1; TROFF=1234; ", kPtpLine,
          "a=mediaclk:direct=0"}},
        {"raw_dup",
         Type::Video,
         {"v=0",
          session,
          "s=-",
          "t=0 0",
          "a=recvonly",
          "a=group:DUP primary secondary",
          "m=video 5004 RTP/AVP 96",
          "c=IN IP4 239.1.2.1/64",
          "a=source-filter: incl IN IP4 239.1.2.1 198.51.100.1",
          "a=rtpmap:96 raw/90000",
          "a=fmtp:96 " + rawFormat + "PM=2110BPM; SSN=ST2110-20:2017; TP=2110TPW; PAR=1:1; ",
          kPtpLine,
          "a=mediaclk:direct=0",
          "a=mid:primary",
          "m=video 5006 RTP/AVP 97",
          "c=IN IP4 239.1.2.2/64",
          "a=source-filter: incl IN IP4 239.1.2.2 198.51.100.2",
          "a=rtpmap:97 raw/90000",
          "a=fmtp:97 " + rawFormat + "PM=2110BPM; SSN=ST2110-20:2017; TP=2110TPW; PAR=1:1; ",
          kPtpLine,
          "a=mediaclk:direct=0",
          "a=mid:secondary"}},
        {"raw_ssrc",
         Type::Video,
         {"v=0", session, "s=Raw video, two interfaces ", "t=0 0", "m=video 5004 RTP/AVP 96", "c=IN IP4 239.1.3.1/64",
          "a=source-filter: incl IN IP4 239.1.3.1 198.51.100.1 198.51.100.2", "a=rtpmap:96 raw/90000",
          "a=fmtp:96 " + rawFormat + "PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPN; PAR=1:1; ", kPtpLine,
          "a=mediaclk:direct=0", "a=ssrc:1000 cname:" + cname, "a=ssrc:1010 cname:" + cname,
          "a=ssrc-group:DUP 1000 1010", "a=mid:Ch1"}},
        {"ipmx_single",
         Type::Video,
         {"v=0", session, "s=-", "t=0 0", "a=recvonly", "m=video 5004 RTP/AVP 98", "c=IN IP4 239.1.5.1/64",
          "a=source-filter: incl IN IP4 239.1.5.1 198.51.100.1", "a=rtpmap:98 raw/90000",
          "a=fmtp:98 sampling=RGB; width=1280; height=720; measuredpixclk=74250000; vtotal=750; htotal=1980; "
          "exactframerate=50; depth=8; TCS=SDR; colorimetry=BT709; PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPNL; "
          "PAR=12:11; IPMX; interlace; segmented; ",
          kPtpLine, "a=mediaclk:direct=0"}},
        {"h264_dup",
         Type::Video,
         {"v=0",
          session,
          "s=-",
          "t=0 0",
          "a=recvonly",
          "a=group:DUP primary secondary",
          "m=video 5004 RTP/AVP 99",
          "c=IN IP4 239.1.6.1/64",
          "a=source-filter: incl IN IP4 239.1.6.1 198.51.100.1",
          "a=rtpmap:99 H264/90000",
          h264Format,
          kPtpLine,
          "a=mediaclk:direct=0",
          "a=mid:primary",
          "m=video 5004 RTP/AVP 99",
          "c=IN IP4 239.1.6.2/64",
          "a=source-filter: incl IN IP4 239.1.6.2 198.51.100.2",
          "a=rtpmap:99 H264/90000",
          h264Format,
          kPtpLine,
          "a=mediaclk:direct=0",
          "a=mid:secondary"}},
        {"jxs_single",
         Type::Video,
         {"v=0", session, "s=-", "t=0 0", "a=recvonly", "m=video 5020 RTP/AVP 112", "c=IN IP4 239.1.7.1/64",
          "b=AS:800000", "a=source-filter: incl IN IP4 239.1.7.1 198.51.100.1", "a=ssrc:3000000000 cname:" + cname,
          "a=rtpmap:112 jxsv/90000", "a=rtcp:5021 IN IP4 239.1.7.1",
          "a=fmtp:112 packetmode=0; " + jxsValues + jxsSampling + jxsFormat + "TROFF=5000; ", kPtpLine,
          "a=mediaclk:direct=0"}},
        {"jxs_dup",
         Type::Video,
         {"v=0",
          session,
          "s=-",
          "t=0 0",
          "a=recvonly",
          "a=group:DUP primary secondary",
          "m=video 5020 RTP/AVP 112",
          "c=IN IP4 239.1.8.1/64",
          "b=AS:800000",
          "a=source-filter: incl IN IP4 239.1.8.1 198.51.100.1",
          "a=ssrc:7 cname:" + cname,
          "a=rtpmap:112 jxsv/90000",
          "a=rtcp:5021 IN IP4 239.1.8.1",
          "a=fmtp:112 " + jxsSampling + "packetmode=1; " + jxsValues + jxsFormat,
          kPtpLine,
          "a=mediaclk:direct=0",
          "a=mid:primary",
          "m=video 5020 RTP/AVP 112",
          "c=IN IP4 239.1.8.2/64",
          "b=AS:800000",
          "a=source-filter: incl IN IP4 239.1.8.2 198.51.100.2",
          "a=ssrc:7 cname:" + cname,
          "a=rtpmap:112 jxsv/90000",
          "a=rtcp:5021 IN IP4 239.1.8.2",
          "a=fmtp:112 packetmode=1; " + jxsValues + jxsSampling + jxsFormat,
          kPtpLine,
          "a=mediaclk:direct=0",
          "a=mid:secondary"}},
        // Not IPMX: the host's JPEG XS values all the same, no RTCP line, and
        // the timing the host does not give is left out.
        {"jxs_plain",
         Type::Video,
         {"v=0", session, "s=-", "t=0 0", "a=recvonly", "m=video 5020 RTP/AVP 112", "c=IN IP4 239.1.9.1/64",
          "b=AS:200000", "a=source-filter: incl IN IP4 239.1.9.1 198.51.100.1", "a=ssrc:9 cname:" + cname,
          "a=rtpmap:112 jxsv/90000",
          "a=fmtp:112 packetmode=0; profile=Main422.10; level=2k-1; sublevel=Sublev3bpp; sampling=YCbCr-4:2:2; "
          "width=1920; height=1080; exactframerate=30; depth=10; TCS=SDR; colorimetry=BT709; PM=2110GPM; "
          "SSN=ST2110-22:2019; TP=2110TPN; PAR=1:1; ",
          kPtpLine, "a=mediaclk:direct=0"}},
        {"l24",
         Type::Audio,
         {"v=0", session, "s=-", "t=0 0", "m=audio 5030 RTP/AVP 97", "c=IN IP4 239.2.1.1/64",
          "a=source-filter: incl IN IP4 239.2.1.1 198.51.100.1", "a=rtpmap:97 L24/48000/2", "a=ptime:1.000", kPtpLine,
          "a=mediaclk:direct=0", "a=recvonly"}},
        // The host's clock texts win over the sender's asynchronous media.
        {"l24_host_clock",
         Type::Audio,
         {"v=0",
          session,
          "s=-",
          "t=0 0",
          "a=recvonly",
          "a=group:DUP primary secondary",
          "m=audio 5030 RTP/AVP 97",
          "c=IN IP4 239.2.2.1/64",
          "a=source-filter: incl IN IP4 239.2.2.1 198.51.100.1",
          "a=rtpmap:97 L24/48000/16",
          "a=ptime:0.125",
          "a=ts-refclk:ptp=IEEE1588-2008:traceable",
          "a=mediaclk:direct=1000",
          "a=mid:primary",
          "m=audio 5030 RTP/AVP 97",
          "c=IN IP4 239.2.2.2/64",
          "a=source-filter: incl IN IP4 239.2.2.2 198.51.100.2",
          "a=rtpmap:97 L24/48000/16",
          "a=ptime:0.125",
          "a=ts-refclk:ptp=IEEE1588-2008:traceable",
          "a=mediaclk:direct=1000",
          "a=mid:secondary"}},
        {"ipmx_audio",
         Type::Audio,
         {"v=0", session, "s=-", "t=0 0", "m=audio 5042 RTP/AVP 100", "c=IN IP4 239.2.3.1/64",
          "a=source-filter: incl IN IP4 239.2.3.1 198.51.100.1", "a=rtpmap:100 L16/48000/10",
          "a=fmtp:100 channel-order=SMPTE2110.(U10); IPMX; measuredsamplerate=47999", "a=rtcp:5043 IN IP4 239.2.3.1",
          "a=ptime:0.125", kPtpLine, "a=mediaclk:direct=0", "a=recvonly"}},
        // One group on two ports: two sections.
        {"anc_dup",
         Type::Data,
         {"v=0",
          session,
          "s=-",
          "t=0 0",
          "a=group:DUP primary secondary",
          "m=video 5050 RTP/AVP 101",
          "c=IN IP4 239.3.1.1/64",
          "a=source-filter: incl IN IP4 239.3.1.1 198.51.100.1",
          "a=rtpmap:101 smpte291/90000",
          "a=fmtp:101 " + didSdid + "VPID_Code=133; ",
          kPtpLine,
          "a=mediaclk:direct=0",
          "a=mid:primary",
          "m=video 5052 RTP/AVP 102",
          "c=IN IP4 239.3.1.1/64",
          "a=source-filter: incl IN IP4 239.3.1.1 198.51.100.2",
          "a=rtpmap:102 smpte291/90000",
          "a=fmtp:102 " + didSdid + "VPID_Code=133; ",
          kPtpLine,
          "a=mediaclk:direct=0",
          "a=mid:secondary"}},
        {"anc_delay",
         Type::Data,
         {"v=0", session, "s=-", "t=0 0", "m=video 5050 RTP/AVP 101", "c=IN IP4 239.3.2.1/64",
          "a=source-filter: incl IN IP4 239.3.2.1 198.51.100.1", "a=rtpmap:101 smpte291/90000",
          "a=fmtp:101 " + didSdid + "VPID_Code=10; ", "a=ssrc:1000 cname:" + cname, "a=ssrc:1010 cname:" + cname,
          "a=ssrc-group:DUP 1000 1010", "a=duplication-delay:50", kPtpLine, "a=mediaclk:direct=0"}},
    };
    for (const auto& entry : cases) {
        // All rows share the same two checks, so without the trace a failure would not say which
        // sender it belongs to.
        SCOPED_TRACE(entry.sender);
        const std::string text = is05_test::sdpLines(entry.file);
        // The response is compared with its head, so a changed status or header fails here too.
        // EXPECT and not ASSERT lets the remaining rows run after a mismatch.
        EXPECT_EQ(kSdpHead + text, transportFile(entry.sender));
        EXPECT_EQ(stagedLegs(is04_test::splitResponse(request("GET", url(entry.sender, "staged"))).body),
                  parsedLegs(text, entry.type));
    }
}

// Takes the host's clock through four states and reads a file right after each change, without
// waiting, so a new state has to show in the very next request. The senders used here have no
// clock texts among their host values, since those would replace the lines under test.
TEST_F(SdpTransportFile, ClockLinesFollowThePtpState) {
    // Not locked: one line per binding, by MAC, in the order of the node's
    // interfaces (vtx0, vtx1), whatever the order of the bindings.
    host->setPtpClock(R"({"locked": false, "clock_identity": "08-00-11-ff-fe-22-33-44"})");
    // This sender lists vtx1 before vtx0 and is not in the table above, so the order of its clock
    // lines is checked only here.
    const std::string reversed = transportFile("raw_dup_reversed");
    // The search text runs from the clock line to the mid line of the same section, which ties
    // each MAC to its section; looking for the MAC alone would also pass with the two swapped. The
    // primary section is bound to vtx1 but is expected to carry the MAC ending in 01-01, the one
    // that raw_single, bound to vtx0 alone, shows below.
    const size_t first =
        reversed.find("a=ts-refclk:localmac=02-00-00-00-01-01\r\na=mediaclk:direct=0\r\na=mid:primary");
    const size_t second =
        reversed.find("a=ts-refclk:localmac=02-00-00-00-01-02\r\na=mediaclk:direct=0\r\na=mid:secondary");
    EXPECT_NE(std::string::npos, first) << reversed;
    EXPECT_NE(std::string::npos, second) << reversed;
    // The line breaks on both sides make this a match of the whole line and not of a part of a
    // longer one.
    EXPECT_NE(std::string::npos, transportFile("raw_single").find("\r\na=ts-refclk:localmac=02-00-00-00-01-01\r\n"));
    // Locked without an identity or a domain of its own: traceable, whatever
    // the domain.
    host->setPtpClock(R"({"locked": true, "domain": -1})");
    EXPECT_NE(std::string::npos, transportFile("anc_delay").find("\r\na=ts-refclk:ptp=IEEE1588-2008:traceable\r\n"));
    host->setPtpClock(R"({"locked": true, "domain": 42})");
    // The line break right after "traceable" matters here: with domain 42 set, a line ending in
    // ":42" would not match.
    EXPECT_NE(std::string::npos, transportFile("anc_delay").find("\r\na=ts-refclk:ptp=IEEE1588-2008:traceable\r\n"));
    host->setPtpClock(kPtpLocked);
    // With identity and domain both back, the full line has to return, which shows that neither
    // the localmac lines nor the traceable form stick once the host reports a complete clock.
    EXPECT_NE(std::string::npos, transportFile("raw_dup_reversed").find(std::string("\r\n") + kPtpLine + "\r\n"));
}

// Checks that an activation reaches the file: the new destination from the PATCH and a newer
// session id and version, with the source address kept because the PATCH does not mention it.
TEST_F(SdpTransportFile, FileFollowsTheActiveLegsAndVersion) {
    // The test clock does not advance by itself. It is moved before the PATCH so that the
    // activation already sees the new time; 1700000100 in the o= line can then be told from the
    // 1700000000 of the start.
    host->setTaiTime({1700000100, 0});
    // One entry in "transport_params" because raw_single has one leg. Only the address and the
    // port change, so the other parameters have to keep their values.
    const std::string patch = R"({"master_enable": true, "activation": {"mode": "activate_immediate"},
        "transport_params": [{"destination_ip": "239.1.1.9", "destination_port": 6000}]})";
    // Position 0 means that the response begins with this status line; a different status gives
    // npos or a later position and fails. It is an ASSERT because polling for the new file is
    // pointless when the PATCH was refused.
    ASSERT_EQ(0u, request("PATCH", url("raw_single", "staged"), patch).find("HTTP/1.1 200 OK"));
    std::string file;
    // The new legs may become active after the PATCH has been answered, so the file is fetched
    // until the new address shows, at most 100 times. The string starts out empty, which
    // guarantees a first fetch. If the address never appears, the last response is kept and
    // printed by the check below.
    for (int attempt = 0; attempt < 100 && file.find("239.1.1.9") == std::string::npos; ++attempt)
        file = transportFile("raw_single");
    // One unbroken piece from the o= line to the source filter. The loop stops at the first file
    // with the new address, so that same file must already have port 6000 and the new version; a
    // mix of old and new values fails.
    EXPECT_NE(std::string::npos,
              file.find("o=vantrel-test 1700000100 1700000100 IN IP4 198.51.100.1\r\n"
                        "s=Raw video\r\nt=0 0\r\na=recvonly\r\nm=video 6000 RTP/AVP 96\r\nc=IN IP4 239.1.1.9/64\r\n"
                        "a=source-filter: incl IN IP4 239.1.1.9 198.51.100.1\r\n"))
        << file;
}

TEST_F(SdpTransportFile, NoFileWithoutClockLines) {
    // Created ahead of the requests so that their messages are caught. Both cases return the same
    // 404 to the client, and only the logged error tells a sender without a usable interface from
    // an unknown id.
    vantrel_test::LogCapture log(vantrel::logger::error);
    const std::string notFound =
        is05_test::cannedHead("HTTP/1.1 404 NOT FOUND") + "Error: 404 requested resource does not exist";
    // Its one binding names no interface of the node: no clock line, no file.
    EXPECT_EQ(notFound, transportFile("unbound"));
    EXPECT_TRUE(log.contains("No sender interfaces found\n")) << log.text();
    // The leaf ignores what follows; the id is the piece before the last "/transportfile".
    EXPECT_EQ(notFound, request("GET", url("l24", "transportfile/nosuch/transportfile")));
    // The path names l24, which does exist, and then nosuch ahead of the last "/transportfile".
    // The logged id shows that the later piece was looked up; had l24 been taken, its file would
    // have come back in place of the 404.
    EXPECT_TRUE(log.contains("Sender with id nosuch not found\n")) << log.text();
}

}  // namespace
