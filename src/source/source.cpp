#include "source/source.h"

#include <string>

#include "device/device.h"
#include "node_facts/node_facts.h"
#include "util/log.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

Source::Source(Device* device, const char* resourceName, const cJSON* config) {
    init(device->node, device, resourceName, config, vtl_json_get_file_path("source.json").c_str());
}

bool Source::initRegistration(const cJSON* config) {
    if (!Resource::initRegistration(config)) return false;
    cJSON* body = data();
    vtl_json_add_or_replace(body, "device_id", cJSON_CreateString(parent->id.c_str()));
    std::string format = vtl_json_get_str(config, "format", "");
    vtl_json_add_or_replace(body, "format", cJSON_CreateString(format.c_str()));
    const cJSON* channels = vtl_json_get_array(config, "channels");
    // Only an audio source carries channels. They are duplicated because the body takes ownership
    // of what it is given, while `config` keeps its own tree.
    if (format == "urn:x-nmos:format:audio" && channels)
        vtl_json_add_or_replace(body, "channels", cJSON_Duplicate(channels, true));
    return true;
}

void Source::replaceMember(const char* key, cJSON* value, const std::string& version) {
    {
        std::lock_guard<std::mutex> lock(registrationMutex);
        if (cJSON* body = data())
            vtl_json_add_or_replace(body, key, value);
        else
            cJSON_Delete(value);
    }
    registrationUpdated(false, version);
}

void Source::updateGrainRate(int numerator, int denominator, const std::string& version) {
    replaceMember("grain_rate", createRational(numerator, denominator), version);
}

void Source::updateSampleRate(int numerator, int denominator, const std::string& version) {
    replaceMember("sample_rate", createRational(numerator, denominator), version);
}

void Source::updateChannels(int count, const std::string& version) {
    cJSON* channels = cJSON_CreateArray();
    for (int i = 0; i < count; ++i) {
        cJSON* channel = cJSON_CreateObject();
        cJSON_AddStringToObject(channel, "label", std::to_string(i).c_str());
        cJSON_AddItemToArray(channels, channel);
    }
    replaceMember("channels", channels, version);
}

void Source::updateClockResource(bool locked) {
    {
        std::lock_guard<std::mutex> lock(registrationMutex);
        std::string clockName;
        for (const NodeFacts::Clock& clock : facts->clocks())
            if (clock.ptp == locked) clockName = clock.name;
        if (clockName.empty()) {
            VTL_ERROR("Unable to update source registration JSON with PTP clock name\n");
            return;
        }
        if (cJSON* body = data()) vtl_json_add_or_replace(body, "clock_name", cJSON_CreateString(clockName.c_str()));
    }
    registrationUpdated(false);
}

}  // namespace nmos
}  // namespace vantrel
