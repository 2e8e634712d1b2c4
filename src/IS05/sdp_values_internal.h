// The values an SDP transport file is written from, beyond the sender's legs
// and fields: the texts the format rules give for the flow and sender, and
// the host's own values, asked for by the sender's host id.
#pragma once

#include <string>
#include <vector>

#include "vantrel/nmos/system.h"

namespace vantrel {
namespace nmos {
class Flow;
class Sender;
}  // namespace nmos
}  // namespace vantrel

// What kind of file the sender's media type and its flow's flags ask for.
enum class SdpKind { VideoRaw, VideoRawIpmx, VideoJpegXs, Audio, AudioIpmx, Data };

SdpKind sdpKindOf(const vantrel::nmos::Sender& sender, const vantrel::nmos::Flow& flow);

// Texts are empty where the value is unknown: the parameter (or line) is
// then left out of the file.
struct SdpValues {
    std::string sampling;              // "YCbCr-4:2:2", ..., "Unknown"
    std::string exactFrameRate;        // "50", "60000/1001"; "" for a denominator of 0
    std::string interlace;             // "", "interlace; " or "interlace; segmented; "
    std::string troff;                 // "TROFF=1234; " or ""
    std::string packingMode;           // "2110GPM", "2110BPM" or ""
    std::string pixelAspectRatio;      // "1:1" unless the flow gives its own
    std::string ptime;                 // milliseconds: "1.000", "0.125", "0.250"; "" when unknown
    std::string channelOrder;          // "U02", "U10", "U64,U16"; "" when unknown
    std::string vpid;                  // "VPID_Code=...; "
    std::string profileLevelId;        // H.264, as the host gives it (six hex digits) or ""
    std::string cname;                 // the node's RTCP canonical name
    std::vector<std::string> didSdid;  // "DID_SDID={..,..}; " each
    vantrel::nmos::System::GetVideoTimingInfo videoTiming;
    vantrel::nmos::System::GetJpegXsVideoInfo jpegXs;
    vantrel::nmos::System::GetMeasuredSampleRate sampleRate;
};

// Reads what `kind` needs, asking the host without any lock of the library
// held; the flow's registration mutex only while its "DID_SDID" is read.
SdpValues readSdpValues(vantrel::nmos::Sender& sender, vantrel::nmos::Flow& flow, SdpKind kind);
