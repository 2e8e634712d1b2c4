// SDP transport files read into their media sections, streams and format
// values: a table of ST 2110 / IPMX files against golden results, the ways
// keys are found in the text, and hostile files (huge lines, many lines,
// invalid UTF-8, truncation, numbers past their range) that must neither
// crash nor throw, from several threads at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <cjson/cJSON.h>
#include <sdptransform/sdptransform.h>

#include "support/log_capture.h"
#include "vantrel/nmos/sdp.h"

namespace {

using vantrel::nmos::Sdp;
using vantrel_test::LogCapture;

// Every media section and stream, then the format fields that differ from
// their defaults, one line each.
std::string describe(const Sdp& sdp) {
    std::ostringstream out;
    for (const Sdp::Media& media : sdp.media) {
        out << "media " << media.type << " payload=" << media.payload << " address=" << media.address
            << " port=" << media.port;
        // Clock lines are left out when empty, so a golden text without them asserts that none
        // were read.
        if (!media.tsRefclk.empty()) out << " tsRefclk=" << media.tsRefclk;
        if (!media.mediaclk.empty()) out << " mediaclk=" << media.mediaclk;
        for (const std::string& source : media.sourceList) out << " source=" << source;
        out << "\n";
    }
    for (const Sdp::Stream& stream : sdp.streams) {
        out << "stream payload=" << stream.payload << " address=" << stream.address << " port=" << stream.port
            << " source=" << stream.sourceAddress;
        // Reduced to a note, because the expected state is that streams leave both clock fields
        // empty: the golden text of kRawVideo has them on its media line and no note on its stream
        // line.
        if (!stream.tsRefclk.empty() || !stream.mediaclk.empty()) out << " (clock lines copied)";
        out << "\n";
    }
    // Collected apart from the main text so that the word "fields" is printed even when nothing
    // follows it. A file without format values is then described by a bare "fields" line.
    std::ostringstream fields;
    auto text = [&](const char* name, const std::string& value) {
        if (!value.empty()) fields << " " << name << "=" << value;
    };
    // A value equal to its default is not printed, so the golden texts cannot tell a field that
    // was read as 0 from one that was never set.
    auto number = [&](const char* name, int value, int fallback = 0) {
        if (value != fallback) fields << " " << name << "=" << value;
    };
    text("colorspace", sdp.colorspace);
    number("width", sdp.width);
    number("height", sdp.height);
    number("depth", sdp.depth);
    // The default is 1, the progressive mode. The table expects 0 for "interlace" and 2 for
    // "interlace" with "segmented", and both are printed.
    number("interlaceMode", sdp.interlaceMode, 1);
    text("frameRate", sdp.frameRate);
    text("tcs", sdp.tcs);
    text("colorimetry", sdp.colorimetry);
    number("troff", sdp.troff);
    number("bitrate", sdp.bitrate);
    number("packetMode", sdp.packetMode);
    text("profile", sdp.profile);
    text("level", sdp.level);
    text("sublevel", sdp.sublevel);
    text("range", sdp.range);
    text("ssn", sdp.ssn);
    // Printed as the signed number it is stored in, so the SSRC 4294967295 appears as -1.
    number("ssrc", sdp.ssrc);
    number("measuredPixClk", sdp.measuredPixClk);
    number("vtotal", sdp.vtotal);
    number("htotal", sdp.htotal);
    number("videoIpmx", sdp.videoIpmx);
    // In microseconds, while the file gives milliseconds: a ptime of 0.125 appears as 125.
    number("audioPacketTimeUs", sdp.audioPacketTimeUs);
    text("audioSampleMode", sdp.audioSampleMode);
    number("audioSampleRate", sdp.audioSampleRate);
    number("audioEncoding", sdp.audioEncoding);
    number("audioMeasuredSampleRate", sdp.audioMeasuredSampleRate);
    number("audioIpmx", sdp.audioIpmx);
    number("vpidCode", sdp.vpidCode);
    out << "fields" << fields.str() << "\n";
    return out.str();
}

// Used by the golden table, the parser, truncation, thread and unknown type tests. A change here
// also changes kRawVideoGolden, the JSON in ResultHasTheMembersTheNodeReads and perhaps the text
// that the truncation test searches for. The format line ends in a semicolon because a value is
// read up to one.
const char* const kRawVideo =
    "v=0\n"
    "o=- 1443716955 1443716955 IN IP4 192.168.1.10\n"
    "s=Camera 1 video\n"
    "t=0 0\n"
    "m=video 5004 RTP/AVP 96\n"
    "c=IN IP4 239.100.1.1/64\n"
    "b=AS:2500000\n"
    "a=source-filter: incl IN IP4 239.100.1.1 192.168.1.10\n"
    "a=rtpmap:96 raw/90000\n"
    "a=fmtp:96 sampling=YCbCr-4:2:2; width=1920; height=1080; exactframerate=30000/1001; depth=10; TCS=SDR; "
    "colorimetry=BT709; PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPN; TROFF=37; \n"
    "a=mediaclk:direct=0\n"
    "a=ts-refclk:ptp=IEEE1588-2008:39-A7-94-FF-FE-07-CB-D0:37\n"
    "a=ssrc:1000 cname:camera1\n";

// Several values are translated on the way: YCbCr-4:2:2 becomes YCR422, 30000/1001 becomes 29.97,
// and the /64 is cut from the address. The bitrate is the number of the b=AS line, unchanged. The
// file with CRLF line ends must give this same text, so no carriage return may end up in a value.
const char* const kRawVideoGolden =
    "media video payload=96 address=239.100.1.1 port=5004 "
    "tsRefclk=ptp=IEEE1588-2008:39-A7-94-FF-FE-07-CB-D0:37 mediaclk=direct=0 source=192.168.1.10\n"
    "stream payload=96 address=239.100.1.1 port=5004 source=192.168.1.10\n"
    "fields colorspace=YCR422 width=1920 height=1080 depth=10 frameRate=29.97 tcs=SDR colorimetry=BT709 troff=37 "
    "bitrate=2500000 ssn=ST2110-20:2017 ssrc=1000\n";

// Puts a carriage return before each newline. The input must have bare newlines, as one that
// already ends its lines in CRLF would get a second carriage return.
std::string withCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// One file with the type it is read as and the text that describe() must give for it. The rows are
// shared with the tree and thread tests, so a row must also parse without error when it is read as
// video.
struct GoldenCase {
    const char* name;
    // Owns its text, since withCrLf returns a temporary that a plain pointer would outlive.
    std::string sdp;
    // Selects the sections that give streams; all sections are listed as media whatever it is. In
    // the file with a video and an audio section, reading as Audio gives two media lines and one
    // stream. Ancillary data is carried in video sections, so Data gives streams from those.
    Sdp::MediaType mediaType;
    const char* golden;
};

void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

// Append new rows at the end: ThreadsParseAtTheSameTime picks rows 3, 4 and 6 by index and pairs
// them with fixed media types. Many rows pin how keys are found. They are searched as plain text,
// so "level=" is met inside "sublevel=Sublev4bpp" when that comes first, and "ptime:" inside
// "maxptime:4", which gives 4000 microseconds. A value ends at its semicolon, so a last
// "width=1920" without one reads as empty and the width stays 0.
const GoldenCase kGolden[] = {
    {"st2110_20_raw_video", kRawVideo, Sdp::MediaType::Video, kRawVideoGolden},
    {"st2110_20_crlf_lines", withCrLf(kRawVideo), Sdp::MediaType::Video, kRawVideoGolden},
    {"st2110_20_dup_two_legs",
     "v=0\no=- 1 1 IN IP4 192.168.1.10\ns=DUP\nt=0 0\na=group:DUP primary secondary\n"
     "m=video 5004 RTP/AVP 96\nc=IN IP4 239.100.1.1/64\n"
     "a=source-filter: incl IN IP4 239.100.1.1 192.168.1.10\na=rtpmap:96 raw/90000\n"
     "a=fmtp:96 sampling=YCbCr-4:4:4; width=1280; height=720; exactframerate=50; depth=12; TCS=SDR; "
     "colorimetry=BT709; PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPN; \na=mediaclk:direct=0\na=mid:primary\n"
     "m=video 5006 RTP/AVP 97\nc=IN IP4 239.200.1.1/64\n"
     "a=source-filter: incl IN IP4 239.200.1.1 192.168.2.10\na=rtpmap:97 raw/90000\n"
     "a=fmtp:97 sampling=YCbCr-4:4:4; width=1280; height=720; exactframerate=50; depth=12; TCS=SDR; "
     "colorimetry=BT709; PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPN; \na=mediaclk:direct=0\na=mid:secondary\n",
     Sdp::MediaType::Video,
     "media video payload=96 address=239.100.1.1 port=5004 mediaclk=direct=0 source=192.168.1.10\n"
     "media video payload=97 address=239.200.1.1 port=5006 mediaclk=direct=0 source=192.168.2.10\n"
     "stream payload=96 address=239.100.1.1 port=5004 source=192.168.1.10\n"
     "stream payload=97 address=239.200.1.1 port=5006 source=192.168.2.10\n"
     "fields colorspace=YCR444 width=1280 height=720 depth=12 frameRate=50 tcs=SDR colorimetry=BT709 "
     "ssn=ST2110-20:2017\n"},
    {"st2110_22_jpeg_xs",
     "v=0\no=- 7 7 IN IP4 10.0.0.5\ns=JPEG XS\nt=0 0\nm=video 5010 RTP/AVP 112\nc=IN IP4 239.10.10.1/32\n"
     "b=AS:116000\na=source-filter: incl IN IP4 239.10.10.1 10.0.0.5\na=rtpmap:112 jxsv/90000\n"
     "a=fmtp:112 packetmode=1; profile=High444.12; level=4k-2; sublevel=Sublev3bpp; sampling=YCbCr-4:2:0; "
     "width=3840; height=2160; exactframerate=60000/1001; depth=10; colorimetry=BT2100; TCS=PQ; RANGE=FULL; "
     "SSN=ST2110-22:2019; TP=2110TPN; \n",
     Sdp::MediaType::Video,
     "media video payload=112 address=239.10.10.1 port=5010 source=10.0.0.5\n"
     "stream payload=112 address=239.10.10.1 port=5010 source=10.0.0.5\n"
     "fields colorspace=YCR420 width=3840 height=2160 depth=10 frameRate=59.94 tcs=PQ colorimetry=BT2100 "
     "bitrate=116000 packetMode=1 profile=High444.12 level=4k-2 sublevel=Sublev3bpp range=FULL "
     "ssn=ST2110-22:2019\n"},
    {"st2110_30_l24",
     "v=0\no=- 2 2 IN IP4 192.168.1.10\ns=Audio\nt=0 0\nm=audio 5006 RTP/AVP 97\nc=IN IP4 239.100.2.1/64\n"
     "a=source-filter: incl IN IP4 239.100.2.1 192.168.1.10\na=rtpmap:97 L24/48000/2\n"
     "a=fmtp:97 channel-order=SMPTE2110.(ST)\na=ptime:1\na=mediaclk:direct=0\n"
     "a=ts-refclk:ptp=IEEE1588-2008:39-A7-94-FF-FE-07-CB-D0:37\n",
     Sdp::MediaType::Audio,
     "media audio payload=97 address=239.100.2.1 port=5006 tsRefclk=ptp=IEEE1588-2008:39-A7-94-FF-FE-07-CB-D0:37 "
     "mediaclk=direct=0 source=192.168.1.10\n"
     "stream payload=97 address=239.100.2.1 port=5006 source=192.168.1.10\n"
     "fields audioPacketTimeUs=1000 audioSampleMode=L24 audioSampleRate=48000 audioEncoding=2\n"},
    {"st2110_30_l16_ipmx",
     "v=0\ns=Audio\nt=0 0\nm=audio 5008 RTP/AVP 98\nc=IN IP4 239.100.2.2/64\n"
     "a=source-filter: incl IN IP4 239.100.2.2 192.168.1.11\na=rtpmap:98 L16/96000/8\n"
     "a=fmtp:98 channel-order=SMPTE2110.(SGRP,SGRP); IPMX\na=ptime:0.125\na=measuredsamplerate=96001; x=1\n",
     Sdp::MediaType::Audio,
     "media audio payload=98 address=239.100.2.2 port=5008 source=192.168.1.11\n"
     "stream payload=98 address=239.100.2.2 port=5008 source=192.168.1.11\n"
     "fields audioPacketTimeUs=125 audioSampleMode=L16 audioSampleRate=96000 audioEncoding=8 "
     "audioMeasuredSampleRate=96001 audioIpmx=1\n"},
    {"st2110_40_ancillary",
     "v=0\ns=ANC\nt=0 0\nm=video 5008 RTP/AVP 100\nc=IN IP4 239.100.3.1/64\n"
     "a=source-filter: incl IN IP4 239.100.3.1 192.168.1.10\na=rtpmap:100 smpte291/90000\n"
     "a=fmtp:100 DID_SDID={0x41,0x05}; VPID_Code=133;\n",
     Sdp::MediaType::Data,
     "media video payload=100 address=239.100.3.1 port=5008 source=192.168.1.10\n"
     "stream payload=100 address=239.100.3.1 port=5008 source=192.168.1.10\n"
     "fields vpidCode=133\n"},
    {"h264_ipmx_without_source_filter",
     "v=0\ns=H.264\nt=0 0\nm=video 5012 RTP/AVP 98\nc=IN IP4 239.20.1.1/32\na=rtpmap:98 H264/90000\n"
     "a=fmtp:98 profile-level-id=42e01f; packetization-mode=1; sprop-parameter-sets=Z0LgH9oBQBbsBEAAAAMAQA==,aM4G4g==; "
     "width=1280; height=720; exactframerate=60; measuredpixclk=74250000; vtotal=750; htotal=1650; IPMX; \n",
     Sdp::MediaType::Video,
     "media video payload=98 address=239.20.1.1 port=5012\n"
     "fields width=1280 height=720 frameRate=60 measuredPixClk=74250000 vtotal=750 htotal=1650 videoIpmx=1\n"},
    {"source_filter_with_two_sources",
     "v=0\nm=video 5004 RTP/AVP 96\nc=IN IP4 239.1.1.1\n"
     "a=source-filter: incl IN IP4 239.1.1.1 10.0.0.1  10.0.0.2 \na=rtpmap:96 raw/90000\n",
     Sdp::MediaType::Video,
     "media video payload=96 address=239.1.1.1 port=5004 source=10.0.0.1 source=10.0.0.2\n"
     "stream payload=96 address=239.1.1.1 port=5004 source=10.0.0.1\n"
     "stream payload=96 address=239.1.1.1 port=5004 source=10.0.0.2\n"
     "fields\n"},
    {"address_range_and_ttl_cut",
     "v=0\nm=video 5004 RTP/AVP 96\nc=IN IP4 239.1.1.8/32/3\na=source-filter: incl IN IP4 239.1.1.8 10.0.0.1\n",
     Sdp::MediaType::Video,
     "media video payload=0 address=239.1.1.8 port=5004 source=10.0.0.1\n"
     "stream payload=0 address=239.1.1.8 port=5004 source=10.0.0.1\n"
     "fields\n"},
    {"audio_file_whose_first_section_is_video",
     "v=0\nm=video 5004 RTP/AVP 96\nc=IN IP4 239.1.1.1\na=source-filter: incl IN IP4 239.1.1.1 10.0.0.1\n"
     "a=rtpmap:96 raw/90000\nm=audio 5006 RTP/AVP 97\nc=IN IP4 239.1.1.2\n"
     "a=source-filter: incl IN IP4 239.1.1.2 10.0.0.1\na=rtpmap:97 L24/48000/2\n",
     Sdp::MediaType::Audio,
     "media video payload=96 address=239.1.1.1 port=5004 source=10.0.0.1\n"
     "media audio payload=97 address=239.1.1.2 port=5006 source=10.0.0.1\n"
     "stream payload=97 address=239.1.1.2 port=5006 source=10.0.0.1\n"
     "fields audioSampleMode=raw audioSampleRate=90000\n"},
    {"the_last_format_parameters_count",
     "v=0\nm=video 5004 RTP/AVP 96\na=fmtp:96 width=1920; height=1080; TCS=SDR; \n"
     "m=video 5006 RTP/AVP 96\na=fmtp:96 width=1280; colorimetry=BT2020; \nm=video 5008 RTP/AVP 96\n",
     Sdp::MediaType::Video,
     "media video payload=0 address= port=5004\nmedia video payload=0 address= port=5006\n"
     "media video payload=0 address= port=5008\n"
     "fields width=1280 colorimetry=BT2020\n"},
    {"interlaced_rate_table", "v=0\nm=video 5004 RTP/AVP 96\na=fmtp:96 exactframerate=30000/1001; interlace; \n",
     Sdp::MediaType::Video, "media video payload=0 address= port=5004\nfields interlaceMode=0 frameRate=59.94\n"},
    {"interlaced_rate_not_in_its_table",
     "v=0\nm=video 5004 RTP/AVP 96\na=fmtp:96 exactframerate=60000/1001; interlace; \n", Sdp::MediaType::Video,
     "media video payload=0 address= port=5004\nfields interlaceMode=0\n"},
    {"segmented_frames_use_progressive_rates",
     "v=0\nm=video 5004 RTP/AVP 96\na=fmtp:96 exactframerate=30000/1001; interlace; segmented; \n",
     Sdp::MediaType::Video, "media video payload=0 address= port=5004\nfields interlaceMode=2 frameRate=29.97\n"},
    {"unknown_sampling_leaves_colorspace_empty",
     "v=0\nm=video 5004 RTP/AVP 96\na=fmtp:96 sampling=CLYCbCr-4:2:2; depth=8; \n", Sdp::MediaType::Video,
     "media video payload=0 address= port=5004\nfields depth=8\n"},
    {"a_last_parameter_without_semicolon_reads_empty",
     "v=0\nm=video 5004 RTP/AVP 96\na=fmtp:96 height=1080; width=1920\n", Sdp::MediaType::Video,
     "media video payload=0 address= port=5004\nfields height=1080\n"},
    {"keys_are_found_as_plain_text", "v=0\nm=video 5004 RTP/AVP 96\na=fmtp:96 sublevel=Sublev4bpp; level=2k-1; \n",
     Sdp::MediaType::Video, "media video payload=0 address= port=5004\nfields level=Sublev4bpp sublevel=Sublev4bpp\n"},
    {"maxptime_before_ptime_is_read_as_ptime",
     "v=0\nm=audio 5004 RTP/AVP 97\na=rtpmap:97 L16/48000/2\na=maxptime:4\na=ptime:1\n", Sdp::MediaType::Audio,
     "media audio payload=97 address= port=5004\n"
     "fields audioPacketTimeUs=4000 audioSampleMode=L16 audioSampleRate=48000 audioEncoding=2\n"},
    {"video_without_format_parameters", "v=0\nm=video 5004 RTP/AVP 96\nc=IN IP4 239.1.1.1\na=rtpmap:96 raw/90000\n",
     Sdp::MediaType::Video, "media video payload=96 address=239.1.1.1 port=5004\nfields\n"},
    {"numbers_past_their_range_are_clamped",
     "v=0\nm=video 99999999999999999999999 RTP/AVP 96\na=rtpmap:4294967296 raw/99999999999\n"
     "a=fmtp:4294967296 width=99999999999; height=-99999999999999999999; depth=2147483648; \n"
     "a=ssrc:4294967295 cname:x\nb=AS:99999999999\n",
     Sdp::MediaType::Video,
     "media video payload=2147483647 address= port=2147483647\n"
     "fields width=2147483647 height=-2147483648 depth=2147483647 bitrate=2147483647 ssrc=-1\n"},
    {"packet_time_past_its_range_is_clamped",
     "v=0\nm=audio 5004 RTP/AVP 97\na=rtpmap:97 L24/4294967296/99999999999999\na=ptime:1e30\n"
     "a=measuredsamplerate=-99999999999\n",
     Sdp::MediaType::Audio,
     "media audio payload=97 address= port=5004\n"
     "fields audioPacketTimeUs=2147483647 audioSampleMode=L24 audioSampleRate=2147483647 "
     "audioEncoding=2147483647 audioMeasuredSampleRate=-2147483648\n"},
};

class SdpGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(SdpGolden, ParsesToItsGoldenResult) {
    const GoldenCase& c = GetParam();
    Sdp sdp(c.sdp.c_str(), c.mediaType);
    ASSERT_TRUE(sdp.parse()) << c.sdp;
    // A successful parse keeps its JSON tree; the failing cases further down expect null here.
    EXPECT_NE(nullptr, sdp.json);
    // Sections do not add up their format parameters: the last ones found replace the earlier ones
    // whole. With width=1920, height=1080 and TCS=SDR first and width=1280 and colorimetry=BT2020
    // later, height and TCS are gone. A final section without parameters does not clear them.
    EXPECT_EQ(c.golden, describe(sdp)) << c.sdp;
}

// The row names become test name suffixes, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Sdp, SdpGolden, ::testing::ValuesIn(kGolden),
                         [](const auto& info) { return std::string(info.param.name); });

// Converting a floating-point value to int is undefined when it does not fit, so the limits have
// to be applied before the conversion. Infinity and 1e40 end at the largest int, -1e30 at the
// smallest, and "nan", which no comparison would catch, becomes 0. The ordinary values show the
// factor of 1000: "0.125" gives 125 and "1" gives 1000.
TEST(SdpPacketTime, NonFiniteAndNegativeValuesAreClamped) {
    const std::pair<const char*, int> cases[] = {{"1e40", 2147483647}, {"-1e30", -2147483648}, {"nan", 0},
                                                 {"inf", 2147483647},  {"0.125", 125},         {"1", 1000}};
    for (const auto& [value, expected] : cases) {
        // The file has no rtpmap line, so the packet time is shown to be read without one.
        const std::string text = std::string("v=0\nm=audio 5004 RTP/AVP 97\na=ptime:") + value + "\n";
        Sdp sdp(text.c_str(), Sdp::MediaType::Audio);
        ASSERT_TRUE(sdp.parse()) << value;
        EXPECT_EQ(expected, sdp.audioPacketTimeUs) << value;
    }
}

// An SSRC uses all 32 bits but is kept in a signed field. 2147483648 is therefore stored as a
// negative number and comes back through the cast. A larger number is clamped to 4294967295, the
// unsigned limit, while the other numbers of a file stop at 2147483647.
TEST(SdpSsrc, EveryThirtyTwoBitValueReadsBackUnsigned) {
    const std::pair<const char*, uint32_t> cases[] = {{"1000", 1000u},
                                                      {"2147483647", 2147483647u},
                                                      {"2147483648", 2147483648u},
                                                      {"2864434397", 2864434397u},
                                                      {"4294967295", 4294967295u},
                                                      {"99999999999", 4294967295u}};
    for (const auto& [value, expected] : cases) {
        const std::string text = std::string("v=0\nm=video 5004 RTP/AVP 96\na=ssrc:") + value + " cname:x\n";
        Sdp sdp(text.c_str(), Sdp::MediaType::Video);
        ASSERT_TRUE(sdp.parse()) << value;
        // The conversion to unsigned is modulo 2 to the 32nd, so -1 reads as 4294967295. Code that
        // needs the SSRC as a number has to cast in the same way.
        EXPECT_EQ(expected, static_cast<uint32_t>(sdp.ssrc)) << value;
    }
}

// Fixes the names and the types of the members: ports and payloads are numbers, while "payloads"
// and the "encoding" of an rtpmap are strings. The b=AS and a=ssrc lines of kRawVideo have no
// member here, although the golden result has both values; Sdp takes them from the text itself.
// The space at the end of the format line is trimmed from "config".
TEST(SdpParser, ResultHasTheMembersTheNodeReads) {
    const nlohmann::json expected = nlohmann::json::parse(R"({
        "version": 0,
        "origin": {"username": "-", "sessionId": 1443716955, "sessionVersion": 1443716955, "netType": "IN",
                   "ipVer": 4, "address": "192.168.1.10"},
        "name": "Camera 1 video",
        "timing": {"start": 0, "stop": 0},
        "media": [{
            "type": "video", "port": 5004, "protocol": "RTP/AVP", "payloads": "96",
            "connection": {"version": 4, "ip": "239.100.1.1/64"},
            "sourceFilter": {"filterMode": "incl", "netType": "IN", "addressTypes": "IP4",
                             "destAddress": "239.100.1.1", "srcList": "192.168.1.10"},
            "sourceFilters": [{"filterMode": "incl", "netType": "IN", "addressTypes": "IP4",
                               "destAddress": "239.100.1.1", "srcList": "192.168.1.10"}],
            "rtp": [{"payload": 96, "codec": "raw", "rate": 90000}],
            "fmtp": [{"payload": 96, "config": "sampling=YCbCr-4:2:2; width=1920; height=1080; exactframerate=30000/1001; depth=10; TCS=SDR; colorimetry=BT709; PM=2110GPM; SSN=ST2110-20:2017; TP=2110TPN; TROFF=37;"}],
            "mediaclk": "direct=0",
            "tsRefclk": "ptp=IEEE1588-2008:39-A7-94-FF-FE-07-CB-D0:37"
        }]
    })");
    // Both sides are dumped with indentation so that a failure shows the differing lines. Objects
    // of this JSON type are sorted by key, so the order in the literal above does not matter.
    EXPECT_EQ(expected.dump(2), sdptransform::parse(kRawVideo).dump(2));
    // The two forms that kRawVideo lacks: a port with a count, where 5004/2 gives "numPorts" 2,
    // and an rtpmap with a third part, the channel count of audio.
    const nlohmann::json audio = sdptransform::parse("m=audio 5004/2 RTP/AVP 97\na=rtpmap:97 L24/48000/8\n");
    EXPECT_EQ(R"([{"codec":"L24","encoding":"8","payload":97,"rate":48000}])", audio["media"][0]["rtp"].dump());
    EXPECT_EQ(2, audio["media"][0]["numPorts"]);
}

// The attributes a receiver reads to place sections on its legs: groups and
// mids, SSRC groups with the duplication delay, and every source filter.
TEST(SdpParser, ReadsGroupingAndEverySourceFilter) {
    nlohmann::json parsed = sdptransform::parse(  // not const: a missing member reads as null
        "v=0\na=group:DUP one two\na=source-filter: incl IN IP4 * 10.0.0.9\n"
        "m=video 5004 RTP/AVP 96\na=mid:one\na=ssrc-group:DUP 1000 1001\na=duplication-delay: 50 \n"
        "a=source-filter: excl IN IP4 239.1.1.1 10.0.0.1\na=source-filter: incl IN IP4 239.1.1.1 10.0.0.2 10.0.0.3\n");
    EXPECT_EQ(R"([{"mids":"one two","type":"DUP"}])", parsed["groups"].dump());
    // This filter stands before the first m= line, so it belongs to the session and must not show
    // up in the section's own list.
    EXPECT_EQ(R"([{"addressTypes":"IP4","destAddress":"*","filterMode":"incl","netType":"IN","srcList":"10.0.0.9"}])",
              parsed["sourceFilters"].dump());
    nlohmann::json& media = parsed["media"][0];
    EXPECT_EQ("one", media["mid"]);
    EXPECT_EQ(R"([{"semantics":"DUP","ssrcs":"1000 1001"}])", media["ssrcGroups"].dump());
    // A string, with the spaces around the number removed.
    EXPECT_EQ("50", media["duplicationDelay"]);
    // Asserted first because the lines below index both entries. "sourceFilters" keeps them in
    // file order, while the single "sourceFilter" holds just one.
    ASSERT_EQ(2u, media["sourceFilters"].size());
    EXPECT_EQ("excl", media["sourceFilters"][0]["filterMode"]);
    EXPECT_EQ("10.0.0.2 10.0.0.3", media["sourceFilters"][1]["srcList"]);
    EXPECT_EQ(media["sourceFilters"][1], media["sourceFilter"]) << "the last one";
}

// The node's tree is the one the parser's value gives as JSON text read back:
// the same members in the same order, numbers and strings.
TEST(SdpParse, TreeIsTheParserValueAsJsonText) {
    std::vector<std::string> texts;
    // Every golden file is reused here, whatever media type its row names, since the tree is
    // compared and not the streams.
    for (const GoldenCase& c : kGolden) texts.push_back(c.sdp);
    // Adds what the table lacks: a port count, several payloads in a section, a repeated mediaclk,
    // session grouping with an SSRC group, and a session line after the media sections. The name
    // holds a two-byte and a four-byte UTF-8 character, so that text beyond ASCII is compared as
    // well.
    texts.push_back(
        "v=0\na=group:DUP one two\nc=IN IP4 239.1.1.1/32\nm=video 5004/2 RTP/AVP 96 97\na=mid:one\n"
        "a=ssrc-group:DUP 1 2\na=duplication-delay:50\na=rtpmap:96 raw/90000\na=rtpmap:97 raw/90000\n"
        "a=mediaclk:direct=0\na=mediaclk:direct=1\na=source-filter: incl IN IP4 * a b\n"
        "a=source-filter: excl IN IP4 * c\nm=audio 5006 RTP/AVP 11\na=mid:two\ns=late name \xc3\xa9 \xf0\x9f\x98\x80\n");
    for (const std::string& text : texts) {
        Sdp sdp(text.c_str(), Sdp::MediaType::Video);
        ASSERT_TRUE(sdp.parse()) << text;
        // The detour through text gives the reference tree. The indentation of the dump has no
        // effect, because the text is parsed again and both trees are printed in the same compact
        // form.
        cJSON* fromText = cJSON_Parse(sdptransform::parse(text).dump(4).c_str());
        ASSERT_NE(nullptr, fromText);
        // Printing keeps the order of the members, so two trees with equal members in another
        // order would differ here.
        char* expected = cJSON_PrintUnformatted(fromText);
        char* actual = cJSON_PrintUnformatted(sdp.json);
        EXPECT_STREQ(expected, actual) << text;
        // cJSON hands out the printed texts to the caller, so both are freed here. The reference
        // tree is deleted as well, but sdp.json is not, as it belongs to sdp.
        free(expected);
        free(actual);
        cJSON_Delete(fromText);
    }
}

TEST(SdpParse, UnknownMediaTypeParsesNothingAndLogsNothing) {
    // Captures from debug level upwards, so that the empty log checked below means silence and not
    // a message that was filtered out.
    LogCapture log(vantrel::logger::debug);
    Sdp sdp(kRawVideo, Sdp::MediaType::Unknown);
    EXPECT_FALSE(sdp.parse());
    EXPECT_EQ(nullptr, sdp.json);
    EXPECT_TRUE(sdp.media.empty());
    EXPECT_EQ("", log.text());
}

// A missing media section is logged as an error, but the parse still succeeds, so callers cannot
// take true to mean that there is something to receive.
TEST(SdpParse, FileWithoutMediaIsReportedAndAccepted) {
    const char* const text = "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=none\nt=0 0\nb=AS:100\n";
    LogCapture errors(vantrel::logger::error);
    Sdp sdp(text, Sdp::MediaType::Video);
    EXPECT_TRUE(sdp.parse());
    // The message ends with the file's text and one more newline. The text has its own final
    // newline, so the log closes with two.
    EXPECT_EQ(std::string("media not found in SDP: ") + text + "\n", errors.text());
    EXPECT_TRUE(sdp.media.empty());
    EXPECT_TRUE(sdp.streams.empty());
    EXPECT_EQ(100, sdp.bitrate);  // the text's own lines are still read

    // A null pointer is taken as an empty text, which again has no media and is accepted. This
    // comes after the log was compared, so its own message is not part of that check.
    Sdp null(nullptr, Sdp::MediaType::Data);
    EXPECT_EQ("", null.text);
    EXPECT_TRUE(null.parse());
}

TEST(SdpParse, InvalidUtf8FailsWithTheParseError) {
    // Each text breaks UTF-8 in another way: bytes that occur nowhere in it, a lead byte followed
    // by "(", an encoded surrogate, an overlong form, a code point past the limit and a sequence
    // that ends early. They sit in the name, the format line and the clock line, so a bad byte
    // fails the whole file wherever it is.
    for (const std::string& text :
         {std::string("v=0\ns=\xff\xfe name\nm=video 5004 RTP/AVP 96\n"),
          std::string("v=0\nm=video 5004 RTP/AVP 96\na=fmtp:96 width=\xc3(; \n"),
          std::string("v=0\nm=video 5004 RTP/AVP 96\na=ts-refclk:\xed\xa0\x80\n"),
          std::string("v=0\ns=overlong \xc0\xaf\n"), std::string("v=0\ns=past U+10FFFF \xf4\x90\x80\x80\n"),
          std::string("v=0\ns=cut short \xe2\x82\n")}) {
        // A new capture for each text, so the comparison below sees the one error of this file.
        LogCapture errors(vantrel::logger::error);
        Sdp sdp(text.c_str(), Sdp::MediaType::Video);
        EXPECT_FALSE(sdp.parse());
        EXPECT_EQ(nullptr, sdp.json);
        EXPECT_TRUE(sdp.media.empty());
        EXPECT_EQ("SDP could not be parsed: " + text + "\n", errors.text());
    }
}

// Both ends are included, from the empty text to the whole file. kRawVideo is plain ASCII, so no
// cut can split a character and cause the UTF-8 error; each prefix has to parse, even one that
// stops before the m= line and has no media.
TEST(SdpParse, EveryTruncationOfAFileIsReadWithoutHarm) {
    const std::string whole = kRawVideo;
    for (size_t length = 0; length <= whole.size(); ++length) {
        const std::string prefix = whole.substr(0, length);
        Sdp sdp(prefix.c_str(), Sdp::MediaType::Video);
        ASSERT_TRUE(sdp.parse()) << prefix;
        EXPECT_LE(sdp.media.size(), 1u);
    }
    // The search includes the next line's start because the same address also stands in the o=
    // line. Adding 7 keeps "192.168" of it.
    const std::string cut = whole.substr(0, whole.find("192.168.1.10\na=rtpmap") + 7);
    Sdp sdp(cut.c_str(), Sdp::MediaType::Video);
    ASSERT_TRUE(sdp.parse());
    ASSERT_EQ(1u, sdp.streams.size());
    // The cut address is passed on as it stands: the parser does not check that a source is a
    // complete IP address.
    EXPECT_EQ("192.168", sdp.streams[0].sourceAddress);
}

// Parse time, so that a test can tell a linear parse from a quadratic one.
double secondsToParse(const std::string& text, Sdp::MediaType type, size_t* mediaCount = nullptr) {
    // A steady clock does not jump when the system time is set. The span covers constructing and
    // parsing but not the destruction of sdp, which happens after the return value is computed.
    const auto start = std::chrono::steady_clock::now();
    Sdp sdp(text.c_str(), type);
    // EXPECT and not ASSERT, as an ASSERT needs a function that returns void.
    EXPECT_TRUE(sdp.parse());
    if (mediaCount) *mediaCount = sdp.media.size();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SdpParse, OneMebibyteLinesAreReadInOnePass) {
    const std::string huge(1 << 20, 'x');
    // The long filler follows the width on the same line, so the value has to be found although
    // the rest of the line is 1048576 characters without a key.
    const std::string fmtpLine = "v=0\nm=video 5004 RTP/AVP 96\na=fmtp:96 width=1920; " + huge + "\n";
    Sdp sdp(fmtpLine.c_str(), Sdp::MediaType::Video);
    ASSERT_TRUE(sdp.parse());
    EXPECT_EQ(1920, sdp.width);
    // A line that is no SDP line at all, and a huge source list.
    EXPECT_LT(secondsToParse("v=0\n" + huge + "\nm=video 5004 RTP/AVP 96\n", Sdp::MediaType::Video), 10.0);
    // Each entry adds 9 characters, so a mebibyte holds about 116,500 of them, which is where the
    // bound of 100000 below comes from. The address is the same throughout, and repeated sources
    // are not merged: each gives its own stream. The text has no final newline, so a last line
    // without one must be read too.
    std::string sources = "v=0\nm=video 5004 RTP/AVP 96\na=source-filter: incl IN IP4 239.1.1.1";
    while (sources.size() < (1u << 20)) sources += " 10.0.0.1";
    Sdp many(sources.c_str(), Sdp::MediaType::Video);
    ASSERT_TRUE(many.parse());
    EXPECT_GT(many.streams.size(), 100000u);
}

// Two shapes of a long file: many sections, which grow the list of media, and many unknown
// attributes in a single section. Either would show a step that searches again from the start for
// each line.
TEST(SdpParse, HundredThousandLinesTakeLinearTime) {
    std::string sections = "v=0\n";
    std::string attributes = "v=0\nm=video 5004 RTP/AVP 96\n";
    for (int i = 0; i < 100000; ++i) {
        sections += "m=video 5004 RTP/AVP 96\n";
        attributes += "a=x-private:" + std::to_string(i) + "\n";
    }
    size_t count = 0;
    const double manySections = secondsToParse(sections, Sdp::MediaType::Video, &count);
    EXPECT_EQ(100000u, count);
    // An absolute limit, set wide so that a slow machine passes.
    EXPECT_LT(secondsToParse(attributes, Sdp::MediaType::Video, &count), 10.0);
    EXPECT_EQ(1u, count);
    // Ten times the sections, far less than a hundred times the time.
    const std::string tenth = sections.substr(0, sections.size() / 10);
    // The cut falls at character 240000, inside the m= line of the 10000th section, which does no
    // harm because just the time is used.
    const double fewSections = secondsToParse(tenth, Sdp::MediaType::Video);
    // Ten times the input takes about 10 times as long when the work is linear and 100 times when
    // it is quadratic, and the factor 40 lies between. The half second absorbs noise in short
    // runs. With 0.02 s for the small file the limit is 1.3 s, which a linear 0.2 s meets and a
    // quadratic 2 s does not.
    EXPECT_LT(manySections, 40 * fewSections + 0.5) << manySections << " s against " << fewSections << " s";
}

TEST(SdpParse, ThreadsParseAtTheSameTime) {
    const std::vector<std::pair<std::string, Sdp::MediaType>> files = {{kRawVideo, Sdp::MediaType::Video},
                                                                       {kGolden[3].sdp, Sdp::MediaType::Video},
                                                                       {kGolden[4].sdp, Sdp::MediaType::Audio},
                                                                       {kGolden[6].sdp, Sdp::MediaType::Data}};
    // Computed on one thread before the others start, so a difference later on comes from parsing
    // at the same time.
    std::vector<std::string> expected;
    for (const auto& [text, type] : files) {
        Sdp sdp(text.c_str(), type);
        sdp.parse();
        expected.push_back(describe(sdp));
    }
    std::vector<std::thread> threads;
    // One slot for each thread, sized before they start, so no two threads write the same element
    // and no lock is needed. It holds int because std::vector<bool> packs neighbouring elements
    // into shared bytes.
    std::vector<int> mismatches(files.size(), 0);
    for (size_t t = 0; t < files.size(); ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference and has to live until the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                Sdp sdp(files[t].first.c_str(), files[t].second);
                // A failed parse counts as a mismatch too. Counting here keeps the assertions on
                // the main thread.
                if (!sdp.parse() || describe(sdp) != expected[t]) ++mismatches[t];
            }
        });
    }
    // Joining makes the threads' writes visible, so the counts may be read afterwards without a
    // lock.
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < files.size(); ++t) EXPECT_EQ(0, mismatches[t]) << files[t].first;
}

}  // namespace
