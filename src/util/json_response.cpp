#include "util/json_response.h"

#include "http_headers/http_headers.h"
#include "vantrel/nmos/http_route.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

void appendJsonToBuf(HttpResMessage* response, const cJSON* json) {
    JsonText text(cJSON_Print(json));
    if (text) response->appendToBuf(text.get(), 0);
}

void setJsonResponse(HttpResMessage* response, const cJSON* json) {
    response->appendToBuf(header, 0);
    appendJsonToBuf(response, json);
}

}  // namespace nmos
}  // namespace vantrel
