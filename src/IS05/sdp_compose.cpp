/*
 * Builds the text of an SDP file by walking a template, a list of line codes chosen by media kind
 * and redundancy layout. compose passes each code to write with the number of the media section it
 * belongs to, and write turns it into no line, one line or several, from values the caller has
 * gathered in SdpSources. All text goes through append, which enforces the current length limit: a
 * file that grows too long is shortened, not refused, and the caller learns of it through `cut`. A
 * writer keeps its text and cut mark for its whole life, so composeSdp makes a new one for each
 * file.
 */
#include <arpa/inet.h>

#include <array>
#include <cstdarg>
#include <cstdio>

#include "IS05/sdp_compose_internal.h"
#include "flow/flow.h"
#include "sender/sender.h"

using vantrel::nmos::TransportParam;

namespace {

// An ancillary-data DupGroup file composes its session lines and its first
// section's "a=fmtp:" line, with the DID_SDID texts that fit, within this many
// characters.
constexpr size_t kDataDupFirstPartLength = 1023;

// The lines of the templates. Section marks where a media section begins and
// writes nothing.
enum class Line {
    S1,
    S2,
    S3,
    S3b,
    S4,
    // Its place in the template decides its scope: before the first Section it covers the session,
    // while in the Single audio templates it comes last and so belongs to the media section.
    S5,
    S6,
    Section,
    MV,
    MA,
    C,
    B,
    F2,
    F3,
    Y,
    RV,  // "raw/90000", or "H264/90000" for an H.264 flow
    RJ,
    RD,
    RA,
    T,
    P,
    FR,
    FI,  // or the H.264 parameters for an H.264 flow
    FJ1,
    FJ2,
    FA,
    FD,
    K,
    // M1 and M2 write the "primary" and "secondary" names that S6 groups. A template with S6 needs
    // both, one in each section.
    M1,
    M2,
    G,
    D,
    MC,
};
using L = Line;
using Template = std::vector<Line>;
// Single, DupGroup, SsrcGroup, SsrcGroupDelay.
using Templates = std::array<Template, 4>;

// The tables are function-local statics: all six are built on the first call, whatever the kind,
// and the returned reference stays valid afterwards.
const Templates& templatesOf(SdpKind kind) {
    // Only the DupGroup template has two Sections, one per leg. The two SSRC layouts describe both
    // copies of the stream inside one section, through G.
    static const Templates raw{
        Template{L::S1, L::S2, L::S3, L::S4, L::S5, L::Section, L::MV, L::C, L::F2, L::RV, L::FR, L::K},
        Template{L::S1, L::S2, L::S3, L::S4,      L::S5, L::S6, L::Section, L::MV, L::C,  L::F2, L::RV,
                 L::FR, L::K,  L::M1, L::Section, L::MV, L::C,  L::F2,      L::RV, L::FR, L::K,  L::M2},
        Template{L::S1, L::S2, L::S3b, L::S4, L::Section, L::MV, L::C, L::F3, L::RV, L::FR, L::K, L::G, L::MC},
        Template{L::S1, L::S2, L::S3, L::S4, L::Section, L::MV, L::C, L::F2, L::RV, L::FR, L::K, L::G, L::D, L::MC}};
    // The same as raw line for line, except that FI stands in place of FR. A change to the order
    // in one table usually belongs in the other too.
    static const Templates rawIpmx{
        Template{L::S1, L::S2, L::S3, L::S4, L::S5, L::Section, L::MV, L::C, L::F2, L::RV, L::FI, L::K},
        Template{L::S1, L::S2, L::S3, L::S4,      L::S5, L::S6, L::Section, L::MV, L::C,  L::F2, L::RV,
                 L::FI, L::K,  L::M1, L::Section, L::MV, L::C,  L::F2,      L::RV, L::FI, L::K,  L::M2},
        Template{L::S1, L::S2, L::S3b, L::S4, L::Section, L::MV, L::C, L::F3, L::RV, L::FI, L::K, L::G, L::MC},
        Template{L::S1, L::S2, L::S3, L::S4, L::Section, L::MV, L::C, L::F2, L::RV, L::FI, L::K, L::G, L::D, L::MC}};
    // The first DupGroup section uses FJ1 and every other JPEG XS section FJ2. Both write the same
    // parameters, in a different order.
    static const Templates jpegXs{
        Template{L::S1, L::S2, L::S3, L::S4, L::S5, L::Section, L::MV, L::C, L::B, L::F2, L::Y, L::RJ, L::T, L::FJ2,
                 L::K},
        Template{L::S1, L::S2, L::S3, L::S4, L::S5,  L::S6,  L::Section, L::MV,      L::C,  L::B,
                 L::F2, L::Y,  L::RJ, L::T,  L::FJ1, L::K,   L::M1,      L::Section, L::MV, L::C,
                 L::B,  L::F2, L::Y,  L::RJ, L::T,   L::FJ2, L::K,       L::M2},
        Template{L::S1, L::S2, L::S3b, L::S4, L::Section, L::MV, L::C, L::B, L::F3, L::Y, L::RJ, L::T, L::FJ2, L::K,
                 L::G, L::MC},
        Template{L::S1, L::S2, L::S3, L::S4, L::Section, L::MV, L::C, L::B, L::F2, L::Y, L::RJ, L::T, L::FJ2, L::K,
                 L::G, L::D, L::MC}};
    static const Templates audio{
        Template{L::S1, L::S2, L::S3, L::S4, L::Section, L::MA, L::C, L::F2, L::RA, L::P, L::K, L::S5},
        Template{L::S1, L::S2, L::S3, L::S4,      L::S5, L::S6, L::Section, L::MA, L::C, L::F2, L::RA,
                 L::P,  L::K,  L::M1, L::Section, L::MA, L::C,  L::F2,      L::RA, L::P, L::K,  L::M2},
        Template{L::S1, L::S2, L::S3, L::S4, L::Section, L::MA, L::C, L::F3, L::RA, L::P, L::K, L::G, L::MC},
        Template{L::S1, L::S2, L::S3, L::S4, L::Section, L::MA, L::C, L::F2, L::RA, L::P, L::K, L::G, L::D, L::MC}};
    // The audio templates with FA and T put in between RA and P.
    static const Templates audioIpmx{
        Template{L::S1, L::S2, L::S3, L::S4, L::Section, L::MA, L::C, L::F2, L::RA, L::FA, L::T, L::P, L::K, L::S5},
        Template{L::S1, L::S2, L::S3, L::S4,      L::S5, L::S6, L::Section, L::MA, L::C,  L::F2, L::RA, L::FA, L::T,
                 L::P,  L::K,  L::M1, L::Section, L::MA, L::C,  L::F2,      L::RA, L::FA, L::T,  L::P,  L::K,  L::M2},
        Template{L::S1, L::S2, L::S3, L::S4, L::Section, L::MA, L::C, L::F3, L::RA, L::FA, L::T, L::P, L::K, L::G,
                 L::MC},
        Template{L::S1, L::S2, L::S3, L::S4, L::Section, L::MA, L::C, L::F2, L::RA, L::FA, L::T, L::P, L::K, L::G, L::D,
                 L::MC}};
    // Ancillary data is announced with MV, as "m=video". FD does more than write its line here: it
    // also lifts the shorter limit of a DupGroup file, so it has to stay in the first section.
    static const Templates data{
        Template{L::S1, L::S2, L::S3, L::S4, L::Section, L::MV, L::C, L::F2, L::RD, L::FD, L::K},
        Template{L::S1, L::S2, L::S3,      L::S4, L::S6, L::Section, L::MV, L::C,  L::F2, L::RD, L::FD,
                 L::K,  L::M1, L::Section, L::MV, L::C,  L::F2,      L::RD, L::FD, L::K,  L::M2},
        Template{L::S1, L::S2, L::S3, L::S4, L::Section, L::MV, L::C, L::F3, L::RD, L::FD, L::K, L::G, L::MC},
        Template{L::S1, L::S2, L::S3, L::S4, L::Section, L::MV, L::C, L::F2, L::RD, L::FD, L::G, L::D, L::K}};
    switch (kind) {
        case SdpKind::VideoRaw:
            return raw;
        case SdpKind::VideoRawIpmx:
            return rawIpmx;
        case SdpKind::VideoJpegXs:
            return jpegXs;
        case SdpKind::Audio:
            return audio;
        case SdpKind::AudioIpmx:
            return audioIpmx;
        // Data leaves the switch and takes the return below it, which also gives the function a
        // result for a value outside the enum.
        case SdpKind::Data:
            break;
    }
    return data;
}

// The layout's numeric value is the index, so SdpLayout must keep the order Single, DupGroup,
// SsrcGroup, SsrcGroupDelay. A new layout needs an entry in each of the six tables and a longer
// array.
const Template& templateOf(SdpKind kind, SdpLayout layout) { return templatesOf(kind)[static_cast<size_t>(layout)]; }

// Dotted IPv4 in 224.0.0.0/4.
bool isMulticast(const std::string& address) {
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 28) == 0xE;
}

// printf into a string of the exact size; the attribute lets the compiler check arguments against
// the pattern. The first vsnprintf only measures and uses up `arguments`, so the second needs the
// copy. On a formatting error the result is empty.
__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
    va_list arguments;
    va_start(arguments, pattern);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, pattern, arguments);
    va_end(arguments);
    std::string text;
    if (length > 0) {
        // One character more, for the terminating NUL that vsnprintf writes; the last resize drops
        // it. "a=rtpmap:96 raw/90000" measures 21, is written into 22 and ends as 21.
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(&text[0], text.size(), pattern, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

class SdpWriter {
    using System = vantrel::nmos::System;

public:
    // Keeps references only: `sources` must outlive the writer, and its sender and flow pointers
    // must not be null.
    explicit SdpWriter(const SdpSources& sources) : in(sources), sender(*sources.sender), flow(*sources.flow) {}

    std::string compose(bool& cut) {
        const bool dataDup = in.kind == SdpKind::Data && in.layout == SdpLayout::DupGroup;
        limit = dataDup ? kDataDupFirstPartLength : kMaxSdpLength;
        // -1 means still among the session lines, which are written as for section 0. The first
        // Section makes it 0 and the second 1, and that number picks the leg, the binding address
        // and the clock line.
        int section = -1;
        for (Line line : templateOf(in.kind, in.layout)) {
            if (line == Line::Section)
                ++section;
            else
                write(line, section < 0 ? 0 : section);
        }
        cut = wasCut;
        return text;
    }

private:
    // As much of `piece` as the limit leaves room for.
    void append(const std::string& piece) {
        // The test keeps the unsigned subtraction from wrapping. With a limit of 1023 and 1020
        // characters written, a piece of 10 adds its first 3 and sets wasCut; after that nothing
        // more goes in unless the limit is raised.
        const size_t room = limit > text.size() ? limit - text.size() : 0;
        if (piece.size() > room) wasCut = true;
        text.append(piece, 0, std::min(room, piece.size()));
    }
    void line(const std::string& content) {
        append(content);
        append("\r\n");
    }

    // A leg that is not there reads as a default TransportParam, so write needs no checks of its
    // own. The default is static because a reference to it is returned.
    const TransportParam& leg(int index) const {
        static const TransportParam kMissing;
        return static_cast<size_t>(index) < in.legs.size() ? in.legs[static_cast<size_t>(index)] : kMissing;
    }
    const std::string& binding(int index) const { return in.bindingAddresses[index == 0 ? 0 : 1]; }

    void write(Line id, int section) {
        // In a template with one Section this is leg 0 throughout; leg 1 is read only for the
        // second DupGroup section.
        const TransportParam& own = leg(section);
        const SdpValues& v = in.values;
        const System::GetJpegXsVideoInfo& xs = v.jpegXs;
        switch (id) {
            case Line::S1:
                line("v=0");
                break;
            case Line::S2:
                // The same version text serves as both session id and session version.
                line(format("o=%s %s %s IN IP4 %s", sender.owner_description.c_str(), in.versionSeconds.c_str(),
                            in.versionSeconds.c_str(), binding(0).c_str()));
                break;
            case Line::S3:
                line(format("s=%s", sender.session_description.c_str()));
                break;
            case Line::S3b:
                // Differs from S3 by the space at the end; the SsrcGroup templates of the video
                // kinds use it.
                line(format("s=%s ", sender.session_description.c_str()));
                break;
            case Line::S4:
                line("t=0 0");
                break;
            case Line::S5:
                line("a=recvonly");
                break;
            case Line::S6:
                line("a=group:DUP primary secondary");
                break;
            case Line::Section:
                break;
            case Line::MV:
                line(format("m=video %d RTP/AVP %d", own.destination_port, own.rtp_payload));
                break;
            case Line::MA:
                line(format("m=audio %d RTP/AVP %d", own.destination_port, own.rtp_payload));
                break;
            case Line::C:
                // A TTL belongs to a multicast group only.
                line(format(isMulticast(own.destination_ip) ? "c=IN IP4 %s/64" : "c=IN IP4 %s",
                            own.destination_ip.c_str()));
                break;
            case Line::B:
                // A bandwidth of 0 is written; only a negative one, the preset, leaves the line
                // out.
                if (xs.bandwidth >= 0) line(format("b=AS:%d", xs.bandwidth));
                break;
            case Line::F2:
                line(
                    format("a=source-filter: incl IN IP4 %s %s", own.destination_ip.c_str(), binding(section).c_str()));
                break;
            case Line::F3:
                // Both copies go to the first leg's destination, so one filter names the two
                // source addresses.
                line(format("a=source-filter: incl IN IP4 %s %s %s", leg(0).destination_ip.c_str(), binding(0).c_str(),
                            binding(1).c_str()));
                break;
            case Line::Y:
                if (xs.ssrc != 0) line(format("a=ssrc:%u cname:%s", xs.ssrc, v.cname.c_str()));
                break;
            case Line::RV:
                // H.264 has no templates of its own: it shares the raw ones, and RV, FR and FI
                // each test flow.h264. They must agree, or the format named here would not match
                // its parameters.
                line(flow.h264 ? format("a=rtpmap:%d H264/90000", own.rtp_payload)
                               : format("a=rtpmap:%d raw/90000", own.rtp_payload));
                break;
            case Line::RJ:
                line(format("a=rtpmap:%d jxsv/90000", own.rtp_payload));
                break;
            case Line::RD:
                line(format("a=rtpmap:%d smpte291/90000", own.rtp_payload));
                break;
            case Line::RA:
                // A sample_mode of L24 at 48000 with two channels gives "L24/48000/2".
                line(format("a=rtpmap:%d %s/%d/%d", own.rtp_payload, flow.sample_mode.c_str(), flow.sample_rate,
                            sender.num_channels));
                break;
            case Line::T:
                // A leg without RTCP (a JPEG XS sender that is not IPMX) has no port to announce.
                if (own.rtcp_destination_port > 0 && !own.rtcp_destination_ip.empty())
                    line(format("a=rtcp:%d IN IP4 %s", own.rtcp_destination_port, own.rtcp_destination_ip.c_str()));
                break;
            case Line::P:
                if (!v.ptime.empty()) line("a=ptime:" + v.ptime);
                break;
            case Line::FR:
                line(format("a=fmtp:%d ", own.rtp_payload) +
                     (flow.h264 ? h264Parameters(false)
                                : samplingParameters() + commonParameters("ST2110-20:2017", "")));
                break;
            case Line::FI:
                line(format("a=fmtp:%d ", own.rtp_payload) +
                     (flow.h264 ? h264Parameters(true)
                                : samplingParameters() + timingParameters(v.videoTiming) +
                                      commonParameters("ST2110-20:2017", "IPMX; ")));
                break;
            case Line::FJ1:
                line(format("a=fmtp:%d ", own.rtp_payload) + samplingParameters() + jpegXsParameters() +
                     commonParameters("ST2110-22:2019", jpegXsIpmx()));
                break;
            case Line::FJ2:
                line(format("a=fmtp:%d ", own.rtp_payload) + jpegXsParameters() + samplingParameters() +
                     commonParameters("ST2110-22:2019", jpegXsIpmx()));
                break;
            case Line::FA: {
                std::string parameters = format("a=fmtp:%d ", own.rtp_payload);
                // Separators differ from the video lines: "IPMX" is always present, so what
                // precedes it ends in "; " and what follows starts with it. Without a channel
                // order or a measured rate, only "IPMX" follows the payload type.
                if (!v.channelOrder.empty()) parameters += "channel-order=SMPTE2110.(" + v.channelOrder + "); ";
                parameters += "IPMX";
                if (v.sampleRate.measuredSampleRate >= 0)
                    parameters += format("; measuredsamplerate=%d", v.sampleRate.measuredSampleRate);
                line(parameters);
                break;
            }
            case Line::FD:
                writeDataFormat(own.rtp_payload);
                break;
            case Line::K:
                writeClockLines(static_cast<size_t>(section));
                break;
            case Line::M1:
                line("a=mid:primary");
                break;
            case Line::M2:
                line("a=mid:secondary");
                break;
            case Line::G:
                // The two SSRC numbers are fixed and must match those in the DUP line below; the
                // shared cname ties both streams to one source.
                line("a=ssrc:1000 cname:" + v.cname);
                line("a=ssrc:1010 cname:" + v.cname);
                line("a=ssrc-group:DUP 1000 1010");
                break;
            case Line::D:
                line("a=duplication-delay:50");
                break;
            case Line::MC:
                line("a=mid:Ch1");
                break;
        }
    }

    // Pieces of the video "a=fmtp:" lines, each ending in "; ". A value the
    // host did not give (its preset: -1, an empty text) is left out.
    static std::string numberParameter(const char* name, int value) {
        return value >= 0 ? format("%s=%d; ", name, value) : "";
    }
    static std::string textParameter(const char* name, const std::string& value) {
        return value.empty() ? "" : format("%s=%s; ", name, value.c_str());
    }
    std::string samplingParameters() const {
        return format("sampling=%s; width=%d; height=%d; ", in.values.sampling.c_str(), flow.frame_width,
                      flow.frame_height);
    }
    // Works for any record with these three fields: the raw video timing and the JPEG XS record
    // both pass through here.
    template <typename Record>
    static std::string timingParameters(const Record& timing) {
        return numberParameter("measuredpixclk", timing.measuredPixClk) + numberParameter("vtotal", timing.vtotal) +
               numberParameter("htotal", timing.htotal);
    }
    std::string jpegXsParameters() const {
        const System::GetJpegXsVideoInfo& xs = in.values.jpegXs;
        return numberParameter("packetmode", xs.packetMode) + textParameter("profile", xs.profile) +
               textParameter("level", xs.level) + textParameter("sublevel", xs.sublevel) + timingParameters(xs);
    }
    // JPEG XS has one SdpKind for both cases, so the flow decides here, where raw video has a
    // separate kind.
    const char* jpegXsIpmx() const { return flow.videoIpmx ? "IPMX; " : ""; }
    // From "exactframerate=" on; `ipmx` is "IPMX; " or "".
    std::string commonParameters(const char* ssn, const char* ipmx) const {
        const SdpValues& v = in.values;
        // troff and interlace follow with no separator added, so each must bring its own when it
        // is not empty.
        return format("exactframerate=%s; depth=%d; TCS=%s; colorimetry=%s; ", v.exactFrameRate.c_str(), flow.bit_depth,
                      flow.transfer_characteristics.c_str(), flow.colorimetry.c_str()) +
               textParameter("PM", v.packingMode) +
               format("SSN=%s; TP=%s; PAR=%s; %s%s%s", ssn, sender.transfer_profile.c_str(), v.pixelAspectRatio.c_str(),
                      ipmx, v.troff.c_str(), v.interlace.c_str());
    }
    // An H.264 stream describes itself: no raw-video parameters, only its
    // packetisation, its profile and level where the host gives them, and
    // for IPMX the measured timing.
    std::string h264Parameters(bool ipmx) const {
        const SdpValues& v = in.values;
        const std::string parameters = textParameter("profile-level-id", v.profileLevelId) + "packetization-mode=1; ";
        return ipmx ? parameters + timingParameters(v.videoTiming) + "IPMX; " : parameters;
    }

    // The section's ts-refclk line (line 1 for the second DupGroup section),
    // then the mediaclk line.
    void writeClockLines(size_t section) {
        if (!in.tsRefclkLines.empty()) append(in.tsRefclkLines[section < in.tsRefclkLines.size() ? section : 0]);
        append(in.mediaclkLine);
    }

    // "a=fmtp:" with the DID_SDID texts and the VPID text. In the first part
    // of a data DupGroup file the DID_SDID texts go in whole while they fit;
    // the rest of the file has the whole length again.
    void writeDataFormat(int payloadType) {
        append(format("a=fmtp:%d ", payloadType));
        // The limit itself tells whether this is the first part: compose sets the short one only
        // for a data DupGroup file, and the end of this method raises it, so the second section
        // sees false.
        const bool firstPart = limit == kDataDupFirstPartLength;
        for (const std::string& didSdid : in.values.didSdid) {
            // With 1000 characters written, a text of 23 still fits and one of 24 does not. The
            // first that does not fit ends the loop, so later, shorter ones are left out as well.
            if (firstPart && text.size() + didSdid.size() > limit) {
                wasCut = true;
                break;
            }
            append(didSdid);
        }
        // Raised before the VPID text, so that this text, its line end and the second section are
        // not held to the short limit. For other layouts the value does not change.
        limit = kMaxSdpLength;
        line(in.values.vpid);
    }

    const SdpSources& in;
    const vantrel::nmos::Sender& sender;
    const vantrel::nmos::Flow& flow;
    std::string text;
    size_t limit = kMaxSdpLength;
    // Once set it stays set, even after the limit is raised and later lines fit again.
    bool wasCut = false;
};

}  // namespace

// When `cut` comes back true the returned text is incomplete; what to do with it is left to the
// caller.
std::string composeSdp(const SdpSources& sources, bool& cut) { return SdpWriter(sources).compose(cut); }
