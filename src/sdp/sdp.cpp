// Reading an SDP transport file. The platform's parser gives a JSON value,
// which becomes a cJSON tree (the tree its JSON text would give); the media
// sections and the streams come from that tree, the format values from the
// last media section's format parameters and from the text's own lines.
//
// The text is outside input (IS-05 PATCH bodies, peers' transport files):
// nothing thrown by the parser or by the conversion (memory) leaves parse, a
// value with no JSON form (invalid UTF-8) fails it, and every number is clamped to the int range before it is
// narrowed (the SSRC to its own 32-bit range).
#include "vantrel/nmos/sdp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "sdp/sdp_tree_internal.h"
#include "util/log.h"
#include "util/number_text.h"
#include "util/string_util.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

namespace {

using Table = std::map<std::string, std::string>;

// Built once, thread-safely, on first use; read-only afterwards.
const Table& samplingTable() {
    static const Table table{{"YCbCr-4:2:2", "YCR422"},
                             {"YCbCr-4:4:4", "YCR444"},
                             {"YCbCr-4:2:0", "YCR420"},
                             {"RGB-4:4:4", "RGB"},
                             {"RGB", "RGB"}};
    return table;
}

const Table& interlacedRateTable() {
    static const Table table{
        {"30000/1001", "59.94"}, {"24000/1001", "47.95"}, {"24", "48"}, {"25", "50"}, {"30", "60"}};
    return table;
}

const Table& progressiveRateTable() {
    static const Table table{{"24000/1001", "23.98"},
                             {"30000/1001", "29.97"},
                             {"48000/1001", "47.95"},
                             {"60000/1001", "59.94"},
                             {"24", "24"},
                             {"25", "25"},
                             {"30", "30"},
                             {"48", "48"},
                             {"50", "50"},
                             {"60", "60"}};
    return table;
}

const char* stringAt(const cJSON* tree, const std::vector<std::string>& path) {
    const cJSON* item = vtl_json_get(tree, path);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

const cJSON* numberAt(const cJSON* tree, const std::vector<std::string>& path) {
    const cJSON* item = vtl_json_get(tree, path);
    return cJSON_IsNumber(item) ? item : nullptr;
}

// Stores the table's text for `key` when the table has one.
void lookUp(const Table& table, const std::string& key, std::string& field) {
    auto found = table.find(key);
    if (found != table.end()) field = found->second;
}

// The value after the first `key` up to the next `end` in `text`; "" when
// the key is absent or nothing ends it.
std::string cut(const std::string& text, const char* key, const char* end) { return extractFromString(key, end, text); }

// An SSRC is a 32-bit unsigned number: the int holds its bits, so that a host
// reads it back as uint32_t. Values past 32 bits are clamped to its range.
int ssrcFromText(const std::string& text) {
    constexpr long long kLargest = 0xFFFFFFFFLL;
    const long long value = std::min(std::strtoll(text.c_str(), nullptr, 10), kLargest);  // saturates
    if (value > std::numeric_limits<int>::max()) return static_cast<int>(value - kLargest - 1);
    return static_cast<int>(std::max(value, static_cast<long long>(std::numeric_limits<int>::min())));
}

const cJSON* firstElement(const cJSON* array) { return cJSON_IsArray(array) ? array->child : nullptr; }

const char* stringMember(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// Reads one media section in one walk over its members; a format-parameter
// text it has replaces `fmtp`.
Sdp::Media readMedia(const cJSON* section, std::string& fmtp) {
    const cJSON* type = nullptr;
    const cJSON* payload = nullptr;
    const char* sources = nullptr;
    const char* address = nullptr;
    const cJSON* port = nullptr;
    const char* config = nullptr;
    const cJSON* tsRefclk = nullptr;
    const cJSON* mediaclk = nullptr;
    for (const cJSON* member = section ? section->child : nullptr; member; member = member->next) {
        const char* key = member->string;
        if (!key) continue;
        if (std::strcmp(key, "type") == 0)
            type = member;
        else if (std::strcmp(key, "rtp") == 0)
            payload = cJSON_GetObjectItemCaseSensitive(firstElement(member), "payload");
        else if (std::strcmp(key, "sourceFilter") == 0)
            sources = stringMember(member, "srcList");
        else if (std::strcmp(key, "connection") == 0)
            address = stringMember(member, "ip");
        else if (std::strcmp(key, "port") == 0)
            port = member;
        else if (std::strcmp(key, "fmtp") == 0)
            config = stringMember(firstElement(member), "config");
        else if (std::strcmp(key, "tsRefclk") == 0)
            tsRefclk = member;
        else if (std::strcmp(key, "mediaclk") == 0)
            mediaclk = member;
    }

    Sdp::Media media;
    if (cJSON_IsString(type)) media.type = type->valuestring;
    if (cJSON_IsNumber(payload)) {
        media.payload = clampToInt(payload->valuedouble);
        VTL_TRACE("rtp payload type: %d\n", media.payload);
    }
    if (sources) {
        // Doubled blanks give no empty source address.
        for (std::string& source : splitString(sources, ' '))
            if (!source.empty()) media.sourceList.push_back(std::move(source));
    }
    if (address) {
        // "239.1.1.1/32" (a TTL) or "239.1.1.1/32/3" (a range): the address alone.
        media.address.assign(address, std::strcspn(address, "/"));
        VTL_TRACE("multicast address: %s\n", media.address.c_str());
    }
    media.port = cJSON_IsNumber(port) ? clampToInt(port->valuedouble) : -1;
    VTL_TRACE("destination port: %d\n", media.port);
    if (config) fmtp = config;
    if (cJSON_IsString(tsRefclk)) {
        media.tsRefclk = tsRefclk->valuestring;
        VTL_TRACE("ts-refclk: %s\n", media.tsRefclk.c_str());
    }
    if (cJSON_IsString(mediaclk)) {
        media.mediaclk = mediaclk->valuestring;
        VTL_TRACE("mediaclk: %s\n", media.mediaclk.c_str());
    }
    return media;
}

// The picture's format: sampling, size, depth, transfer characteristics,
// colorimetry and TROFF.
void readPictureFormat(Sdp& sdp, const std::string& fmtp) {
    lookUp(samplingTable(), cut(fmtp, "sampling=", ";"), sdp.colorspace);
    VTL_TRACE("colorspace: %s\n", sdp.colorspace.c_str());
    sdp.width = decimalToInt(cut(fmtp, "width=", ";"));
    VTL_TRACE("video frame width: %d\n", sdp.width);
    sdp.height = decimalToInt(cut(fmtp, "height=", ";"));
    VTL_TRACE("video frame height: %d\n", sdp.height);
    sdp.depth = decimalToInt(cut(fmtp, "depth=", ";"));
    VTL_TRACE("video bit depth: %d\n", sdp.depth);
    sdp.tcs = cut(fmtp, "TCS=", ";");
    VTL_TRACE("video transfer characteristics: %s\n", sdp.tcs.c_str());
    sdp.colorimetry = cut(fmtp, "colorimetry=", ";");
    VTL_TRACE("video colorimetry: %s\n", sdp.colorimetry.c_str());
    const std::string troff = cut(fmtp, "TROFF=", ";");
    if (!troff.empty()) sdp.troff = decimalToInt(troff);
}

// Interlacing, IPMX and the frame rate, which the interlacing names.
void readScanning(Sdp& sdp, const std::string& fmtp) {
    const bool interlace = fmtp.find("interlace") != std::string::npos;
    const bool segmented = fmtp.find("segmented") != std::string::npos;
    if (interlace && segmented) {
        sdp.interlaceMode = 2;
        VTL_TRACE("video interlace mode: progressive segmented\n");
    } else if (interlace) {
        sdp.interlaceMode = 0;
        VTL_TRACE("video interlace mode: interlaced\n");
    } else {
        sdp.interlaceMode = 1;
        VTL_TRACE("video interlace mode: progressive\n");
    }
    if (fmtp.find("IPMX") != std::string::npos) {
        sdp.videoIpmx = true;
        VTL_TRACE("video sender is IPMX\n");
    }
    const std::string rate = cut(fmtp, "exactframerate=", ";");
    if (!rate.empty()) {
        lookUp(sdp.interlaceMode == 0 ? interlacedRateTable() : progressiveRateTable(), rate, sdp.frameRate);
        VTL_TRACE("video frame rate: %s\n", sdp.frameRate.c_str());
    }
}

// The JPEG XS, IPMX and stream values, each kept when its key gives no value.
void readKeptVideoValues(Sdp& sdp, const std::string& fmtp) {
    struct TextKey {
        const char* key;
        std::string Sdp::*field;
    };
    static const TextKey kTextKeys[] = {{"profile=", &Sdp::profile},
                                        {"level=", &Sdp::level},
                                        {"sublevel=", &Sdp::sublevel},
                                        {"RANGE=", &Sdp::range},
                                        {"SSN=", &Sdp::ssn}};
    std::string value = cut(fmtp, "packetmode=", ";");
    if (!value.empty()) sdp.packetMode = decimalToInt(value);
    for (const TextKey& key : kTextKeys) {
        value = cut(fmtp, key.key, ";");
        if (!value.empty()) sdp.*key.field = value;
    }
    value = cut(fmtp, "measuredpixclk=", ";");
    if (!value.empty()) sdp.measuredPixClk = decimalToInt(value);
    value = cut(fmtp, "vtotal=", ";");
    if (!value.empty()) {
        sdp.vtotal = decimalToInt(value);
        VTL_TRACE("vtotal: %d\n", sdp.vtotal);
    }
    value = cut(fmtp, "htotal=", ";");
    if (!value.empty()) {
        sdp.htotal = decimalToInt(value);
        VTL_TRACE("htotal: %d\n", sdp.htotal);
    }
    value = cut(sdp.text, "b=AS:", "\n");
    if (!value.empty()) {
        sdp.bitrate = decimalToInt(value);
        VTL_TRACE("bitrate: %d\n", sdp.bitrate);
    }
    value = cut(sdp.text, "a=ssrc:", "\n");
    if (!value.empty()) {
        sdp.ssrc = ssrcFromText(value);  // the number before any " cname:..."
        VTL_TRACE("ssrc: %d\n", sdp.ssrc);
    }
}

// Format values of a video file, in the order of their keys; `fmtp` is the
// last format-parameter text.
void readVideo(Sdp& sdp, const std::string& fmtp) {
    readPictureFormat(sdp, fmtp);
    readScanning(sdp, fmtp);
    readKeptVideoValues(sdp, fmtp);
}

// Format values of an audio file. The rtpmap values come from the first media
// section, whatever its type.
void readAudio(Sdp& sdp, const cJSON* mediaArray, const std::string& fmtp) {
    std::string value = cut(sdp.text, "ptime:", "\n");
    if (!value.empty()) {
        // Milliseconds in single precision, as the value is given.
        const float milliseconds = static_cast<float>(std::strtod(value.c_str(), nullptr));
        sdp.audioPacketTimeUs = clampToInt(static_cast<double>(milliseconds * 1000.0f));
        VTL_TRACE("audio packet time: %d\n", sdp.audioPacketTimeUs);
    }
    if (const char* codec = stringAt(mediaArray, {"0", "rtp", "0", "codec"})) {
        sdp.audioSampleMode = codec;
        VTL_TRACE("audio sample mode: %s\n", sdp.audioSampleMode.c_str());
    }
    if (const cJSON* rate = numberAt(mediaArray, {"0", "rtp", "0", "rate"})) {
        sdp.audioSampleRate = clampToInt(rate->valuedouble);
        VTL_TRACE("audio sample rate: %d\n", sdp.audioSampleRate);
    }
    if (const char* encoding = stringAt(mediaArray, {"0", "rtp", "0", "encoding"})) {
        sdp.audioEncoding = decimalToInt(encoding);
        VTL_TRACE("audio encoding: %d\n", sdp.audioEncoding);
    }
    if (fmtp.find("IPMX") != std::string::npos) {
        sdp.audioIpmx = true;
        VTL_TRACE("audio sender is IPMX\n");
    }
    sdp.audioMeasuredSampleRate = decimalToInt(cut(sdp.text, "measuredsamplerate=", "\n"));
    VTL_TRACE("compressed audio measured sample rate: %d\n", sdp.audioMeasuredSampleRate);
}

void readData(Sdp& sdp, const std::string& fmtp) {
    std::string value = cut(fmtp, "VPID_Code=", ";");
    if (!value.empty()) sdp.vpidCode = decimalToInt(value);
}

// The parser's description as a cJSON tree; null when it has no JSON form (a
// text that is not UTF-8) or memory ran out.
cJSON* parsedTree(const std::string& text) {
    try {
        return sdpTree(text);
    } catch (...) {
        return nullptr;
    }
}

void readFields(Sdp& sdp) {
    const cJSON* mediaArray = vtl_json_get_array(sdp.json, "media");
    if (!mediaArray) VTL_ERROR("media not found in SDP: %s\n", sdp.text.c_str());
    std::string fmtp;  // the last media section's format parameters
    const cJSON* section = nullptr;
    cJSON_ArrayForEach(section, mediaArray) sdp.media.push_back(readMedia(section, fmtp));

    for (const Sdp::Media& media : sdp.media) {
        if (sdp.mediaType == Sdp::MediaType::Audio && media.type != "audio") continue;
        for (const std::string& source : media.sourceList) {
            Sdp::Stream stream;
            stream.payload = media.payload;
            stream.address = media.address;
            stream.port = media.port;
            stream.sourceAddress = source;
            VTL_TRACE("source address: %s\n", source.c_str());
            sdp.streams.push_back(std::move(stream));
        }
    }

    switch (sdp.mediaType) {
        case Sdp::MediaType::Video:
            readVideo(sdp, fmtp);
            break;
        case Sdp::MediaType::Audio:
            readAudio(sdp, mediaArray, fmtp);
            break;
        case Sdp::MediaType::Data:
            readData(sdp, fmtp);
            break;
        case Sdp::MediaType::Unknown:
            break;
    }
}

}  // namespace

Sdp::Sdp(const char* sdpText, MediaType type) : text(sdpText ? sdpText : ""), mediaType(type) {}

Sdp::~Sdp() { vtl_json_delete(json); }

bool Sdp::parse() {
    if (mediaType == MediaType::Unknown) return false;
    try {
        vtl_json_delete(json);
        json = parsedTree(text);
        if (json && static_cast<int>(logger::get_log_level()) <= 0) {
            JsonText printed = vtl_json_to_str(json);
            VTL_TRACE("%s\n", printed ? printed.get() : "");
        }
        if (!json) {
            VTL_ERROR("SDP could not be parsed: %s\n", text.c_str());
            return false;
        }
        readFields(*this);
        return true;
    } catch (...) {
        // Out of memory while reading the fields: what was read stays.
        VTL_ERROR("SDP could not be parsed: %s\n", text.c_str());
        return false;
    }
}

}  // namespace nmos
}  // namespace vantrel
