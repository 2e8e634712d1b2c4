/*
 * Moves per-leg values between configuration arrays, JSON leg objects and TransportParam records.
 * The configuration readers take one index out of parallel arrays, which names the same leg in
 * each only when configuredLegCount has found their sizes equal. The privacy functions walk
 * kPrivacyMembers and reach each field through its member pointer, so a new table row takes effect
 * in all of them.
 */
#include "sender_receiver_base/leg_members_internal.h"

#include "sender_receiver_base/privacy_members_internal.h"
#include "sender_receiver_base/staged_json_internal.h"

namespace vantrel {
namespace nmos {

const cJSON* configArray(const cJSON* config, const char* key) {
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(config, key);
    return cJSON_IsArray(member) ? member : nullptr;
}

int configuredLegCount(const cJSON* legs, std::initializer_list<const cJSON*> alongside) {
    if (!legs) return -1;
    const int count = cJSON_GetArraySize(legs);
    // An empty `legs` with equally empty companions gives 0, which keeps "no legs" apart from the
    // -1 of arrays that do not fit together.
    for (const cJSON* array : alongside)
        if (!array || cJSON_GetArraySize(array) != count) return -1;
    return count;
}

std::string legText(const cJSON* array, size_t index) {
    const char* text = vtl_json_get_string_element_from_array(array, static_cast<int>(index));
    return text ? text : "";
}

int legNumber(const cJSON* array, size_t index) {
    return vtl_json_get_number_element_from_array(array, static_cast<int>(index));
}

void readPrivacyFromConfig(const cJSON* config, size_t index, TransportParam& leg) {
    for (const PrivacyMember& member : kPrivacyMembers)
        leg.*member.field = legText(configArray(config, member.name), index);
}

void readPrivacyFromLeg(const cJSON* legObject, TransportParam& leg) {
    for (const PrivacyMember& member : kPrivacyMembers)
        leg.*member.field = vtl_json_get_str(legObject, member.name, "");
}

void addPrivacyMembers(cJSON* legObject, const TransportParam& values) {
    for (const PrivacyMember& member : kPrivacyMembers) {
        const std::string& value = values.*member.field;
        if (!value.empty()) setString(legObject, member.name, value);
    }
}

}  // namespace nmos
}  // namespace vantrel
