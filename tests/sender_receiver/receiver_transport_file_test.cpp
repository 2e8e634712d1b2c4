// Receivers given SDP transport files over HTTP, on a test host with two
// addressed interfaces (a veth pair, "vtx0" 198.51.100.1 and "vtx1"
// 198.51.100.2): files written by real peers in the test itself (ffmpeg's
// -sdp_file, a GStreamer RTSP server's DESCRIBE) and files of our own after
// the IS-05 documentation's examples and the reading rules, each PATCHed with
// an immediate activation into a receiver, give a table of expected staged
// legs and of the legs the host receives; staged and active documents then
// validate against the official IS-05 schemas. Files a receiver cannot use
// are answered 400 with the reason and change nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "IS04/example_node.h"
#include "endpoint_node.h"
#include "IS05/is05_client.h"
#include "simulated_system.h"
#include "support/command.h"
#include "support/isolation.h"
#include "support/json_text.h"
#include "support/schema_check.h"
#include "support/veth_pair.h"

namespace {

using is05_test::request;

// Sends SDP files to a running node through the IS-05 connection API and follows them to the
// staged and active documents, the simulated host and the file on disk. ReceiverTransportFileTest
// creates the interface pair, starts the node with kConfig and keeps a pointer to the host. On top
// of it, one table of usable files and one of refused files each drive a parameterised test, and a
// last test mixes both outcomes in a bulk POST. sdpOf() produces the text, patchBody() wraps it in
// a request, and leg() and legs() spell out the expected JSON. An activation may reach the host
// after the HTTP answer, so hand-overs are waited for.
const std::string kApi = "http://198.51.100.1:8080/x-nmos/connection/v1.1";

// Receivers of each kind with two legs (leg 0 on vtx0, leg 1 on vtx1) and
// with one.
const char kConfig[] = R"({
"node": {
    "node_type": "rx",
    "node_type_resources": {"rx": ["device0", "video2", "video1", "audio2", "audio1", "data1"]},
    "resources": {
        "video2": {"type": "receiver", "parent": "device0", "frame_width": 1920, "resource_id": "video2",
            "interface_bindings": ["vtx0", "vtx1"], "multicast_ip": ["239.20.0.1", "239.20.0.2"],
            "destination_port": [5004, 5006], "rtp_payload": [100, 101]},
        "video1": {"type": "receiver", "parent": "device0", "frame_width": 1920, "resource_id": "video1",
            "interface_bindings": ["vtx0"], "multicast_ip": ["239.21.0.1"], "destination_port": [5004],
            "rtp_payload": [100]},
        "audio2": {"type": "receiver", "parent": "device0", "sample_mode": "L24", "resource_id": "audio2",
            "interface_bindings": ["vtx0", "vtx1"], "multicast_ip": ["239.22.0.1", "239.22.0.2"],
            "destination_port": [5004, 5006], "rtp_payload": [100, 101]},
        "audio1": {"type": "receiver", "parent": "device0", "sample_mode": "L24", "resource_id": "audio1",
            "interface_bindings": ["vtx0"], "multicast_ip": ["239.23.0.1"], "destination_port": [5004],
            "rtp_payload": [100]},
        "data1": {"type": "receiver", "parent": "device0", "resource_id": "data1", "interface_bindings": ["vtx0"],
            "multicast_ip": ["239.24.0.1"], "destination_port": [5004], "rtp_payload": [100]}
    }
},
"hw-interface": {"control_interfaces": ["vtx0", "vtx1"]}})";

// Where a case's SDP file comes from.
enum class Writer { Ours, Ffmpeg, Gstreamer };

// The outcome is stated twice because the two views differ: the staged legs are the JSON a
// controller reads, while the host's legs also carry the payload type, which the staged ones do
// not show. A null group in the staged leg is an empty "mcast=" on the host's side.
struct FileCase {
    const char* name;
    const char* receiver;
    Writer writer;
    // Ours: the SDP lines (joined with CR LF). ffmpeg: the arguments before
    // "-sdp_file". GStreamer: the launch line, then the multicast group or "".
    std::vector<std::string> source;
    std::string besides;     // further members of the PATCH body, with a leading ","
    std::string stagedLegs;  // the staged "transport_params", members sorted by name
    std::string hostLegs;    // the legs the host receives, vantrel_test::legsText
};

// Lets GoogleTest show the case by its name; the default would be a dump of the struct's bytes.
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

// The end is added after the last line too. An SDP file therefore finishes with CR LF, and the
// ffmpeg arguments finish with the space that separates them from "-sdp_file".
std::string joined(const std::vector<std::string>& lines, const char* end) {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

// The SDP text of a case, written by its peer when it has one.
std::string sdpOf(const FileCase& c) {
    // The peers are real programs run by the test. A failed run is recorded with EXPECT, since
    // ASSERT cannot be used in a function that returns a value; the caller then stops if the text
    // is empty.
    switch (c.writer) {
        case Writer::Ours:
            return joined(c.source, "\r\n");
        case Writer::Ffmpeg: {
            // A route for the multicast it sends, inside the test's own namespace.
            vantrel_test::runCommand("ip route add 224.0.0.0/4 dev lo 2>&1");
            const std::string file = "/tmp/ffmpeg.sdp";
            // The time limit keeps a hanging ffmpeg from blocking the test, and "-y" lets it
            // overwrite an existing file. Its error output is merged into run.output so that a
            // failure shows the reason; the SDP itself comes from the file and is not disturbed by
            // that.
            const vantrel_test::CommandResult run =
                vantrel_test::runCommand("timeout 60 ffmpeg -nostdin -hide_banner -loglevel error -y " +
                                         joined(c.source, " ") + "-sdp_file " + file + " 2>&1");
            EXPECT_EQ(0, run.status) << run.output;
            return vantrel_test::readFile(file);
        }
        case Writer::Gstreamer: {
            // The launch line goes in single quotes because it contains parentheses and
            // exclamation marks that the shell would interpret. It must not contain a single quote
            // itself.
            std::string command = "timeout 60 /usr/bin/python3 '" VANTREL_SOURCE_DIR
                                  "/tests/sender_receiver/gst_rtsp_describe.py' '" +
                                  c.source[0] + "'";
            // An empty group is left off the command line altogether, which gives the unicast
            // description.
            if (c.source.size() > 1 && !c.source[1].empty()) command += " " + c.source[1];
            // Here the standard output is the SDP text, so error output is discarded instead of
            // merged; mixed in, it would become part of the file sent to the receiver.
            const vantrel_test::CommandResult run = vantrel_test::runCommand(command + " 2>/dev/null");
            EXPECT_EQ(0, run.status) << command;
            return run.output;
        }
    }
    // The three writers return above. An empty text from here would end the test at its check that
    // the SDP is not empty.
    return "";
}

// Staged legs, members sorted: multicast group, port, interface, source, RTP on.
std::string leg(const char* group, int port, const char* interface, const char* source, bool rtp) {
    // A null pointer becomes the JSON word null and any other value a quoted string. Nothing is
    // escaped, so the values must be plain addresses.
    auto text = [](const char* value) { return value ? "\"" + std::string(value) + "\"" : std::string("null"); };
    // The members are written in alphabetical order because the tests pass the node's answer
    // through sorted() before comparing. For example, a null group with port 5000 on kVtx1 starts
    // with "destination_port":5000, followed by kVtx1 as "interface_ip" and "multicast_ip":null.
    return "{\"destination_port\":" + std::to_string(port) + ",\"interface_ip\":\"" + interface +
           "\",\"multicast_ip\":" + text(group) + ",\"rtp_enabled\":" + (rtp ? "true" : "false") +
           ",\"source_ip\":" + text(source) + "}";
}

// One leg for the receivers whose names end in 1, two for those ending in 2. A two-leg receiver
// keeps both entries even when the file describes a single stream.
std::string legs(const std::string& first) { return "[" + first + "]"; }
std::string legs(const std::string& first, const std::string& second) { return "[" + first + "," + second + "]"; }

// These repeat the addresses given to the veth pair in SetUp(), without the prefix length, and the
// first is also the host in kApi. The three places have to be changed together.
const char kVtx0[] = "198.51.100.1";
const char kVtx1[] = "198.51.100.2";

// The configured leg 1 of the two-leg receivers, turned off by a one-stream file.
const std::string kVideoLeg1Off = leg("239.20.0.2", 5006, kVtx1, nullptr, false);
// Group, port and interface are those of "audio2" in kConfig: a file with one stream switches leg
// 1 off but leaves its other values alone.
const std::string kAudioLeg1Off = leg("239.22.0.2", 5006, kVtx1, nullptr, false);
// The same switched-off legs as the host sees them, with the configured payload type 101. The
// leading " | " is the separator of legsText(), so these are appended directly to the text of leg
// 0.
const char kVideoHostLeg1Off[] = " | -1/5006 dest= src= mcast=239.20.0.2 rtp=0 pt=101";
const char kAudioHostLeg1Off[] = " | -1/5006 dest= src= mcast=239.22.0.2 rtp=0 pt=101";

// The session part shared by our own files. Its "v=" line is what a text needs to be accepted as
// SDP at all, as the refusal cases show.
const std::vector<std::string> kSession = {"v=0", "o=- 1496222842 1496222842 IN IP4 198.51.100.9", "s=test", "t=0 0"};

// The session lines go in front of the given ones, so whatever a case lists before its first "m="
// line, such as "a=group:DUP" or a "c=" line, still belongs to the session level. The vector is
// taken by value, and the insertion works on that copy.
std::vector<std::string> withSession(std::vector<std::string> lines) {
    lines.insert(lines.begin(), kSession.begin(), kSession.end());
    return lines;
}

// How the file picks interface and group: in "unicast" the "c=" line holds the address of vtx1, so
// leg 0 moves to kVtx1 with a null group, although it is configured on vtx0. A multicast group
// leaves leg 0 on kVtx0. When the described port is 0, as from the GStreamer server, the
// configured 5004 stays. The payload type comes from the "m=" line, which is why type 11 is found
// without an rtpmap line.
std::vector<FileCase> fileCases() {
    // Two legs are filled by a DUP group, by an SSRC group in one section, or by two sources in
    // one filter: sources ending in 20 and 21 go to legs 0 and 1 of "video2", while "video1" takes
    // the first alone. Two sections without a group count as one stream, the first. Parameters
    // beside the file win member by member: port 6000 replaces the file's 5010, but the file's
    // group stays; leg 1 is turned on with a new group and keeps its configured port 5006 and
    // payload type 101.
    return {
        // Written by ffmpeg: a session-level c=, no source filter, no DUP.
        {"ffmpeg_audio_multicast",
         "audio2",
         Writer::Ffmpeg,
         {"-f lavfi -i sine=duration=0.05 -c:a pcm_s24be -f rtp rtp://239.40.0.1:5060"},
         "",
         legs(leg("239.40.0.1", 5060, kVtx0, nullptr, true), kAudioLeg1Off),
         std::string("-1/5060 dest= src= mcast=239.40.0.1 rtp=1 pt=97") + kAudioHostLeg1Off},
        {"ffmpeg_audio_unicast",
         "audio2",
         Writer::Ffmpeg,
         {"-f lavfi -i sine=duration=0.05 -c:a pcm_s24be -f rtp rtp://198.51.100.2:5062"},
         "",
         legs(leg(nullptr, 5062, kVtx1, nullptr, true), kAudioLeg1Off),
         std::string("-1/5062 dest= src= mcast= rtp=1 pt=97") + kAudioHostLeg1Off},
        {"ffmpeg_video_with_ttl",
         "video2",
         Writer::Ffmpeg,
         {"-f lavfi -i testsrc=duration=0.05:size=64x48 -c:v rawvideo -pix_fmt yuv422p10 -f rtp "
          "'rtp://239.40.0.3:5064?ttl=16'"},
         "",
         legs(leg("239.40.0.3", 5064, kVtx0, nullptr, true), kVideoLeg1Off),
         std::string("-1/5064 dest= src= mcast=239.40.0.3 rtp=1 pt=96") + kVideoHostLeg1Off},
        // Video and audio in one file: the audio receiver takes its section,
        // whose static payload type has no rtpmap line.
        {"ffmpeg_video_and_audio_into_audio",
         "audio1",
         Writer::Ffmpeg,
         {"-f lavfi -i testsrc=duration=0.05:size=64x48 -f lavfi -i sine=duration=0.05 -map 0:v -c:v rawvideo "
          "-pix_fmt yuv422p10 -f rtp rtp://239.40.0.4:5066 -map 1:a -c:a pcm_s16be -f rtp rtp://239.40.0.5:5068"},
         "",
         legs(leg("239.40.0.5", 5068, kVtx0, nullptr, true)),
         "-1/5068 dest= src= mcast=239.40.0.5 rtp=1 pt=11"},
        // Described by a GStreamer RTSP server: port 0 (the port comes with
        // SETUP), so the staged port stays; unicast described as 0.0.0.0.
        {"gstreamer_audio_multicast",
         "audio2",
         Writer::Gstreamer,
         {"( audiotestsrc ! audioconvert ! rtpL24pay name=pay0 pt=97 )", "239.41.0.1"},
         "",
         legs(leg("239.41.0.1", 5004, kVtx0, nullptr, true), kAudioLeg1Off),
         std::string("-1/5004 dest= src= mcast=239.41.0.1 rtp=1 pt=97") + kAudioHostLeg1Off},
        {"gstreamer_video_unicast",
         "video2",
         Writer::Gstreamer,
         {"( videotestsrc ! video/x-raw,format=UYVP,width=64,height=48 ! rtpvrawpay name=pay0 pt=96 )", ""},
         "",
         legs(leg(nullptr, 5004, kVtx0, nullptr, true), kVideoLeg1Off),
         std::string("-1/5004 dest= src= mcast= rtp=1 pt=96") + kVideoHostLeg1Off},

        // The IS-05 documentation's examples, written from the rules.
        {"unicast", "video2", Writer::Ours,
         withSession({"m=video 5000 RTP/AVP 96", "c=IN IP4 198.51.100.2", "a=rtpmap:96 raw/90000"}), "",
         legs(leg(nullptr, 5000, kVtx1, nullptr, true), kVideoLeg1Off),
         std::string("-1/5000 dest= src= mcast= rtp=1 pt=96") + kVideoHostLeg1Off},
        {"any_source_multicast", "video2", Writer::Ours,
         withSession({"m=video 5010 RTP/AVP 97", "c=IN IP4 239.30.0.1/32", "a=rtpmap:97 raw/90000"}), "",
         legs(leg("239.30.0.1", 5010, kVtx0, nullptr, true), kVideoLeg1Off),
         std::string("-1/5010 dest= src= mcast=239.30.0.1 rtp=1 pt=97") + kVideoHostLeg1Off},
        {"source_specific_multicast", "video2", Writer::Ours,
         withSession({"m=video 5012 RTP/AVP 98", "c=IN IP4 232.30.0.2/32",
                      "a=source-filter: incl IN IP4 232.30.0.2 198.51.100.77", "a=rtpmap:98 raw/90000"}),
         "", legs(leg("232.30.0.2", 5012, kVtx0, "198.51.100.77", true), kVideoLeg1Off),
         std::string("-1/5012 dest= src=198.51.100.77 mcast=232.30.0.2 rtp=1 pt=98") + kVideoHostLeg1Off},
        {"separate_sources", "video2", Writer::Ours,
         withSession({"a=group:DUP primary secondary", "m=video 5020 RTP/AVP 96", "c=IN IP4 239.31.0.1/32",
                      "a=source-filter: incl IN IP4 239.31.0.1 198.51.100.11", "a=rtpmap:96 raw/90000", "a=mid:primary",
                      "m=video 5020 RTP/AVP 97", "c=IN IP4 239.31.0.1/32",
                      "a=source-filter: incl IN IP4 239.31.0.1 198.51.100.12", "a=rtpmap:97 raw/90000",
                      "a=mid:secondary"}),
         "",
         legs(leg("239.31.0.1", 5020, kVtx0, "198.51.100.11", true),
              leg("239.31.0.1", 5020, kVtx1, "198.51.100.12", true)),
         "-1/5020 dest= src=198.51.100.11 mcast=239.31.0.1 rtp=1 pt=96 | "
         "-1/5020 dest= src=198.51.100.12 mcast=239.31.0.1 rtp=1 pt=97"},
        {"separate_destinations", "video2", Writer::Ours,
         withSession({"a=group:DUP one two", "m=video 5030 RTP/AVP 96", "c=IN IP4 239.32.0.1/32",
                      "a=source-filter: incl IN IP4 239.32.0.1 198.51.100.13", "a=rtpmap:96 raw/90000", "a=mid:one",
                      "m=video 5032 RTP/AVP 96", "c=IN IP4 239.32.0.2/32",
                      "a=source-filter: incl IN IP4 239.32.0.2 198.51.100.13", "a=rtpmap:96 raw/90000", "a=mid:two"}),
         "",
         legs(leg("239.32.0.1", 5030, kVtx0, "198.51.100.13", true),
              leg("239.32.0.2", 5032, kVtx1, "198.51.100.13", true)),
         "-1/5030 dest= src=198.51.100.13 mcast=239.32.0.1 rtp=1 pt=96 | "
         "-1/5032 dest= src=198.51.100.13 mcast=239.32.0.2 rtp=1 pt=96"},
        {"temporal_redundancy", "video2", Writer::Ours,
         withSession({"m=video 5040 RTP/AVP 96", "c=IN IP4 239.33.0.1/32",
                      "a=source-filter: incl IN IP4 239.33.0.1 198.51.100.14", "a=rtpmap:96 raw/90000",
                      "a=ssrc:1000 cname:tr", "a=ssrc:1001 cname:tr", "a=ssrc-group:DUP 1000 1001",
                      "a=duplication-delay:50"}),
         "",
         legs(leg("239.33.0.1", 5040, kVtx0, "198.51.100.14", true),
              leg("239.33.0.1", 5040, kVtx1, "198.51.100.14", true)),
         "-1/5040 dest= src=198.51.100.14 mcast=239.33.0.1 rtp=1 pt=96 | "
         "-1/5040 dest= src=198.51.100.14 mcast=239.33.0.1 rtp=1 pt=96"},
        {"rtcp", "video2", Writer::Ours,
         withSession({"m=video 5050 RTP/AVP 96", "c=IN IP4 239.34.0.1/32", "a=rtpmap:96 raw/90000",
                      "a=rtcp:5051 IN IP4 239.34.0.1"}),
         "", legs(leg("239.34.0.1", 5050, kVtx0, nullptr, true), kVideoLeg1Off),
         std::string("-1/5050 dest= src= mcast=239.34.0.1 rtp=1 pt=96") + kVideoHostLeg1Off},

        // The reading rules around them.
        {"session_level_connection_and_filter", "video2", Writer::Ours,
         withSession({"c=IN IP4 239.35.0.1/64", "a=source-filter: incl IN IP4 239.35.0.1 198.51.100.15",
                      "m=video 5060 RTP/AVP 96", "a=rtpmap:96 raw/90000"}),
         "", legs(leg("239.35.0.1", 5060, kVtx0, "198.51.100.15", true), kVideoLeg1Off),
         std::string("-1/5060 dest= src=198.51.100.15 mcast=239.35.0.1 rtp=1 pt=96") + kVideoHostLeg1Off},
        {"excl_filter_names_no_source", "video2", Writer::Ours,
         withSession({"m=video 5070 RTP/AVP 96", "c=IN IP4 239.36.0.1/32",
                      "a=source-filter: excl IN IP4 239.36.0.1 198.51.100.16", "a=rtpmap:96 raw/90000"}),
         "", legs(leg("239.36.0.1", 5070, kVtx0, nullptr, true), kVideoLeg1Off),
         std::string("-1/5070 dest= src= mcast=239.36.0.1 rtp=1 pt=96") + kVideoHostLeg1Off},
        {"unicast_with_a_filter", "video2", Writer::Ours,
         withSession({"m=video 5080 RTP/AVP 96", "c=IN IP4 198.51.100.1",
                      "a=source-filter: incl IN IP4 198.51.100.1 198.51.100.17", "a=rtpmap:96 raw/90000"}),
         "", legs(leg(nullptr, 5080, kVtx0, "198.51.100.17", true), kVideoLeg1Off),
         std::string("-1/5080 dest= src=198.51.100.17 mcast= rtp=1 pt=96") + kVideoHostLeg1Off},
        {"filter_for_another_address_is_passed_over", "video2", Writer::Ours,
         withSession({"m=video 5090 RTP/AVP 96", "c=IN IP4 239.37.0.1/32",
                      "a=source-filter: incl IN IP4 239.37.0.9 198.51.100.18",
                      "a=source-filter: incl IN IP4 * 198.51.100.19", "a=rtpmap:96 raw/90000"}),
         "", legs(leg("239.37.0.1", 5090, kVtx0, "198.51.100.19", true), kVideoLeg1Off),
         std::string("-1/5090 dest= src=198.51.100.19 mcast=239.37.0.1 rtp=1 pt=96") + kVideoHostLeg1Off},
        {"two_sources_for_two_legs", "video2", Writer::Ours,
         withSession({"m=video 5100 RTP/AVP 96", "c=IN IP4 239.38.0.1/32",
                      "a=source-filter: incl IN IP4 239.38.0.1 198.51.100.20 198.51.100.21", "a=rtpmap:96 raw/90000"}),
         "",
         legs(leg("239.38.0.1", 5100, kVtx0, "198.51.100.20", true),
              leg("239.38.0.1", 5100, kVtx1, "198.51.100.21", true)),
         "-1/5100 dest= src=198.51.100.20 mcast=239.38.0.1 rtp=1 pt=96 | "
         "-1/5100 dest= src=198.51.100.21 mcast=239.38.0.1 rtp=1 pt=96"},
        {"two_sources_for_one_leg", "video1", Writer::Ours,
         withSession({"m=video 5100 RTP/AVP 96", "c=IN IP4 239.38.0.1/32",
                      "a=source-filter: incl IN IP4 239.38.0.1 198.51.100.20 198.51.100.21", "a=rtpmap:96 raw/90000"}),
         "", legs(leg("239.38.0.1", 5100, kVtx0, "198.51.100.20", true)),
         "-1/5100 dest= src=198.51.100.20 mcast=239.38.0.1 rtp=1 pt=96"},
        {"dup_group_for_one_leg", "video1", Writer::Ours,
         withSession({"a=group:DUP one two", "m=video 5110 RTP/AVP 96", "c=IN IP4 239.39.0.1/32",
                      "a=rtpmap:96 raw/90000", "a=mid:one", "m=video 5112 RTP/AVP 97", "c=IN IP4 239.39.0.2/32",
                      "a=rtpmap:97 raw/90000", "a=mid:two"}),
         "", legs(leg("239.39.0.1", 5110, kVtx0, nullptr, true)), "-1/5110 dest= src= mcast=239.39.0.1 rtp=1 pt=96"},
        {"two_sections_not_grouped", "video2", Writer::Ours,
         withSession({"m=video 5120 RTP/AVP 96", "c=IN IP4 239.39.1.1/32", "a=rtpmap:96 raw/90000",
                      "m=video 5122 RTP/AVP 96", "c=IN IP4 239.39.1.2/32", "a=rtpmap:96 raw/90000"}),
         "", legs(leg("239.39.1.1", 5120, kVtx0, nullptr, true), kVideoLeg1Off),
         std::string("-1/5120 dest= src= mcast=239.39.1.1 rtp=1 pt=96") + kVideoHostLeg1Off},
        {"ipv6_multicast", "video1", Writer::Ours,
         withSession({"m=video 5130 RTP/AVP 96", "c=IN IP6 ff0e::101/5", "a=rtpmap:96 raw/90000"}), "",
         legs(leg("ff0e::101", 5130, kVtx0, nullptr, true)), "-1/5130 dest= src= mcast=ff0e::101 rtp=1 pt=96"},
        {"data_receiver_takes_video", "data1", Writer::Ours,
         withSession({"m=video 5140 RTP/AVP 100", "c=IN IP4 239.39.2.1/32", "a=rtpmap:100 smpte291/90000"}), "",
         legs(leg("239.39.2.1", 5140, kVtx0, nullptr, true)), "-1/5140 dest= src= mcast=239.39.2.1 rtp=1 pt=100"},
        // What the PATCH gives beside the file wins over the file.
        {"parameters_beside_the_file_win", "video2", Writer::Ours,
         withSession({"m=video 5010 RTP/AVP 97", "c=IN IP4 239.30.0.1/32", "a=rtpmap:97 raw/90000"}),
         R"(, "transport_params": [{"rtp_enabled": false, "destination_port": 6000},
                                   {"rtp_enabled": true, "multicast_ip": "239.99.0.2"}])",
         legs(leg("239.30.0.1", 6000, kVtx0, nullptr, false), leg("239.99.0.2", 5006, kVtx1, nullptr, true)),
         "-1/6000 dest= src= mcast=239.30.0.1 rtp=0 pt=97 | -1/5006 dest= src= mcast=239.99.0.2 rtp=1 pt=101"},
        {"address_and_source_beside_the_file_win", "video2", Writer::Ours,
         withSession({"m=video 5012 RTP/AVP 98", "c=IN IP4 232.30.0.2/32",
                      "a=source-filter: incl IN IP4 232.30.0.2 198.51.100.77", "a=rtpmap:98 raw/90000"}),
         R"(, "transport_params": [{"multicast_ip": "232.30.0.9", "source_ip": "198.51.100.78"}])",
         legs(leg("232.30.0.9", 5012, kVtx0, "198.51.100.78", true), kVideoLeg1Off),
         std::string("-1/5012 dest= src=198.51.100.78 mcast=232.30.0.9 rtp=1 pt=98") + kVideoHostLeg1Off},
    };
}

// A node running on two real interfaces of the test's own. Both parameterised fixtures and the
// bulk test build on it, and a new node is started for each test, so hand-overs and documents do
// not carry over in the node.
class ReceiverTransportFileTest : public is04_test::ExampleNodeTest {
protected:
    void SetUp() override {
        // The pair has to exist before the node starts, because kConfig names vtx0 and vtx1 as its
        // control interfaces. If it cannot be created, the failed assertion ends SetUp() and
        // GoogleTest does not run the test body.
        ASSERT_TRUE(vantrel_test::addVethPair({"vtx0", "198.51.100.1/24", "02:00:00:00:01:01"},
                                              {"vtx1", "198.51.100.2/24", "02:00:00:00:01:02"}));
        is04_test::ExampleNodeSetup setup;
        setup.extraConfigs.push_back(kConfig);
        // The callback gives access to the simulated system: it switches it to the operating
        // system's interfaces, so that the veth pair is seen, and keeps the pointer for the checks
        // on hand-overs.
        setup.prepareHost = [this](vantrel_host::SimulatedSystem& system) {
            system.useOperatingSystemInterfaces(true);
            host = &system;
        };
        startNode({}, setup);
    }
    // The API addresses a receiver by its id, which is looked up from the configured name; the
    // last part is the page, "staged" or "active".
    std::string url(const std::string& receiver, const std::string& page) {
        return kApi + "/single/receivers/" + is05_test::receiverId(node, receiver) + "/" + page;
    }
    // Returns the body alone. The status is not checked here, so an error answer would show up as
    // a difference in the text that the caller compares.
    std::string page(const std::string& receiver, const std::string& name) {
        return is04_test::splitResponse(request("GET", url(receiver, name))).body;
    }
    // The host's hand-overs once there are `count` (bounded wait).
    std::vector<vantrel_host::SimulatedSystem::HandOver> handOversOnceThere(size_t count) {
        // The host is polled every 2 ms for at most 10 seconds, on a clock that does not jump when
        // the system time is set. After the deadline the list is returned as it is, possibly too
        // short, and a longer list is not cut; the caller has to check the size.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (host->handOvers().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return host->handOvers();
    }

    // Set by the callback in SetUp() and not owned here. It is null until that callback has run.
    vantrel_host::SimulatedSystem* host = nullptr;
};

// The SDP text contains line ends and possibly quotes, so quoted() turns it into a JSON string.
// The further members are put in after the closing brace of "transport_file", which is why they
// must start with a comma or be empty.
std::string patchBody(const std::string& sdp, const std::string& besides) {
    return R"({"master_enable": true, "activation": {"mode": "activate_immediate"},
               "transport_file": {"type": "application/sdp", "data": )" +
           vantrel_test::quoted(sdp) + "}" + besides + "}";
}

// WithParamInterface adds the parameter to a fixture that already derives from a GoogleTest class;
// TestWithParam would bring in a second Test base.
class ReceiverFiles : public ReceiverTransportFileTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ReceiverFiles, ConfigureTheLegs) {
    VANTREL_REQUIRE_SCHEMAS();
    const FileCase& c = GetParam();
    const std::string sdp = sdpOf(c);
    // An empty file would say nothing about the receiver, so the test ends here if a peer wrote
    // none.
    ASSERT_FALSE(sdp.empty());
    // Failures further down then print the SDP text, which is otherwise unknown for the files that
    // the peers write.
    SCOPED_TRACE(sdp);
    // Counted before the request, so that the checks below refer to the hand-over this PATCH
    // causes even if there were earlier ones.
    const size_t before = host->handOvers().size();
    const is04_test::Response answer =
        is04_test::splitResponse(request("PATCH", url(c.receiver, "staged"), patchBody(sdp, c.besides)));
    // The head is searched for the status line only; the other headers are left open.
    ASSERT_NE(std::string::npos, answer.head.find("HTTP/1.1 200 OK")) << answer.head << answer.body;
    // The answer to the PATCH already has to show the legs resolved from the file, before anything
    // is known about the activation.
    EXPECT_EQ(c.stagedLegs, vantrel_test::sorted(vantrel_test::member(answer.body, {"transport_params"})));

    const std::vector<vantrel_host::SimulatedSystem::HandOver> handOvers = handOversOnceThere(before + 1);
    // Exactly one new hand-over is expected. Asserting it also makes the calls to back() valid.
    ASSERT_EQ(before + 1, handOvers.size());
    EXPECT_EQ("activateResource", handOvers.back().operation);
    EXPECT_EQ(c.receiver, handOvers.back().resourceId);
    EXPECT_EQ(c.hostLegs, vantrel_test::legsText(handOvers.back().transportParams));
    // The file is passed on unchanged, byte for byte, both to the host and to the disk. The path
    // contains the resource id, which kConfig sets to the same text as the receiver's name.
    EXPECT_EQ(sdp, handOvers.back().sdpText);
    EXPECT_EQ(sdp, vantrel_test::readFile(std::string("/var/rx-") + c.receiver + ".sdp"));

    // The pages are fetched after the hand-over was seen, so that the active document is read once
    // the activation has reached the host. Staged and active must then agree on the legs.
    const std::string staged = page(c.receiver, "staged");
    const std::string active = page(c.receiver, "active");
    EXPECT_EQ(c.stagedLegs, vantrel_test::sorted(vantrel_test::member(staged, {"transport_params"})));
    EXPECT_EQ(c.stagedLegs, vantrel_test::sorted(vantrel_test::member(active, {"transport_params"})));
    EXPECT_EQ("", vantrel_test::schemaErrors(staged, "is-05/v1.1/receiver-response-schema.json")) << staged;
    EXPECT_EQ("", vantrel_test::schemaErrors(active, "is-05/v1.1/receiver-response-schema.json")) << active;
}

INSTANTIATE_TEST_SUITE_P(Receiver, ReceiverFiles, ::testing::ValuesIn(fileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Files a receiver cannot use: 400 with the reason as "debug", and nothing
// changes (documents, host, SDP file).
struct RefusalCase {
    const char* name;
    const char* receiver;
    std::string sdp;
    // Compared as the whole "debug" text, so a change in the node's wording has to be repeated
    // here.
    const char* reason;
};

// Shows the case's name in GoogleTest's output, as for FileCase.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

std::vector<RefusalCase> refusalCases() {
    // Both files are well formed and differ in their kind of media, so their refusal depends on
    // the receiver they are sent to: the audio file is refused by the video and the data receiver,
    // the video file by the audio receiver.
    const std::string audio =
        joined(withSession({"m=audio 5004 RTP/AVP 97", "c=IN IP4 239.1.1.1/32", "a=rtpmap:97 L24/48000/2"}), "\r\n");
    const std::string video =
        joined(withSession({"m=video 5004 RTP/AVP 96", "c=IN IP4 239.1.1.1/32", "a=rtpmap:96 raw/90000"}), "\r\n");
    // The reasons also fix the order of the checks. "hello, receiver" has neither a "v=" nor an
    // "m=" line and is refused for the missing "v="; "lines_without_a_version" has a media section
    // and still gets the same reason. With the session lines alone the first check passes and the
    // missing section is reported.
    return {
        {"text_that_is_not_sdp", "video2", "hello, receiver", "transport_file data is not SDP: it has no v= line"},
        {"lines_without_a_version", "video2", "m=video 5004 RTP/AVP 96\r\nc=IN IP4 239.1.1.1\r\n",
         "transport_file data is not SDP: it has no v= line"},
        {"no_media_section", "video2", joined(kSession, "\r\n"), "transport_file data has no media section (m= line)"},
        {"audio_into_video", "video2", audio, "transport_file data has no m=video section for this video receiver"},
        {"video_into_audio", "audio2", video, "transport_file data has no m=audio section for this audio receiver"},
        {"audio_into_data", "data1", audio,
         "transport_file data has no m=video or m=application section for this data receiver"},
    };
}

// Like ReceiverFiles, but with its own parameter type, since a test suite has one type of
// parameter.
class RefusedFiles : public ReceiverTransportFileTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedFiles, AreAnswered400WithTheReasonAndChangeNothing) {
    VANTREL_REQUIRE_SCHEMAS();
    const RefusalCase& c = GetParam();
    // Both documents are saved before the request and compared as complete texts afterwards, so a
    // change in any member is noticed, not just one in the legs.
    const std::string staged = page(c.receiver, "staged");
    const std::string active = page(c.receiver, "active");
    const is04_test::Response answer =
        is04_test::splitResponse(request("PATCH", url(c.receiver, "staged"), patchBody(c.sdp, "")));
    EXPECT_EQ(is05_test::cannedHead("HTTP/1.1 400 BAD REQUEST"), answer.head);
    // The body is compared character by character, including its line breaks; the schema check
    // that follows looks at the same text as an IS-05 error.
    EXPECT_EQ(std::string("{\n\"code\": 400,\n\"error\":\"Request did not meet the schema and constraints.\",\n"
                          "\"debug\": \"") +
                  c.reason + "\"\n}",
              answer.body);
    EXPECT_EQ("", vantrel_test::schemaErrors(answer.body, "is-05/v1.1/error.json"));
    EXPECT_EQ(staged, page(c.receiver, "staged"));
    EXPECT_EQ(active, page(c.receiver, "active"));
    // The configured receivers are not enabled on start-up, so a refused file has to leave the
    // host without a single hand-over.
    EXPECT_TRUE(host->handOvers().empty());
    // access() returns 0 if the file exists, so any other result is the wanted one.
    EXPECT_NE(0, access((std::string("/var/rx-") + c.receiver + ".sdp").c_str(), F_OK)) << "SDP file written";
}

INSTANTIATE_TEST_SUITE_P(Receiver, RefusedFiles, ::testing::ValuesIn(refusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// In a bulk POST the refused element carries the reason; the other is applied.
TEST_F(ReceiverTransportFileTest, BulkElementWithAnUnusableFileCarriesTheReason) {
    VANTREL_REQUIRE_SCHEMAS();
    const std::string video = is05_test::receiverId(node, "video2");
    const std::string audio = is05_test::receiverId(node, "audio2");
    // The same video file goes to both receivers, so the different outcomes come from the
    // receivers alone. It has no rtpmap line, and the video receiver still accepts it.
    const std::string videoFile = joined(withSession({"m=video 5004 RTP/AVP 96", "c=IN IP4 239.1.1.1/32"}), "\r\n");
    // Each element pairs a receiver's id with "params", which is the same body a single PATCH
    // would carry.
    const std::string body = R"([{"id": ")" + video + R"(", "params": )" + patchBody(videoFile, "") + R"(},
                                 {"id": ")" +
                             audio + R"(", "params": )" + patchBody(videoFile, "") + "}]";
    const is04_test::Response answer = is04_test::splitResponse(request("POST", kApi + "/bulk/receivers", body));
    // The results come back in the order of the request, each with its own code, and the refused
    // element does not undo the accepted one. The "error" text has no full stop here, unlike the
    // answer to a single PATCH. Printing the parsed answer again removes the layout from the
    // comparison.
    EXPECT_EQ(R"([{"id":")" + video + R"(","code":200},{"id":")" + audio +
                  R"(","code":400,"error":"Request did not meet the schema and constraints",)"
                  R"("debug":"transport_file data has no m=audio section for this audio receiver"}])",
              vantrel_test::compact(vantrel_test::parse(answer.body.c_str()).get()));
    EXPECT_EQ("", vantrel_test::schemaErrors(answer.body, "is-05/v1.1/bulk-response-schema.json"));
}

}  // namespace
