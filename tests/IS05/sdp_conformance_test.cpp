// Senders' transport files as strict peers read them: every kind, layout,
// addressing and PTP state is served over HTTP and checked by AMWA's sdpoker
// (which fetches the file itself) and parsed by the npm sdp-transform, both
// installed under tests/tools by scripts/install-deps. sdpoker 0.1.0 has known
// limits: it applies the ST 2110-20 raw-video rules to every "m=video"
// (JPEG XS, H.264 and ancillary data included) and looks for "interlaced"
// beside "segmented" where ST 2110-20 names the parameter "interlace". Its
// findings that come from these limits are listed per sender below as
// expected; any other finding fails. sdp-transform has no grammar for
// "a=duplication-delay". The lines that the files must hold are compared as
// text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "IS04/example_node.h"
#include "is05_client.h"
#include "sdp_test_node.h"
#include "support/command.h"
#include "support/isolation.h"
#include "support/json_text.h"

namespace {

// VANTREL_SOURCE_DIR has to be a string literal, since it is joined to the text after it by plain
// literal concatenation. kTools must stay above kSdpoker, because constants of one file are
// initialised in the order they are written.
const std::string kTools = VANTREL_SOURCE_DIR "/tests/tools";
const std::string kSdpoker = kTools + "/node_modules/.bin/sdpoker";
// The strict checks; "--nmos false" because sdpoker's NMOS rule wants a
// file name ending in ".sdp", where IS-05 names the resource "transportfile".
const std::string kStrict = "--nmos false --checkEndings --shaping --whitespace --should --useIP4";

// Each sender goes by two names: its key under "resources" ("raw_progressive"), which the table in
// rows() uses, and its resource_id ("raw-progressive"), which keys "sdp_values". Entries such as
// device0 and video_flow0 are listed but not defined here; they come from the example
// configuration this is merged over. Two interface_bindings make a duplicated stream. With
// different destination addresses or ports, rows() expects two media sections; with the same ones
// it expects one section with two SSRCs, and if the interface is the same too, a duplication
// delay. The text must not contain a parenthesis followed by a quote, which ends the raw literal.
const char kConfig[] = R"({
"node": {
    "node_type": "conformance",
    "node_type_resources": {"conformance": ["device0", "video_source0", "video_flow0", "audio_source0",
        "audio_flow0", "anc_source0", "anc_flow0", "interlaced_flow", "psf_flow", "ipmx_flow", "jxs_flow",
        "jxs_plain_flow", "h264_flow", "h264_plain_flow", "l16_flow", "ipmx_l16_flow", "ipmx_l24_flow",
        "raw_progressive", "raw_unicast", "raw_interlaced_dup", "raw_psf_ssrc", "ipmx_raw", "jxs_ipmx_dup",
        "jxs_plain", "h264_ipmx", "h264_ipmx_dup", "h264_plain", "l24_2_1ms", "l24_8_125us_dup",
        "l24_16_250us_delay", "l16_8_1ms", "l16_10_250us", "l16_16_125us_unicast", "ipmx_l16_2_1ms",
        "ipmx_l24_10_250us_dup", "anc_single", "anc_dup", "anc_delay"]},
    "resources": {
        "interlaced_flow": {"type": "flow", "parent": "video_source0", "media_type": "video/raw",
            "frame_width": 1920, "frame_height": 1080, "frame_rate": "59.94", "interlace_mode": "interlaced_tff",
            "colorspace": "YCR422", "colorimetry": "BT709", "transfer_characteristics": "SDR", "bit_depth": 10},
        "psf_flow": {"type": "flow", "parent": "video_source0", "media_type": "video/raw", "frame_width": 1920,
            "frame_height": 1080, "frame_rate": "25", "interlace_mode": "interlaced_psf", "colorspace": "YCR444",
            "colorimetry": "BT709", "transfer_characteristics": "SDR", "bit_depth": 10},
        "ipmx_flow": {"type": "flow", "parent": "video_source0", "media_type": "video/raw", "frame_width": 1280,
            "frame_height": 720, "frame_rate": "50", "interlace_mode": "progressive", "colorspace": "YCR420",
            "colorimetry": "BT709", "transfer_characteristics": "SDR", "bit_depth": 8, "ipmx": true},
        "jxs_flow": {"type": "flow", "parent": "video_source0", "media_type": "video/jxsv", "frame_width": 3840,
            "frame_height": 2160, "frame_rate": "59.94", "interlace_mode": "progressive", "colorspace": "YCR444",
            "colorimetry": "BT2100", "transfer_characteristics": "PQ", "bit_depth": 10, "ipmx": true},
        "jxs_plain_flow": {"type": "flow", "parent": "video_source0", "media_type": "video/jxsv",
            "frame_width": 1920, "frame_height": 1080, "frame_rate": "30", "interlace_mode": "progressive",
            "colorspace": "YCR422", "colorimetry": "BT709", "transfer_characteristics": "SDR", "bit_depth": 10},
        "h264_flow": {"type": "flow", "parent": "video_source0", "media_type": "video/H264", "frame_width": 1920,
            "frame_height": 1080, "frame_rate": "50", "interlace_mode": "progressive", "colorspace": "YCR420",
            "colorimetry": "BT709", "transfer_characteristics": "SDR", "bit_depth": 8, "ipmx": true},
        "h264_plain_flow": {"type": "flow", "parent": "video_source0", "media_type": "video/H264",
            "frame_width": 1280, "frame_height": 720, "frame_rate": "25", "interlace_mode": "progressive",
            "colorspace": "YCR420", "colorimetry": "BT709", "transfer_characteristics": "SDR", "bit_depth": 8},
        "l16_flow": {"type": "flow", "parent": "audio_source0", "media_type": "audio/L16", "sample_mode": "L16",
            "sample_rate": 48000, "bit_depth": 16},
        "ipmx_l16_flow": {"type": "flow", "parent": "audio_source0", "media_type": "audio/L16",
            "sample_mode": "L16", "sample_rate": 48000, "bit_depth": 16, "ipmx": true},
        "ipmx_l24_flow": {"type": "flow", "parent": "audio_source0", "media_type": "audio/L24",
            "sample_mode": "L24", "sample_rate": 48000, "bit_depth": 24, "ipmx": true},
        "raw_progressive": {"type": "sender", "parent": "video_flow0", "resource_id": "raw-progressive",
            "packing_mode": "2110GPM", "transfer_profile": "2110TPN", "interface_bindings": ["vtx0"],
            "destination_ip": ["239.1.1.1"], "source_port": [5000], "destination_port": [5004], "rtp_payload": [96]},
        "raw_unicast": {"type": "sender", "parent": "video_flow0", "resource_id": "raw-unicast",
            "transport": "urn:x-nmos:transport:rtp.ucast", "packing_mode": "2110BPM", "transfer_profile": "2110TPW",
            "interface_bindings": ["vtx0"], "destination_ip": ["198.51.100.50"], "source_port": [5000],
            "destination_port": [5004], "rtp_payload": [96]},
        "raw_interlaced_dup": {"type": "sender", "parent": "interlaced_flow", "resource_id": "raw-interlaced-dup",
            "packing_mode": "2110BPM", "transfer_profile": "2110TPN", "interface_bindings": ["vtx0", "vtx1"],
            "destination_ip": ["239.1.2.1", "239.1.2.2"], "source_port": [5000, 5000],
            "destination_port": [5004, 5004], "rtp_payload": [96, 96]},
        "raw_psf_ssrc": {"type": "sender", "parent": "psf_flow", "resource_id": "raw-psf-ssrc",
            "packing_mode": "2110GPM", "transfer_profile": "2110TPN", "interface_bindings": ["vtx0", "vtx1"],
            "destination_ip": ["239.1.3.1", "239.1.3.1"], "source_port": [5000, 5000],
            "destination_port": [5004, 5004], "rtp_payload": [96, 96]},
        "ipmx_raw": {"type": "sender", "parent": "ipmx_flow", "resource_id": "ipmx-raw",
            "packing_mode": "2110GPM", "transfer_profile": "2110TPNL", "interface_bindings": ["vtx0"],
            "destination_ip": ["239.1.4.1"], "source_port": [5000], "destination_port": [5004], "rtp_payload": [98]},
        "jxs_ipmx_dup": {"type": "sender", "parent": "jxs_flow", "resource_id": "jxs-ipmx-dup",
            "packing_mode": "2110GPM", "transfer_profile": "2110TPNL", "interface_bindings": ["vtx0", "vtx1"],
            "destination_ip": ["239.1.5.1", "239.1.5.2"], "source_port": [5010, 5010],
            "destination_port": [5020, 5020], "rtp_payload": [112, 112]},
        "jxs_plain": {"type": "sender", "parent": "jxs_plain_flow", "resource_id": "jxs-plain",
            "packing_mode": "2110GPM", "transfer_profile": "2110TPN", "interface_bindings": ["vtx0"],
            "destination_ip": ["239.1.6.1"], "source_port": [5010], "destination_port": [5020], "rtp_payload": [112]},
        "h264_ipmx": {"type": "sender", "parent": "h264_flow", "resource_id": "h264-ipmx",
            "interface_bindings": ["vtx0"], "destination_ip": ["239.1.7.1"], "source_port": [5000],
            "destination_port": [5004], "rtp_payload": [99]},
        "h264_ipmx_dup": {"type": "sender", "parent": "h264_flow", "resource_id": "h264-ipmx-dup",
            "interface_bindings": ["vtx0", "vtx1"], "destination_ip": ["239.1.8.1", "239.1.8.2"],
            "source_port": [5000, 5000], "destination_port": [5004, 5004], "rtp_payload": [99, 99]},
        "h264_plain": {"type": "sender", "parent": "h264_plain_flow", "resource_id": "h264-plain",
            "interface_bindings": ["vtx0"], "destination_ip": ["239.1.9.1"], "source_port": [5000],
            "destination_port": [5004], "rtp_payload": [99]},
        "l24_2_1ms": {"type": "sender", "parent": "audio_flow0", "resource_id": "l24-2", "num_channels": 2,
            "packet_time": 1000, "interface_bindings": ["vtx0"], "destination_ip": ["239.2.1.1"],
            "source_port": [5030], "destination_port": [5030], "rtp_payload": [97]},
        "l24_8_125us_dup": {"type": "sender", "parent": "audio_flow0", "resource_id": "l24-8", "num_channels": 8,
            "packet_time": 125, "interface_bindings": ["vtx0", "vtx1"], "destination_ip": ["239.2.2.1", "239.2.2.2"],
            "source_port": [5030, 5030], "destination_port": [5030, 5030], "rtp_payload": [97, 97]},
        "l24_16_250us_delay": {"type": "sender", "parent": "audio_flow0", "resource_id": "l24-16",
            "num_channels": 16, "packet_time": 250, "interface_bindings": ["vtx0", "vtx0"],
            "destination_ip": ["239.2.3.1", "239.2.3.1"], "source_port": [5030, 5030],
            "destination_port": [5030, 5030], "rtp_payload": [97, 97]},
        "l16_8_1ms": {"type": "sender", "parent": "l16_flow", "resource_id": "l16-8", "num_channels": 8,
            "packet_time": 1000, "interface_bindings": ["vtx0"], "destination_ip": ["239.2.4.1"],
            "source_port": [5030], "destination_port": [5030], "rtp_payload": [96]},
        "l16_10_250us": {"type": "sender", "parent": "l16_flow", "resource_id": "l16-10", "num_channels": 10,
            "packet_time": 250, "interface_bindings": ["vtx0"], "destination_ip": ["239.2.5.1"],
            "source_port": [5030], "destination_port": [5030], "rtp_payload": [96]},
        "l16_16_125us_unicast": {"type": "sender", "parent": "l16_flow", "resource_id": "l16-16",
            "transport": "urn:x-nmos:transport:rtp.ucast", "num_channels": 16, "packet_time": 125,
            "interface_bindings": ["vtx0"], "destination_ip": ["198.51.100.60"], "source_port": [5030],
            "destination_port": [5030], "rtp_payload": [96]},
        "ipmx_l16_2_1ms": {"type": "sender", "parent": "ipmx_l16_flow", "resource_id": "ipmx-l16-2",
            "num_channels": 2, "packet_time": 1000, "interface_bindings": ["vtx0"], "destination_ip": ["239.2.6.1"],
            "source_port": [5040], "destination_port": [5042], "rtp_payload": [100]},
        "ipmx_l24_10_250us_dup": {"type": "sender", "parent": "ipmx_l24_flow", "resource_id": "ipmx-l24-10",
            "num_channels": 10, "packet_time": 250, "interface_bindings": ["vtx0", "vtx1"],
            "destination_ip": ["239.2.7.1", "239.2.7.2"], "source_port": [5040, 5040],
            "destination_port": [5042, 5042], "rtp_payload": [100, 100]},
        "anc_single": {"type": "sender", "parent": "anc_flow0", "resource_id": "anc-single",
            "interface_bindings": ["vtx0"], "destination_ip": ["239.3.1.1"], "source_port": [5050],
            "destination_port": [5050], "rtp_payload": [101]},
        "anc_dup": {"type": "sender", "parent": "anc_flow0", "resource_id": "anc-dup",
            "interface_bindings": ["vtx0", "vtx1"], "destination_ip": ["239.3.2.1", "239.3.2.1"],
            "source_port": [5050, 5050], "destination_port": [5050, 5052], "rtp_payload": [101, 101]},
        "anc_delay": {"type": "sender", "parent": "anc_flow0", "resource_id": "anc-delay",
            "interface_bindings": ["vtx0", "vtx0"], "destination_ip": ["239.3.3.1", "239.3.3.1"],
            "source_port": [5050, 5050], "destination_port": [5050, 5050], "rtp_payload": [101, 101]}
    }
},
"hw-interface": {
    "control_interfaces": ["vtx0", "vtx1"],
    "sdp_values": {
        "raw-progressive": {"troff": 1234},
        "ipmx-raw": {"measured_pix_clk": 74250000, "vtotal": 750, "htotal": 1980},
        "jxs-ipmx-dup": {"bandwidth": 800000, "packet_mode": 0, "profile": "High444.12", "level": "4k-2",
            "sublevel": "Sublev4bpp", "ssrc": 7, "measured_pix_clk": 594000000, "vtotal": 2250, "htotal": 4400},
        "jxs-plain": {"bandwidth": 200000, "packet_mode": 1, "profile": "Main422.10", "level": "2k-1",
            "sublevel": "Sublev3bpp", "ssrc": 9},
        "h264-ipmx": {"measured_pix_clk": 148500000, "vtotal": 1125, "htotal": 2640, "profile_level_id": "640028"},
        "h264-ipmx-dup": {"measured_pix_clk": 148500000, "vtotal": 1125, "htotal": 2640},
        "ipmx-l16-2": {"measured_sample_rate": 47999},
        "anc-single": {"vpid_code": 133}
    }
}})";

// sdpoker's findings where its limits meet a stream of ours, for stream
// `stream` (counting from 1) whose "a=rtpmap:" and "a=fmtp:" lines are lines
// `rtpmap` and `fmtp` of the file.
using Findings = std::vector<std::string>;

std::string at(int line, int stream, const std::string& finding) {
    return "Line " + std::to_string(line) + ": For stream " + std::to_string(stream) + ", " + finding;
}

// Every "m=video" taken for ST 2110-20 raw video: the encoding name.
Findings notRaw(int stream, int rtpmap) {
    // Reported against the rtpmap line, where the encoding name stands, while the findings about
    // format parameters point to the fmtp line. The two line numbers are therefore passed
    // separately and must not be swapped.
    return {at(rtpmap, stream, "encoding name must be media sub-type 'raw', as per SMPTE ST 2110-20 Section 7.1.")};
}

// JPEG XS (ST 2110-22) names its own SSN.
Findings rawRulesOnJpegXs(int stream, int rtpmap, int fmtp) {
    Findings findings = notRaw(stream, rtpmap);
    // jxs_plain has SSN=ST2110-22:2019 in its fmtp line, as the table demands, so this finding is
    // expected beside the one on the encoding name: two for each JPEG XS stream.
    findings.push_back(at(fmtp, stream,
                          "format parameter 'SSN' is not set to the required value 'ST2110-20:2017', as per SMPTE ST "
                          "2110-20 Section 7.2."));
    return findings;
}

// H.264 (RFC 6184) carries none of the raw-video parameters, nor ST 2110-21's TP.
Findings rawRulesOnH264(int stream, int rtpmap, int fmtp) {
    Findings findings = notRaw(stream, rtpmap);
    // A missing TP is worded differently from the other missing parameters and cites another
    // standard, so it cannot join the loop below.
    findings.push_back(
        at(fmtp, stream, "parameter 'TP' is not provided, as required by SMPTE ST 2110-21 Section 8.1."));
    // One finding for each absent parameter. With the encoding name and TP that makes 10 for an
    // H.264 stream, and 20 for h264_ipmx_dup with its two streams. The order here is free, because
    // the test sorts both lists before it compares them.
    for (const char* parameter : {"PM", "SSN", "colorimetry", "depth", "exactframerate", "height", "sampling", "width"})
        findings.push_back(
            at(fmtp, stream,
               std::string("required parameter '") + parameter + "' is missing, as per SMPTE ST 2110-20 Section 7.2."));
    return findings;
}

// ST 2110-20 names a segmented frame "interlace; segmented".
Findings segmentedBesideInterlace(int stream, int fmtp) {
    // Only raw_psf_ssrc expects this, as psf_flow is the one flow in kConfig with interlace_mode
    // "interlaced_psf". A plain interlaced stream, raw_interlaced_dup, must give no finding.
    return {at(fmtp, stream,
               "format parameter 'segmented' is signalled without 'interlaced' being signalled, as per SMPTE ST "
               "2110-20 Section 7.3.")};
}

// A "should": the flows carry no signal range, and without RANGE a receiver
// reads the default (NARROW) that the parameter would state.
Findings rangeForBt2100(int stream, int fmtp) {
    // Expected for jxs_ipmx_dup alone, whose flow is the one in kConfig with BT2100 colorimetry.
    // This message says "SMPTE 2110-20" without the "ST" found in the others, and has to stay so
    // for the exact comparison.
    return {at(fmtp, stream,
               "format parameter 'colorimetry' is 'BT2100' and so a 'RANGE' parameter should also be specified, as "
               "per SMPTE 2110-20 Section 7.5.")};
}

// Lets a row join the findings of several rules and streams in one expression. `first` is taken by
// value, so the left operand is extended as a copy and neither argument of the caller changes.
// Duplicates are kept, as each finding has to be matched by one of its own.
Findings operator+(Findings first, const Findings& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A sender of the table: the checks sdpoker is asked for beyond the strict
// ones, the findings expected of it, the number of media sections, and lines
// the file must hold ("{cname}" stands for the node's canonical name).
struct Row {
    // The sender's key under "resources" in kConfig, not its resource_id. It is used both to fetch
    // the file and to build the address handed to sdpoker.
    const char* sender;
    // Put unquoted on the shell command line after kStrict, so that several options separated by
    // spaces reach sdpoker as separate arguments.
    const char* options;
    Findings findings;
    size_t sections;
    // Whole lines without their CR LF. Trailing blanks count, so an fmtp line that ends in "; "
    // must be written that way here.
    std::vector<std::string> lines;
};

// The PTP state of the host while the files are made, and the reference
// clock line it gives for a section bound to vtx0.
struct PtpState {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores, as GoogleTest requires.
    const char* name;
    // JSON text handed to the simulated system's setPtpClock.
    const char* settings;
    // Needed in each sender's file, which works because every sender in kConfig has a leg bound to
    // vtx0.
    const char* refclk;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. It has to
// stay in the namespace of PtpState; otherwise the raw bytes of the struct are printed instead.
void PrintTo(const PtpState& state, std::ostream* out) { *out << state.name; }

// A locked clock is expected to give its identity in upper case followed by the domain, so
// "08-00-11-ff-fe-22-33-44" in domain 42 ends in "FF-FE-22-33-44:42". An unlocked clock gives the
// MAC address of vtx0 with dashes, even though an identity is set. A locked clock without an
// identity gives "traceable" and no domain.
const PtpState kPtpStates[] = {
    {"locked", R"({"locked": true, "clock_identity": "08-00-11-ff-fe-22-33-44", "domain": 42})",
     "a=ts-refclk:ptp=IEEE1588-2008:08-00-11-FF-FE-22-33-44:42"},
    {"unlocked", R"({"locked": false, "clock_identity": "08-00-11-ff-fe-22-33-44", "domain": 42})",
     "a=ts-refclk:localmac=02-00-00-00-01-01"},
    {"locked_without_identity", R"({"locked": true, "domain": -1})", "a=ts-refclk:ptp=IEEE1588-2008:traceable"},
};

const std::vector<Row>& rows() {
    // These fragments are joined into complete fmtp lines. Each ends in "; " so that the next one
    // can follow directly, and their order matters because lines are compared as text.
    const std::string raw1080 = "width=1920; height=1080; ";
    const std::string rawFormat = "depth=10; TCS=SDR; colorimetry=BT709; ";
    // jxs_ipmx_dup must hold the same parameters in two orders: one line starts with sampling,
    // width and height, the other, built from this fragment and the next, starts with packetmode.
    // Both lines have to be present, so neither can stand in for the other.
    const std::string xsIpmx =
        "a=fmtp:112 packetmode=0; profile=High444.12; level=4k-2; sublevel=Sublev4bpp; "
        "measuredpixclk=594000000; vtotal=2250; htotal=4400; ";
    const std::string xsIpmxFormat =
        "sampling=YCbCr-4:4:4; width=3840; height=2160; exactframerate=60000/1001; "
        "depth=10; TCS=PQ; colorimetry=BT2100; PM=2110GPM; SSN=ST2110-22:2019; "
        "TP=2110TPNL; PAR=1:1; IPMX; ";
    const std::string h264Timing = "measuredpixclk=148500000; vtotal=1125; htotal=2640; IPMX; ";
    // Built on the first call only; later calls return the same table. Expected values follow from
    // kConfig. A "59.94" flow gives exactframerate=60000/1001 when progressive (jxs_flow) but
    // 30000/1001 when interlaced_tff (interlaced_flow), while psf_flow keeps its 25. A packet_time
    // of 125 gives ptime 0.125 and one of 1000 gives 1.000. The rtcp port is the destination port
    // plus one, so 5020 gives 5021. A sender added to kConfig is tested only once it has a row
    // here.
    static const std::vector<Row> table{
        {"raw_progressive",
         "--multicast --videoOnly",
         {},
         1,
         {"c=IN IP4 239.1.1.1/64", "a=fmtp:96 sampling=YCbCr-4:2:2; " + raw1080 + "exactframerate=60000/1001; " +
                                       rawFormat +
                                       "PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPN; PAR=1:1; TROFF=1234; "}},
        {"raw_unicast",
         "--unicast --videoOnly",
         {},
         1,
         {"c=IN IP4 198.51.100.50", "a=fmtp:96 sampling=YCbCr-4:2:2; " + raw1080 + "exactframerate=60000/1001; " +
                                        rawFormat + "PM=2110BPM; SSN=ST2110-20:2017; TP=2110TPW; PAR=1:1; "}},
        {"raw_interlaced_dup",
         "--multicast --duplicate --videoOnly",
         {},
         2,
         {"a=fmtp:96 sampling=YCbCr-4:2:2; " + raw1080 + "exactframerate=30000/1001; " + rawFormat +
          "PM=2110BPM; SSN=ST2110-20:2017; TP=2110TPN; PAR=1:1; interlace; "}},
        {"raw_psf_ssrc",
         "--multicast --duplicate --videoOnly",
         segmentedBesideInterlace(1, 9),
         1,
         {"a=fmtp:96 sampling=YCbCr-4:4:4; " + raw1080 + "exactframerate=25; " + rawFormat +
              "PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPN; PAR=1:1; interlace; segmented; ",
          "a=ssrc:1000 cname:{cname}", "a=ssrc:1010 cname:{cname}"}},
        {"ipmx_raw",
         "--multicast --videoOnly",
         {},
         1,
         {"a=fmtp:98 sampling=YCbCr-4:2:0; width=1280; height=720; measuredpixclk=74250000; vtotal=750; "
          "htotal=1980; exactframerate=50; depth=8; TCS=SDR; colorimetry=BT709; PM=2110GPM; SSN=ST2110-20:2017; "
          "TP=2110TPNL; PAR=1:1; IPMX; "}},
        {"jxs_ipmx_dup",
         "--multicast --duplicate",
         rawRulesOnJpegXs(1, 12, 14) + rangeForBt2100(1, 14) + rawRulesOnJpegXs(2, 23, 25) + rangeForBt2100(2, 25),
         2,
         {"a=ssrc:7 cname:{cname}", "a=rtcp:5021 IN IP4 239.1.5.1",
          "a=fmtp:112 sampling=YCbCr-4:4:4; width=3840; height=2160; packetmode=0; profile=High444.12; "
          "level=4k-2; sublevel=Sublev4bpp; measuredpixclk=594000000; vtotal=2250; htotal=4400; "
          "exactframerate=60000/1001; depth=10; TCS=PQ; colorimetry=BT2100; PM=2110GPM; SSN=ST2110-22:2019; "
          "TP=2110TPNL; PAR=1:1; IPMX; ",
          xsIpmx + xsIpmxFormat}},
        {"jxs_plain",
         "--multicast",
         rawRulesOnJpegXs(1, 11, 12),
         1,
         {"b=AS:200000", "a=ssrc:9 cname:{cname}",
          "a=fmtp:112 packetmode=1; profile=Main422.10; level=2k-1; sublevel=Sublev3bpp; sampling=YCbCr-4:2:2; " +
              raw1080 + "exactframerate=30; " + rawFormat + "PM=2110GPM; SSN=ST2110-22:2019; TP=2110TPN; PAR=1:1; "}},
        {"h264_ipmx",
         "--multicast",
         rawRulesOnH264(1, 9, 10),
         1,
         {"a=rtpmap:99 H264/90000", "a=fmtp:99 profile-level-id=640028; packetization-mode=1; " + h264Timing}},
        {"h264_ipmx_dup",
         "--multicast --duplicate",
         rawRulesOnH264(1, 10, 11) + rawRulesOnH264(2, 18, 19),
         2,
         {"a=rtpmap:99 H264/90000", "a=fmtp:99 packetization-mode=1; " + h264Timing}},
        {"h264_plain", "--multicast", rawRulesOnH264(1, 9, 10), 1, {"a=fmtp:99 packetization-mode=1; "}},
        {"l24_2_1ms", "--multicast --audioOnly", {}, 1, {"a=rtpmap:97 L24/48000/2", "a=ptime:1.000"}},
        {"l24_8_125us_dup", "--multicast --duplicate --audioOnly", {}, 2, {"a=rtpmap:97 L24/48000/8", "a=ptime:0.125"}},
        {"l24_16_250us_delay",
         "--multicast --duplicate --audioOnly",
         {},
         1,
         {"a=rtpmap:97 L24/48000/16", "a=ptime:0.250", "a=ssrc:1000 cname:{cname}", "a=duplication-delay:50"}},
        {"l16_8_1ms", "--multicast --audioOnly", {}, 1, {"a=rtpmap:96 L16/48000/8", "a=ptime:1.000"}},
        {"l16_10_250us", "--multicast --audioOnly", {}, 1, {"a=rtpmap:96 L16/48000/10", "a=ptime:0.250"}},
        {"l16_16_125us_unicast",
         "--unicast --audioOnly",
         {},
         1,
         {"c=IN IP4 198.51.100.60", "a=rtpmap:96 L16/48000/16", "a=ptime:0.125"}},
        {"ipmx_l16_2_1ms",
         "--multicast --audioOnly --channelOrder",
         {},
         1,
         {"a=fmtp:100 channel-order=SMPTE2110.(U02); IPMX; measuredsamplerate=47999", "a=ptime:1.000"}},
        {"ipmx_l24_10_250us_dup",
         "--multicast --duplicate --audioOnly --channelOrder",
         {},
         2,
         {"a=fmtp:100 channel-order=SMPTE2110.(U10); IPMX", "a=rtcp:5043 IN IP4 239.2.7.2", "a=ptime:0.250"}},
        {"anc_single", "--multicast", {}, 1, {"a=rtpmap:101 smpte291/90000", "a=fmtp:101 VPID_Code=133; "}},
        {"anc_dup", "--multicast --duplicate", {}, 2, {"a=mid:primary", "a=mid:secondary"}},
        {"anc_delay", "--multicast --duplicate", {}, 1, {"a=ssrc:1010 cname:{cname}", "a=duplication-delay:50"}},
    };
    return table;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // Splits at LF only, so a CR before it would stay on the line. Empty lines are dropped and a
    // last line without LF is kept; empty text gives no lines.
    for (std::string line; std::getline(stream, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// sdpoker's findings, without their numbers ("1: Line 10: ..." gives
// "Line 10: ..."). Anything else it prints is a failure of the run itself.
std::vector<std::string> sdpokerFindings(const std::string& options, const std::string& url) {
    // The error stream is merged into the output, so that a message from the shell or from Node.js
    // meets the check on numbered lines below instead of being lost. The URL is quoted for the
    // shell, the options are not.
    const vantrel_test::CommandResult run =
        vantrel_test::runCommand(kSdpoker + " " + kStrict + " " + options + " '" + url + "' 2>&1");
    std::vector<std::string> findings;
    for (const std::string& line : splitLines(run.output)) {
        // The summary line that begins with "Found " is not a finding. A call to rfind with
        // position 0 tests just the start of the line.
        if (line.rfind("Found ", 0) == 0) continue;
        const size_t colon = line.find(": ");
        const bool numbered = colon != std::string::npos && colon > 0 && line.find_first_not_of("0123456789") == colon;
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions can be used only in
        // functions that return void.
        EXPECT_TRUE(numbered) << "sdpoker: " << run.output;
        // Skips the colon and the blank after it, which leaves text in the form that at() builds.
        if (numbered) findings.push_back(line.substr(colon + 2));
    }
    // The status has to agree with the findings: 0 with none, 1 with some. A run that stops
    // without printing anything thus fails on any other status instead of passing as a file with
    // no findings.
    EXPECT_EQ(findings.empty() ? 0 : 1, run.status) << run.output;
    return findings;
}

// What sdp-transform has no grammar for, and the number of media sections.
struct Parsed {
    // Every output line of the script that does not start with "media ", error messages included,
    // since the error stream is merged in.
    std::vector<std::string> invalid;
    // Stays 0 when the script prints no "media " line, which no row accepts.
    size_t sections = 0;
};

Parsed parseWithSdpTransform(const std::string& text) {
    // A writable array, because mkstemp replaces the six X characters in place with the name it
    // has chosen.
    char path[] = "/tmp/sdp-conformance-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_LE(0, fd);
    // The empty result also fails the caller's comparison of sections, as each row expects at
    // least one.
    if (fd < 0) return {};
    // mkstemp is needed only to create the file under a unique name; the text is written through a
    // stream of its own.
    close(fd);
    // The temporary stream is flushed and closed at the end of this statement, before the script
    // reads the file. A named stream would still be open, perhaps with unwritten text in its
    // buffer. Binary mode keeps the CR LF endings as they are.
    std::ofstream(path, std::ios::binary) << text;
    const vantrel_test::CommandResult run =
        vantrel_test::runCommand("node '" + kTools + "/sdp_transform_invalid.js' " + path + " 2>&1");
    // Removed only after the command has returned, since the script opens the file by its name.
    unlink(path);
    EXPECT_EQ(0, run.status) << run.output;
    Parsed parsed;
    for (const std::string& line : splitLines(run.output)) {
        // The text after "media " must begin with a number, as std::stoul throws if it finds none.
        if (line.rfind("media ", 0) == 0)
            parsed.sections = std::stoul(line.substr(6));
        else
            parsed.invalid.push_back(line);
    }
    return parsed;
}

bool holdsLine(const std::string& text, const std::string& line) {
    // The CR LF put in front lets the first line of the file match like the others. With an ending
    // required on both sides, part of a line does not count: "a=ptime:1.000" is not found in
    // "a=ptime:1.0000". A last line without its CR LF is not found either.
    return ("\r\n" + text).find("\r\n" + line + "\r\n") != std::string::npos;
}

// Runs its test once for each entry of kPtpStates, with the node of SdpNodeTest started afresh
// each time.
class SdpConformance : public is05_test::SdpNodeTest, public ::testing::WithParamInterface<PtpState> {
protected:
    void SetUp() override {
        // Checked before the node is started, so that a machine without the tools gets this one
        // message and not a failure for each sender.
        ASSERT_EQ(0, access(kSdpoker.c_str(), X_OK)) << kSdpoker << " is missing: run scripts/install-deps";
        startSdpNode(kConfig);
        // Has to follow startSdpNode, which sets `host`. The node is already running by then, so
        // the files must show the clock as it is when they are fetched, not as it was at the
        // start.
        host->setPtpClock(GetParam().settings);
    }
};

// One node serves all the rows, so a failure for one sender is recorded and the loop goes on,
// apart from the ASSERT on the response head, which ends the test.
TEST_P(SdpConformance, EverySendersFilePassesTheCheckers) {
    for (const Row& row : rows()) {
        // Adds the sender's name to each failure in this pass of the loop; without it the messages
        // would not tell which row they belong to.
        SCOPED_TRACE(row.sender);
        const is04_test::Response response = is04_test::splitResponse(transportFile(row.sender));
        ASSERT_EQ(is05_test::kSdpHead, response.head);
        const std::string& text = response.body;

        // sdpoker makes its own request for the file, so its findings come from a second GET and
        // not from `text`, which the checks further down use.
        std::vector<std::string> findings = sdpokerFindings(row.options, url(row.sender, "transportfile"));
        std::vector<std::string> expected = row.findings;
        // Sorted because the helpers list findings by rule and not in sdpoker's order. Duplicates
        // still count, and an expected finding that no longer appears fails just as a new one
        // does. The table is const, so a copy is sorted.
        std::sort(findings.begin(), findings.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, findings) << text;

        const Parsed parsed = parseWithSdpTransform(text);
        // Read from the file and not from the row, as it only decides what sdp-transform should
        // reject. That the line is there at all is demanded by the `lines` of l24_16_250us_delay
        // and anc_delay.
        const bool delay = holdsLine(text, "a=duplication-delay:50");
        // sdp-transform's complaint comes without the "a=" prefix, and nothing else may be
        // rejected.
        EXPECT_EQ(delay ? std::vector<std::string>{"duplication-delay:50"} : std::vector<std::string>{}, parsed.invalid)
            << text;
        EXPECT_EQ(row.sections, parsed.sections) << text;

        // One match is enough, so for a sender that also uses vtx1 this does not check the clock
        // line of the other section.
        EXPECT_TRUE(holdsLine(text, GetParam().refclk)) << text;
        // Taken by value because the placeholder is replaced in it; the table is shared by all the
        // PTP states and must keep "{cname}", as the node's id is known only at run time.
        for (std::string line : row.lines) {
            const size_t name = line.find("{cname}");
            // 7 is the length of "{cname}". Only the first occurrence in a line is replaced.
            if (name != std::string::npos) line.replace(name, 7, node->id + "@vantrel.local");
            EXPECT_TRUE(holdsLine(text, line)) << line << "\n" << text;
        }
    }
}

// Names the tests after the state, such as
// "Ptp/SdpConformance.EverySendersFilePassesTheCheckers/locked", in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Ptp, SdpConformance, ::testing::ValuesIn(kPtpStates),
                         [](const ::testing::TestParamInfo<PtpState>& info) { return std::string(info.param.name); });

// The example configuration as shipped: its senders' files pass the strict
// checks, and its video senders' settings are ones the node's own schema
// takes.
class ExampleSenders : public is04_test::ExampleNodeTest {};

TEST_F(ExampleSenders, PassTheCheckersAndTheSchema) {
    ASSERT_EQ(0, access(kSdpoker.c_str(), X_OK)) << kSdpoker << " is missing: run scripts/install-deps";
    // Started without kConfig or the veth pair, so the senders are those of the example alone and
    // are reached at kNodeUrl.
    startNode();
    // Owns the parsed tree. The cJSON pointers below only point into it, so it has to live until
    // the loop is done.
    const vantrel_test::Json example =
        vantrel_test::parse(vantrel_test::readFile(VANTREL_SOURCE_DIR "/config/example/node.json").c_str());
    const cJSON* resources = cJSON_GetObjectItem(cJSON_GetObjectItem(example.get(), "node"), "resources");
    // Guards against a test that passes because it looked at nothing: if "node" or "resources"
    // were not found, the loop would not run and the count would stay 0.
    int senders = 0;
    const cJSON* resource = nullptr;
    cJSON_ArrayForEach(resource, resources) {
        if (std::string(cJSON_GetStringValue(cJSON_GetObjectItem(resource, "type"))) != "sender") continue;
        SCOPED_TRACE(resource->string);
        ++senders;
        // resource->string is the key of the entry in the JSON object, the name by which senderId
        // looks the sender up.
        const std::string url = std::string(is04_test::kNodeUrl) + "/x-nmos/connection/v1.0/single/senders/" +
                                is05_test::senderId(node, resource->string) + "/transportfile";
        // No finding is allowed here, unlike in the table above, so an example sender that meets
        // one of sdpoker's limits would fail.
        EXPECT_EQ(Findings{}, sdpokerFindings("--multicast", url));
        const cJSON* packingMode = cJSON_GetObjectItem(resource, "packing_mode");
        // Senders without a packing_mode have no such settings to try and are finished here.
        if (!packingMode) continue;
        // Sends the sender's own two settings back to the node under its key. compact gives JSON
        // text, in which strings already have their quotes, so none are added around the values.
        const std::string settings =
            "{\"" + std::string(resource->string) + "\": {\"packing_mode\": " + vantrel_test::compact(packingMode) +
            ", \"transfer_profile\": " + vantrel_test::compact(cJSON_GetObjectItem(resource, "transfer_profile")) +
            "}}";
        // Position 0 means that the response starts with the 200 status line; any other answer
        // gives npos or a later position and fails.
        EXPECT_EQ(
            0u, is05_test::request("PATCH", std::string(is04_test::kNodeUrl) + "/x-nmos-ext/config-resource", settings)
                    .find("HTTP/1.1 200 OK\r\n"))
            << settings;
    }
    // Has to be changed together with the number of senders in config/example/node.json.
    EXPECT_EQ(3, senders);
}

}  // namespace
