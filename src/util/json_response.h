// A JSON document as (part of) an HTTP response.
#pragma once

#include <cjson/cJSON.h>

struct HttpResMessage;

namespace vantrel {
namespace nmos {

// Appends `json` printed formatted. The tree stays the caller's.
void appendJsonToBuf(HttpResMessage* response, const cJSON* json);
// A complete 200 response: the canned head `header`, then `json` formatted.
void setJsonResponse(HttpResMessage* response, const cJSON* json);

}  // namespace nmos
}  // namespace vantrel
