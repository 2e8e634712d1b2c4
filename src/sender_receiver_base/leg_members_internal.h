// Per-leg values of senders and receivers between their three forms: the
// configuration's parallel arrays (one entry per leg), the IS-05 leg objects
// of the staged and active documents, and the TransportParam records.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

#include "vantrel/nmos/transport_param.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

// The member `key` of `config` when it is an array; null otherwise (a key of
// another type counts as absent).
const cJSON* configArray(const cJSON* config, const char* key);
// The number of configured legs: the size of `legs` when it and every array
// `alongside` are present with that size; -1 otherwise.
int configuredLegCount(const cJSON* legs, std::initializer_list<const cJSON*> alongside);
// Entry `index` of a per-leg array: its text, "" when it is not a text.
std::string legText(const cJSON* array, size_t index);
// Entry `index` of a per-leg array: its number, -1 when it is not a number.
int legNumber(const cJSON* array, size_t index);

// The nine privacy values of configured leg `index`, from the
// "ext_privacy_..." arrays; a missing array or entry gives "": the parameter
// is not used.
void readPrivacyFromConfig(const cJSON* config, size_t index, TransportParam& leg);
// The nine privacy values of an IS-05 leg object; "" for a member that is not
// a text.
void readPrivacyFromLeg(const cJSON* legObject, TransportParam& leg);
// Appends to a staged leg object the privacy members of `values` that are not
// empty, in field order; an empty value gives no member at all.
void addPrivacyMembers(cJSON* legObject, const TransportParam& values);

}  // namespace nmos
}  // namespace vantrel
