// Flow registration: format members generated from the typed format fields,
// and the parent source's grain rate, sample rate and channels kept in step.
#include "flow/flow.h"

#include <cmath>
#include <cstdlib>

#include "source/source.h"
#include "util/log.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

namespace {

// The cast is unchecked and callers dereference the result, so a video or audio flow must have a
// parent, and that parent must be a Source.
Source* parentSource(Flow& flow) { return static_cast<Source*>(flow.parent); }

// IS-04 gives "interlace_mode" and "transfer_characteristic" fixed values and
// a default; an empty text is no value, so the member is left out.
void setOptionalText(cJSON* body, const char* key, const std::string& value) {
    // Deleting matters on a later update: once the field has become empty, the member registered
    // earlier has to go. Deleting an absent key changes nothing.
    if (value.empty())
        cJSON_DeleteItemFromObjectCaseSensitive(body, key);
    else
        vtl_json_add_or_replace(body, key, cJSON_CreateString(value.c_str()));
}

// Frame rate text to grain rate, in single precision: "59.94" gives
// 60000/1001, "50" gives 50/1; "interlaced_tff" halves the rate first. A text
// that yields no usable rate (empty, not a number, zero, negative, rounding to
// zero, or too large for the numerator) leaves the grain rate as it was.
void computeGrainRate(Flow& flow) {
    const char* text = flow.frame_rate.c_str();
    // A text without a leading number parses as 0, which the range check below turns away.
    double parsed = std::strtod(text, nullptr);
    if (flow.interlace_mode == "interlaced_tff") parsed /= 2;
    // Checked before any conversion: NaN fails both comparisons.
    if (!(parsed >= 0.5 && parsed < 2147483.0)) {
        VTL_ERROR("Invalid frame rate \"%s\" for flow %s: grain rate left unchanged\n", text, flow.name.c_str());
        return;
    }
    // The lower bound of the check keeps std::round from giving 0 here. The upper bound keeps the
    // numerator within int: a rate just under 2147483 gives about 2147483000, and the largest int
    // is 2147483647.
    const float rate = static_cast<float>(parsed);
    const int numerator = static_cast<int>(std::round(rate) * 1000.0f);
    flow.grainRateNumerator = numerator;
    // Dividing by the unrounded rate brings out the 1001 denominators: 60000 / 59.94 is about
    // 1001.001, which rounds to 1001. Interlaced "59.94" has become 29.97 by now and gives
    // 30000/1001.
    const int denominator = static_cast<int>(std::round(static_cast<float>(numerator) / rate));
    if (denominator > 0) flow.grainRateDenominator = denominator;
    // Whole rates divide evenly and shrink to n/1, so 50000/1000 becomes 50/1. A fraction that
    // does not divide evenly stays unreduced: "12.5" rounds to 13 and gives 13000/1040.
    if (numerator % flow.grainRateDenominator == 0) {
        const int reduced = numerator / flow.grainRateDenominator;
        if (reduced > 0) flow.grainRateNumerator = reduced;
        flow.grainRateDenominator = 1;
    }
}

// Three components by sampling; an unknown sampling gives components with a
// bit depth only.
cJSON* videoComponents(const Flow& flow) {
    // The shifts are right shifts applied to the second and third component only. For 1920x1080,
    // "YCR422" gives 960x1080 chroma and "YCR420" gives 960x540. An odd size rounds down.
    struct Layout {
        const char* sampling;
        const char* names[3];
        int widthShift;
        int heightShift;
    };
    static const Layout layouts[] = {
        {"YCR444", {"Y", "Cb", "Cr"}, 0, 0},
        {"YCR422", {"Y", "Cb", "Cr"}, 1, 0},
        {"YCR420", {"Y", "Cb", "Cr"}, 1, 1},
        {"RGB", {"R", "G", "B"}, 0, 0},
    };
    // Stays null when no entry matches the sampling text exactly, case included; the loop below
    // then leaves out name, width and height.
    const Layout* layout = nullptr;
    for (const Layout& candidate : layouts)
        if (flow.colorspace == candidate.sampling) layout = &candidate;

    cJSON* components = cJSON_CreateArray();
    for (int i = 0; i < 3; ++i) {
        cJSON* component = cJSON_CreateObject();
        cJSON_AddNumberToObject(component, "bit_depth", flow.bit_depth);
        if (layout) {
            const bool chroma = i > 0;
            cJSON_AddStringToObject(component, "name", layout->names[i]);
            cJSON_AddNumberToObject(component, "width",
                                    chroma ? flow.frame_width >> layout->widthShift : flow.frame_width);
            cJSON_AddNumberToObject(component, "height",
                                    chroma ? flow.frame_height >> layout->heightShift : flow.frame_height);
        }
        cJSON_AddItemToArray(components, component);
    }
    // The array owns its three components, and the caller takes over the array.
    return components;
}

// `sourceVersion`: the parent source's new version, read before the caller
// took any lock.
bool init_video_fields(cJSON* body, Flow& flow, const std::string& sourceVersion) {
    VTL_TRACE("Interlace mode: %s\n", flow.interlace_mode.c_str());
    if (flow.frame_width < 0 || flow.frame_height < 0 || flow.bit_depth == -1) {
        VTL_ERROR("Error retrieving video flow parameters\n");
        return false;
    }
    computeGrainRate(flow);
    vtl_json_add_or_replace(body, "grain_rate",
                            Resource::createRational(flow.grainRateNumerator, flow.grainRateDenominator));
    parentSource(flow)->updateGrainRate(flow.grainRateNumerator, flow.grainRateDenominator, sourceVersion);

    vtl_json_add_or_replace(body, "frame_width", cJSON_CreateNumber(flow.frame_width));
    vtl_json_add_or_replace(body, "frame_height", cJSON_CreateNumber(flow.frame_height));
    setOptionalText(body, "interlace_mode", flow.interlace_mode);
    vtl_json_add_or_replace(body, "colorspace", cJSON_CreateString(flow.colorimetry.c_str()));
    setOptionalText(body, "transfer_characteristic", flow.transfer_characteristics);
    if (flow.jpegXs) {
        vtl_json_add_or_replace(body, "profile", cJSON_CreateString(flow.profile.c_str()));
        vtl_json_add_or_replace(body, "level", cJSON_CreateString(flow.level.c_str()));
        vtl_json_add_or_replace(body, "sublevel", cJSON_CreateString(flow.sublevel.c_str()));
        vtl_json_add_or_replace(body, "bit_rate", cJSON_CreateNumber(flow.bit_rate));
    }
    vtl_json_add_or_replace(body, "components", videoComponents(flow));
    return true;
}

bool init_audio_fields(cJSON* body, Flow& flow, const std::string& sourceVersion) {
    if (flow.sample_rate < 0 || flow.bit_depth < 0) {
        VTL_ERROR("Error retrieving audio flow parameters\n");
        return false;
    }
    if (flow.sample_rate != 0) flow.grainRateNumerator = flow.sample_rate;
    vtl_json_add_or_replace(body, "sample_rate",
                            Resource::createRational(flow.grainRateNumerator, flow.grainRateDenominator));
    Source* source = parentSource(flow);
    source->updateSampleRate(flow.grainRateNumerator, flow.grainRateDenominator, sourceVersion);
    // IS-04 audio sources need at least one channel: until the host reports a
    // count the source keeps its configured channels.
    if (flow.channels > 0) source->updateChannels(flow.channels, sourceVersion);
    vtl_json_add_or_replace(body, "bit_depth", cJSON_CreateNumber(flow.bit_depth));
    // "audio/" alone is no media type; an empty sample mode keeps the last one.
    if (!flow.sample_mode.empty())
        vtl_json_add_or_replace(body, "media_type", cJSON_CreateString(("audio/" + flow.sample_mode).c_str()));
    return true;
}

}  // namespace

// The media type is settled first because it picks which typed fields are read. The source must
// not be null, as its node is read below.
Flow::Flow(Source* source, const char* resourceName, const cJSON* config) {
    mediaType = mediaTypeFromConfig(config);
    switch (mediaType) {
        case MediaType::Video:
            initVideoFlowFromConfig(config);
            break;
        case MediaType::Audio:
            initAudioFlowFromConfig(config);
            break;
        case MediaType::Data:
            initAncFlowFromConfig(config);
            break;
    }
    // Comes after the fields are filled, because initRegistration builds the format members from
    // those fields and not from the configuration.
    init(source->node, source, resourceName, config, vtl_json_get_file_path("flow.json").c_str());
}

void Flow::initVideoFlowFromConfig(const cJSON* config) {
    frame_width = vtl_json_get_int(config, "frame_width", -1);
    frame_height = vtl_json_get_int(config, "frame_height", -1);
    frame_rate = vtl_json_get_str(config, "frame_rate", "");
    colorspace = vtl_json_get_str(config, "colorspace", "");
    colorimetry = vtl_json_get_str(config, "colorimetry", "");
    bit_depth = vtl_json_get_int(config, "bit_depth", -1);
    interlace_mode = vtl_json_get_str(config, "interlace_mode", "");
    transfer_characteristics = vtl_json_get_str(config, "transfer_characteristics", "");
    par = vtl_json_get_str(config, "par", "1:1");
    const std::string configuredType = vtl_json_get_str(config, "media_type", "");
    if (configuredType == "video/jxsv")
        jpegXs = true;
    else if (configuredType == "video/H264")
        h264 = true;
    videoIpmx = vtl_json_get_bool(config, "ipmx", 0) != 0;
}

// A missing sample rate or bit depth becomes -1, which init_audio_fields refuses. The channel
// count is not read here and keeps its value.
void Flow::initAudioFlowFromConfig(const cJSON* config) {
    sample_mode = vtl_json_get_str(config, "sample_mode", "");
    sample_rate = vtl_json_get_int(config, "sample_rate", -1);
    bit_depth = vtl_json_get_int(config, "bit_depth", -1);
    audioIpmx = vtl_json_get_bool(config, "ipmx", 0) != 0;
}

void Flow::initAncFlowFromConfig(const cJSON* config) {
    interlace_mode = vtl_json_get_str(config, "interlace_mode", "");
}

bool Flow::initRegistration(const cJSON* config) {
    if (!Resource::initRegistration(config)) return false;
    cJSON* body = data();
    const Resource* device = parent ? parent->parent : nullptr;
    vtl_json_add_or_replace(body, "device_id", cJSON_CreateString(device ? device->id.c_str() : ""));
    vtl_json_add_or_replace(body, "source_id", cJSON_CreateString(parent ? parent->id.c_str() : ""));
    vtl_json_add_or_replace(body, "format", cJSON_CreateString(formatForMediaType(mediaType)));
    if (const char* configuredType = vtl_json_get_str(config, "media_type", nullptr))
        vtl_json_add_or_replace(body, "media_type", cJSON_CreateString(configuredType));
    switch (mediaType) {
        case MediaType::Video:
            return init_video_fields(body, *this, versionNow());
        case MediaType::Audio:
            return init_audio_fields(body, *this, versionNow());
        case MediaType::Data:
            break;
    }
    return true;
}

void Flow::updateRegistration(bool noTxtUpdate) {
    // The source is re-versioned while this flow's document is held: its
    // version is read from the host's clock first, with no lock held.
    const bool touchesSource = mediaType == MediaType::Video || mediaType == MediaType::Audio;
    const std::string sourceVersion = touchesSource ? versionNow() : "";
    {
        std::lock_guard<std::mutex> lock(registrationMutex);
        if (cJSON* body = data()) {
            if (mediaType == MediaType::Video)
                init_video_fields(body, *this, sourceVersion);
            else if (mediaType == MediaType::Audio)
                init_audio_fields(body, *this, sourceVersion);
        }
    }
    registrationUpdated(noTxtUpdate);
    for (Resource* child : children)
        if (child->type() == Type::Sender) child->updateRegistration(false);
}

void Flow::updateAncDidSdi(const char* text) {
    std::lock_guard<std::mutex> lock(registrationMutex);
    // The parsed tree belongs to this function. A null or unparsable text ends the call before the
    // body is looked up.
    cJSON* parsed = text ? vtl_json_create_from_buffer(text) : nullptr;
    if (!parsed) return;
    cJSON* ids = cJSON_GetObjectItemCaseSensitive(parsed, "DID_SDID");
    cJSON* body = data();
    // Detaching hands the array over to the body, so deleting the rest of the parsed tree
    // afterwards does not free it. If nothing was detached, the delete frees the whole tree.
    if (cJSON_IsArray(ids) && body) vtl_json_add_or_replace(body, "DID_SDID", cJSON_DetachItemViaPointer(parsed, ids));
    vtl_json_delete(parsed);
}

}  // namespace nmos
}  // namespace vantrel
