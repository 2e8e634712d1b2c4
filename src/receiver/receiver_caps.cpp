// The built-in receiver capabilities. Every constraint set lists its label
// and preference first, then its parameter constraints in a fixed order;
// numbers are JSON numbers, rates {"numerator", "denominator"} objects.
// Some values look like slips (a 16-channel maximum under an "8 channels"
// label, the rates 76400 and 174600) but are the ones this device
// advertises: keep them.
#include "receiver/receiver_caps_internal.h"

#include <initializer_list>

#include "resource/resource.h"

namespace vantrel {
namespace nmos {

namespace {

struct Rate {
    int numerator;
    int denominator;
};

constexpr Rate kEightSampleRates[] = {{32000, 1}, {44100, 1}, {48000, 1},  {76400, 1},
                                      {88200, 1}, {96000, 1}, {174600, 1}, {192000, 1}};
constexpr Rate kThreeSampleRates[] = {{32000, 1}, {44100, 1}, {48000, 1}};
constexpr Rate kPreferredGrainRate[] = {{30, 1}};

cJSON* textArray(std::initializer_list<const char*> texts) {
    cJSON* array = cJSON_CreateArray();
    for (const char* text : texts) cJSON_AddItemToArray(array, cJSON_CreateString(text));
    return array;
}

void addTextEnum(cJSON* set, const char* parameter, std::initializer_list<const char*> texts) {
    cJSON* constraint = cJSON_AddObjectToObject(set, parameter);
    cJSON_AddItemToObject(constraint, "enum", textArray(texts));
}

void addNumberEnum(cJSON* set, const char* parameter, double value) {
    cJSON* constraint = cJSON_AddObjectToObject(set, parameter);
    cJSON* values = cJSON_AddArrayToObject(constraint, "enum");
    cJSON_AddItemToArray(values, cJSON_CreateNumber(value));
}

// An "enum" of rationals: sample rates, or the grain rate.
template <size_t N>
void addRateEnum(cJSON* set, const char* parameter, const Rate (&rates)[N]) {
    cJSON* constraint = cJSON_AddObjectToObject(set, parameter);
    cJSON* values = cJSON_AddArrayToObject(constraint, "enum");
    for (const Rate& rate : rates)
        cJSON_AddItemToArray(values, Resource::createRational(rate.numerator, rate.denominator));
}

void addRange(cJSON* set, const char* parameter, int minimum, int maximum) {
    cJSON* constraint = cJSON_AddObjectToObject(set, parameter);
    cJSON_AddNumberToObject(constraint, "minimum", minimum);
    cJSON_AddNumberToObject(constraint, "maximum", maximum);
}

void addMaximum(cJSON* set, const char* parameter, int maximum) {
    cJSON* constraint = cJSON_AddObjectToObject(set, parameter);
    cJSON_AddNumberToObject(constraint, "maximum", maximum);
}

// A new constraint set, appended to `sets`, with its label and preference.
cJSON* addConstraintSet(cJSON* sets, const char* label, int preference) {
    cJSON* set = cJSON_CreateObject();
    cJSON_AddItemToArray(sets, set);
    cJSON_AddStringToObject(set, "urn:x-nmos:cap:meta:label", label);
    cJSON_AddNumberToObject(set, "urn:x-nmos:cap:meta:preference", preference);
    return set;
}

// The JPEG XS members every video set ends with.
void addJpegXsCoding(cJSON* set, std::initializer_list<const char*> levels) {
    addTextEnum(set, "urn:x-nmos:cap:format:profile", {"High444.12"});
    addTextEnum(set, "urn:x-nmos:cap:format:level", levels);
    addTextEnum(set, "urn:x-nmos:cap:format:sublevel", {"Sublev3bpp", "Sublev4bpp"});
    addTextEnum(set, "urn:x-nmos:cap:transport:packet_transmission_mode", {"codestream"});
}

// A video set for a resolution range: every level the hardware decodes.
void addVideoRangeSet(cJSON* sets, const char* label, int minWidth, int minHeight) {
    cJSON* set = addConstraintSet(sets, label, 0);
    addTextEnum(set, "urn:x-nmos:cap:format:media_type", {"video/jxsv"});
    addRange(set, "urn:x-nmos:cap:format:frame_width", minWidth, 4096);
    addRange(set, "urn:x-nmos:cap:format:frame_height", minHeight, 2160);
    addJpegXsCoding(set, {"1k-1", "2k-1", "4k-1", "4k-2", "8k-2"});
}

template <size_t N>
void addAudioSet(cJSON* sets, const char* label, int preference, int maxChannels, const Rate (&rates)[N],
                 double packetTime) {
    cJSON* set = addConstraintSet(sets, label, preference);
    addMaximum(set, "urn:x-nmos:cap:format:channel_count", maxChannels);
    addRateEnum(set, "urn:x-nmos:cap:format:sample_rate", rates);
    addNumberEnum(set, "urn:x-nmos:cap:transport:packet_time", packetTime);
}

// A "caps" object with its media types and an empty list of sets.
cJSON* newCaps(std::initializer_list<const char*> mediaTypes, cJSON*& sets) {
    cJSON* caps = cJSON_CreateObject();
    cJSON_AddItemToObject(caps, "media_types", textArray(mediaTypes));
    sets = cJSON_AddArrayToObject(caps, "constraint_sets");
    return caps;
}

}  // namespace

cJSON* videoReceiverCaps() {
    cJSON* sets = nullptr;
    cJSON* caps = newCaps({"video/jxsv"}, sets);
    cJSON* preferred = addConstraintSet(sets, "EDID preferred mode", 100);
    addTextEnum(preferred, "urn:x-nmos:cap:format:media_type", {"video/jxsv"});
    addRateEnum(preferred, "urn:x-nmos:cap:format:grain_rate", kPreferredGrainRate);
    addNumberEnum(preferred, "urn:x-nmos:cap:format:frame_width", 3840);
    addNumberEnum(preferred, "urn:x-nmos:cap:format:frame_height", 2160);
    addTextEnum(preferred, "urn:x-nmos:cap:format:interlace_mode", {"progressive"});
    addJpegXsCoding(preferred, {"4k-2"});
    addVideoRangeSet(sets, "EDID maximum and minimum resolution", 640, 480);
    addVideoRangeSet(sets, "Hardware maximum(4k) and minimum(HD) resolution", 1280, 720);
    return caps;
}

cJSON* audioReceiverCaps() {
    cJSON* sets = nullptr;
    cJSON* caps = newCaps({"audio/L16", "audio/L24"}, sets);
    addAudioSet(sets, "Packet time of 0.125 milliseconds with 8 channels", 100, 16, kEightSampleRates, 0.125);
    addAudioSet(sets, "Packet time of 1 millisecond with 8 channels", 0, 8, kThreeSampleRates, 1);
    addAudioSet(sets, "Packet time of 1 millisecond with 4 channels", 0, 4, kEightSampleRates, 1);
    return caps;
}

}  // namespace nmos
}  // namespace vantrel
