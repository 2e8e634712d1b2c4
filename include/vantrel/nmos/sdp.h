// One SDP transport file read into the fields a receiver's host needs: its
// media sections, the receivable streams (one per source-filter address of a
// media section) and the video, audio or ancillary-data format values.
//
// Ownership: an Sdp belongs to whoever creates it; a receiver's activation
// hands one to the host inside System::ActivateResource, where the host may
// read every field (and the `json` tree) during its call. The object owns
// `json` and frees it when it goes.
// Threads: one object is used by one thread; different objects may be parsed
// on different threads at the same time.
#pragma once

#include <string>
#include <vector>

#include "vantrel/nmos/export.h"

struct cJSON;

namespace vantrel {
namespace nmos {

class VANTREL_NMOS_EXPORT Sdp {
public:
    enum class MediaType : int { Video = 0, Audio = 1, Data = 2, Unknown = 4 };

    // What a media section and a stream share.
    struct MediaCommon {
        int payload = 0;       // RTP payload type of the first rtpmap; 0 when none
        std::string address;   // connection address (the multicast group), without "/ttl" or "/count"
        int port = -1;         // media port; -1 when none
        std::string tsRefclk;  // ts-refclk attribute value
        std::string mediaclk;  // mediaclk attribute value
    };

    // One m= section.
    struct Media : MediaCommon {
        std::string type;                     // "video", "audio", ...
        std::vector<std::string> sourceList;  // source-filter addresses, in order
    };

    // One receivable stream: the payload, address and port of its media section
    // (tsRefclk and mediaclk stay empty) and one of its source addresses.
    struct Stream : MediaCommon {
        std::string sourceAddress;
    };

    // Copies `text` (null gives ""); does not parse.
    Sdp(const char* text, MediaType mediaType);
    ~Sdp();
    Sdp(const Sdp&) = delete;
    Sdp& operator=(const Sdp&) = delete;

    // Reads the text into the fields. False for MediaType::Unknown and when the
    // text could not be parsed (logged); true otherwise, also without media.
    // Never throws. Appends to `media` and `streams`: parse an object once.
    bool parse();

    std::string text;
    cJSON* json = nullptr;  // the parser's result; owned
    std::vector<Media> media;
    std::vector<Stream> streams;
    MediaType mediaType;

    // Video.
    std::string colorspace;  // "YCR422", "YCR444", "YCR420" or "RGB"
    int width = 0;
    int height = 0;
    int depth = 0;
    int interlaceMode = 1;  // 0 interlaced, 1 progressive, 2 progressive segmented frame
    std::string frameRate;  // display rate text, e.g. "59.94"
    std::string tcs;
    std::string colorimetry;
    int troff = 0;
    int bitrate = 0;  // "b=AS:"
    int packetMode = 0;
    std::string profile;
    std::string level;
    std::string sublevel;
    std::string range;
    std::string ssn;
    int ssrc = 0;  // the 32-bit SSRC's bits: read it as uint32_t
    int measuredPixClk = 0;
    int vtotal = 0;
    int htotal = 0;
    bool videoIpmx = false;

    // Audio.
    int audioPacketTimeUs = 0;
    std::string audioSampleMode;  // "L16", "L24"
    int audioSampleRate = 0;
    int audioEncoding = 0;  // channel count
    int audioMeasuredSampleRate = 0;
    bool audioIpmx = false;

    // Ancillary data.
    int vpidCode = 0;
};

}  // namespace nmos
}  // namespace vantrel
