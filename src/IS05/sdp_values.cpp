/*
 * Turns a sender, its flow and the host's answers into the text pieces and records an SDP
 * transport file is written from. sdpKindOf chooses the kind, and readSdpValues uses that kind to
 * decide which flow settings to convert and which host calls to make; fields the kind does not
 * need stay default constructed. Packet time and channel order are filled for every kind. Several
 * texts bring their own trailing "; ", so an empty one adds neither a parameter nor a stray
 * separator.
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

// The match is exact and case sensitive: any other spelling, an empty string included, gives
// "Unknown".
std::string samplingText(const std::string& colorspace) {
    if (colorspace == "YCR444") return "YCbCr-4:4:4";
    if (colorspace == "YCR422") return "YCbCr-4:2:2";
    if (colorspace == "RGB") return "RGB";
    return "Unknown";
}

std::string exactFrameRateText(int numerator, int denominator) {
    if (denominator == 0) {
        VTL_ERROR("Denominator cannot be zero\n");
        return "";
    }
    // Widened because INT_MIN % -1 overflows in int. 60000 over 1001 leaves 941, so the fraction
    // is written; 100 over 4 leaves 0 and gives "25". A fraction is not reduced: 50 over 4 stays
    // "50/4".
    const long long n = numerator;
    const long long d = denominator;
    if (n % d == 0) return std::to_string(n / d);
    return std::to_string(numerator) + "/" + std::to_string(denominator);
}

std::string interlaceText(const std::string& mode) {
    if (mode == "progressive") return "";
    if (mode == "interlaced_psf") return "progressive segmented; ";
    // Every other mode ends here, an empty or unknown one too.
    return "interlace; ";
}

// 0 and 4294967 mean the host knows no offset.
std::string troffText(uint32_t troff) {
    if (troff == 0 || troff == 4294967) return "";
    return "TROFF=" + std::to_string(troff) + "; ";
}

// Takes microseconds and gives milliseconds; only these two packet times have a text.
std::string ptimeText(int packetTimeUs) {
    if (packetTimeUs == 1000) return "1.000";
    if (packetTimeUs == 125) return "0.125";
    return "";
}

// Lower-case hexadecimal, "U0" before one digit.
std::string channelOrderText(int channels) {
    if (channels <= 0) return "";
    char text[16];
    std::snprintf(text, sizeof text, channels <= 15 ? "U0%x" : "U%x", static_cast<unsigned>(channels));
    return text;
}

std::vector<std::string> didSdidTexts(Flow& flow) {
    std::vector<std::string> texts;
    // Held for the whole walk over the flow's JSON; the returned texts are copies that stay usable
    // after the unlock. Without a "DID_SDID" array the loop body does not run.
    std::lock_guard<std::mutex> lock(flow.registrationMutex);
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(flow.data(), "DID_SDID")) {
        const char* did = vantrel::nmos::vtl_json_get_str(entry, "DID", nullptr);
        const char* sdid = vantrel::nmos::vtl_json_get_str(entry, "SDID", nullptr);
        if (!did || !sdid) continue;
        std::string text = std::string("DID_SDID={") + did + "," + sdid + "}; ";
        // The fixed characters take 14, so DID and SDID together may have up to 1009 before the
        // entry is dropped.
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
    return SdpKind::Data;
}

SdpValues readSdpValues(Sender& sender, Flow& flow, SdpKind kind) {
    System& host = *gNode->system;
    SdpValues values;
    values.ptime = ptimeText(sender.packet_time);
    values.channelOrder = channelOrderText(sender.num_channels);
    const bool video = kind == SdpKind::VideoRaw || kind == SdpKind::VideoRawIpmx || kind == SdpKind::VideoJpegXs;
    if (video) {
        values.sampling = samplingText(flow.colorspace);
        values.exactFrameRate = exactFrameRateText(flow.grainRateNumerator, flow.grainRateDenominator);
        values.interlace = interlaceText(flow.interlace_mode);
        System::GetTroff troff;
        // Each host request carries the sender's host id, which must be set before the call.
        troff.resourceId = sender.resourceId;
        host.getTroff(troff);
        values.troff = troffText(troff.troff);
    }
    if (kind == SdpKind::VideoRawIpmx) {
        values.videoTiming.resourceId = sender.resourceId;
        host.getVideoTimingInfo(values.videoTiming);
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
        values.vpid = "VPID_Code=" + std::to_string(vpid.vpidCode) + "; ";
        // Comes after the host call, so the flow's mutex is not held while the host answers.
        values.didSdid = didSdidTexts(flow);
    }
    return values;
}
