// An IS-04 flow: the format of the essence a source produces and its senders
// send. The typed format fields below come from the configuration, are
// rewritten by host format reports and configuration patches, and feed the
// registration, the senders and SDP generation.
//
// Threads: the format fields have no lock (node thread, plus
// Node::querySenderAVFormat on the host's thread). Edits of the registration
// hold registrationMutex; the parent source is re-versioned while it is held
// (the lock order in vantrel/nmos/node.h), with a version read before.
#pragma once

#include <string>

#include "resource/resource.h"

namespace vantrel {
namespace nmos {

class Source;

class Flow : public Resource {
public:
    Flow(Source* source, const char* name, const cJSON* config);

    Type type() const override { return Type::Flow; }
    // Base members, ids, format, media type, then the format members of the
    // flow's media type. False (logged) when the format fields are unusable.
    bool initRegistration(const cJSON* config) override;
    // Regenerates the format members from the fields, re-versions the flow and
    // then every sender below it (each with noTxtUpdate false).
    void updateRegistration(bool noTxtUpdate) override;

    // Replaces "DID_SDID" with the array member "DID_SDID" of the JSON text;
    // any other text changes nothing. The version is not changed.
    void updateAncDidSdi(const char* text);

    // Read the format fields of one media type; a missing key (or one of
    // another JSON type) gives the field's default.
    void initVideoFlowFromConfig(const cJSON* config);
    void initAudioFlowFromConfig(const cJSON* config);
    void initAncFlowFromConfig(const cJSON* config);

    MediaType mediaType = MediaType::Data;
    int frame_width = 0;
    int frame_height = 0;
    std::string frame_rate;   // decimal text, e.g. "59.94"
    std::string colorspace;   // sampling: "YCR444", "YCR422", "YCR420", "RGB"
    std::string colorimetry;  // registered as "colorspace"
    int bit_depth = 0;
    std::string interlace_mode;
    std::string transfer_characteristics;
    std::string sample_mode;  // PCM encoding, e.g. "L24"
    std::string par = "1:1";  // pixel aspect ratio (video)
    int sample_rate = 0;
    int grainRateNumerator = 1;  // audio: the sample rate once registered
    int grainRateDenominator = 1;
    bool jpegXs = false;
    bool h264 = false;
    bool videoIpmx = false;
    bool audioIpmx = false;
    int bit_rate = 0;
    std::string level = "2k-1";
    std::string sublevel = "Sublev3bpp";
    std::string profile = "High444.12";
    int channels = -1;  // -1: not reported by the host yet
};

}  // namespace nmos
}  // namespace vantrel
