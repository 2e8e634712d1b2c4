/*
 * Turns the fields of a sender and its flow, and the host's answers, into texts ready for the SDP
 * file. sdpKindOf picks the kind; readSdpValues then fills packet time, channel order and cname
 * for all kinds, and the other fields only for the kinds that use them, so the rest keep their
 * defaults. Several helpers end their text with "; " themselves, so that an empty one leaves no
 * stray separator behind. The caller must have made sure that gNode, its system and sender.node
 * are not null.
 */
#include "IS05/sdp_values_internal.h"

#include <cstdio>
#include <mutex>

#include "flow/flow.h"
#include "node/node.h"
#include "sender/sender.h"
#include "util/log.h"
#include "vtl_json/vtl_json.h"

using vantrel::nmos::Flow;
using vantrel::nmos::Sender;
using vantrel::nmos::System;

namespace {

// A DID_SDID text this long or longer is left out.
constexpr size_t kMaxDidSdidText = 1024;

// The match is exact: "ycr422" gives "Unknown", as an empty colorspace does. This text is never
// empty.
std::string samplingText(const std::string& colorspace) {
    if (colorspace == "YCR444") return "YCbCr-4:4:4";
    if (colorspace == "YCR422") return "YCbCr-4:2:2";
    if (colorspace == "YCR420") return "YCbCr-4:2:0";
    if (colorspace == "RGB") return "RGB";
    return "Unknown";
}

std::string exactFrameRateText(int numerator, int denominator) {
    if (denominator == 0) {
        VTL_ERROR("Denominator cannot be zero\n");
        return "";
    }
    // Widened because INT_MIN divided by -1 does not fit an int, which affects the remainder as
    // well as the quotient.
    const long long n = numerator;
    const long long d = denominator;
    // Whole rates lose their denominator: 50000/1000 gives "50". Other rates are written as given
    // and not reduced, so 10/4 stays "10/4".
    if (n % d == 0) return std::to_string(n / d);
    return std::to_string(numerator) + "/" + std::to_string(denominator);
}

// A segmented frame (PsF) is signalled as interlaced and segmented.
std::string interlaceText(const std::string& mode) {
    if (mode == "progressive") return "";
    if (mode == "interlaced_psf") return "interlace; segmented; ";
    // Any other mode counts as interlaced, an empty or unknown one included.
    return "interlace; ";
}

// 0 and 4294967 mean the host knows no offset.
std::string troffText(uint32_t troff) {
    if (troff == 0 || troff == 4294967) return "";
    return "TROFF=" + std::to_string(troff) + "; ";
}

// Only the two packing modes there are; the short names hosts and older
// configurations use mean the same modes. Anything else is left out.
std::string packingModeText(const Sender& sender) {
    const std::string& mode = sender.packing_mode;
    if (mode == "2110GPM" || mode == "2110BPM") return mode;
    if (mode == "GPM" || mode == "BPM") return "2110" + mode;
    // An empty mode is left out silently; only an unknown text is worth a warning.
    if (!mode.empty())
        VTL_WARN("Packing mode \"%s\" of sender %s is neither 2110GPM nor 2110BPM: left out\n", mode.c_str(),
                 sender.name.c_str());
    return "";
}

// At most nine digits, so the largest value, 999999999, fits an int and std::stoi cannot throw on
// a text accepted here. Signs and spaces are refused.
bool isDecimal(const std::string& text) {
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

// "width:height" of a pixel, both positive; square pixels otherwise.
std::string pixelAspectRatioText(const Flow& flow) {
    const size_t colon = flow.par.find(':');
    if (colon != std::string::npos) {
        const std::string width = flow.par.substr(0, colon);
        const std::string height = flow.par.substr(colon + 1);
        // The digit checks must come before std::stoi, which throws on an empty text such as the
        // height of "16:". In "12:11:5" the height is "11:5" and fails too, and "0:1" fails the
        // test for a positive width.
        if (isDecimal(width) && isDecimal(height) && std::stoi(width) > 0 && std::stoi(height) > 0) return flow.par;
    }
    VTL_WARN("Pixel aspect ratio \"%s\" of flow %s is not width:height: 1:1 written\n", flow.par.c_str(),
             flow.name.c_str());
    return "1:1";
}

// Microseconds as milliseconds with three decimals: 125 gives "0.125".
std::string ptimeText(int packetTimeUs) {
    // Zero and negative times count as unknown. A negative one would also put a sign after the
    // point, as -125 % 1000 is -125.
    if (packetTimeUs <= 0) return "";
    char text[24];
    // The remainder is padded to three digits: 1005 gives "1.005", where an unpadded one would
    // read "1.5".
    std::snprintf(text, sizeof text, "%d.%03d", packetTimeUs / 1000, packetTimeUs % 1000);
    return text;
}

// Undefined channel groups of two decimal digits, at most 64 channels each.
std::string channelOrderText(int channels) {
    constexpr int kMaxGroup = 64;
    std::string text;
    // For 80 channels `left` is 80, then 16, which gives "U64,U16"; exactly 64 gives "U64" alone.
    // Zero or fewer channels skip the loop and leave the text empty.
    for (int left = channels; left > 0; left -= kMaxGroup) {
        char group[8];
        std::snprintf(group, sizeof group, "U%02d", left < kMaxGroup ? left : kMaxGroup);
        text += (text.empty() ? "" : ",") + std::string(group);
    }
    return text;
}

// Six hexadecimal digits, or nothing.
std::string profileLevelIdText(const std::string& given, const Sender& sender) {
    // A missing id is left out without a warning. Accepted digits keep the case they were given
    // in.
    if (given.empty()) return "";
    if (given.size() == 6 && given.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) return given;
    VTL_WARN("H.264 profile-level-id \"%s\" of sender %s is not six hexadecimal digits: left out\n", given.c_str(),
             sender.name.c_str());
    return "";
}

// Unique per node and kept across restarts with its id.
std::string cnameOf(const Sender& sender) { return sender.node->id + "@vantrel.local"; }

std::vector<std::string> didSdidTexts(Flow& flow) {
    std::vector<std::string> texts;
    // The strings read below point into the flow's registration, so the mutex stays locked until
    // they are copied into `texts`.
    std::lock_guard<std::mutex> lock(flow.registrationMutex);
    const cJSON* entry = nullptr;
    // A registration without "DID_SDID" makes the loop run zero times and gives an empty list.
    cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(flow.data(), "DID_SDID")) {
        const char* did = vantrel::nmos::vtl_json_get_str(entry, "DID", nullptr);
        const char* sdid = vantrel::nmos::vtl_json_get_str(entry, "SDID", nullptr);
        // An entry lacking either code is skipped; the others are still written.
        if (!did || !sdid) continue;
        std::string text = std::string("DID_SDID={") + did + "," + sdid + "}; ";
        // The limit holds for one entry and includes the 14 characters around the codes, so the
        // two codes together may have up to 1009 characters.
        if (text.size() < kMaxDidSdidText) texts.push_back(std::move(text));
    }
    return texts;
}

}  // namespace

SdpKind sdpKindOf(const Sender& sender, const Flow& flow) {
    using MediaType = vantrel::nmos::Resource::MediaType;
    if (sender.mediaType == MediaType::Video) {
        // Tested before videoIpmx, so a flow with both flags set is VideoJpegXs.
        if (flow.jpegXs) return SdpKind::VideoJpegXs;
        return flow.videoIpmx ? SdpKind::VideoRawIpmx : SdpKind::VideoRaw;
    }
    if (sender.mediaType == MediaType::Audio) return flow.audioIpmx ? SdpKind::AudioIpmx : SdpKind::Audio;
    // Any media type other than video and audio ends up here.
    return SdpKind::Data;
}

SdpValues readSdpValues(Sender& sender, Flow& flow, SdpKind kind) {
    System& host = *gNode->system;
    SdpValues values;
    values.ptime = ptimeText(sender.packet_time);
    values.channelOrder = channelOrderText(sender.num_channels);
    values.cname = cnameOf(sender);
    const bool video = kind == SdpKind::VideoRaw || kind == SdpKind::VideoRawIpmx || kind == SdpKind::VideoJpegXs;
    if (video) {
        values.sampling = samplingText(flow.colorspace);
        values.exactFrameRate = exactFrameRateText(flow.grainRateNumerator, flow.grainRateDenominator);
        values.interlace = interlaceText(flow.interlace_mode);
        values.packingMode = packingModeText(sender);
        values.pixelAspectRatio = pixelAspectRatioText(flow);
        System::GetTroff troff;
        // Host requests share one pattern: the object carries the sender's host id in and the
        // answer out, so the id must be set before the call.
        troff.resourceId = sender.resourceId;
        host.getTroff(troff);
        values.troff = troffText(troff.troff);
    }
    // H.264 (IPMX or not) for its profile-level-id too.
    if (kind == SdpKind::VideoRawIpmx || (kind == SdpKind::VideoRaw && flow.h264)) {
        values.videoTiming.resourceId = sender.resourceId;
        host.getVideoTimingInfo(values.videoTiming);
        // videoTiming keeps the host's own text; only this field holds the checked one.
        values.profileLevelId = profileLevelIdText(values.videoTiming.profileLevelId, sender);
    }
    // Every JPEG XS flow, IPMX or not: the file carries the record's values.
    if (kind == SdpKind::VideoJpegXs) {
        values.jpegXs.resourceId = sender.resourceId;
        host.getJpegXsVideoInfo(values.jpegXs);
    }
    if (kind == SdpKind::AudioIpmx) {
        values.sampleRate.resourceId = sender.resourceId;
        host.getMeasuredSampleRate(values.sampleRate);
    }
    if (kind == SdpKind::Data) {
        System::GetVpidCode vpid;
        vpid.resourceId = sender.resourceId;
        host.getVpidCode(vpid);
        // Unlike the TROFF text, this one has no value that means unknown: code 0 gives
        // "VPID_Code=0; ".
        values.vpid = "VPID_Code=" + std::to_string(vpid.vpidCode) + "; ";
        values.didSdid = didSdidTexts(flow);
    }
    return values;
}
