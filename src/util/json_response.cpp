#include "util/json_response.h"

#include <memory>

#include "http_headers/http_headers.h"
#include "vantrel/nmos/http_route.h"

namespace vantrel {
namespace nmos {

void appendJsonToBuf(HttpResMessage* response, const cJSON* json) {
    const std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(json), &cJSON_free);
    if (text) response->appendToBuf(text.get(), 0);
}

void setJsonResponse(HttpResMessage* response, const cJSON* json) {
    response->appendToBuf(header, 0);
    appendJsonToBuf(response, json);
}

}  // namespace nmos
}  // namespace vantrel
