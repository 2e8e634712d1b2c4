// Member setters for the IS-05 documents: each adds the member or replaces it
// in its place; a null object is left alone.
#pragma once

#include <string>

#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

inline void setBool(cJSON* object, const char* key, bool value) {
    vtl_json_add_or_replace(object, key, cJSON_CreateBool(value));
}

inline void setNumber(cJSON* object, const char* key, double value) {
    vtl_json_add_or_replace(object, key, cJSON_CreateNumber(value));
}

inline void setString(cJSON* object, const char* key, const std::string& value) {
    vtl_json_add_or_replace(object, key, cJSON_CreateString(value.c_str()));
}

inline void setNull(cJSON* object, const char* key) { vtl_json_add_or_replace(object, key, cJSON_CreateNull()); }

// The formatted text of a document, for traces; "" for none.
inline std::string printed(const cJSON* document) {
    JsonText text = vtl_json_to_str(document);
    return text ? text.get() : "";
}

}  // namespace nmos
}  // namespace vantrel
