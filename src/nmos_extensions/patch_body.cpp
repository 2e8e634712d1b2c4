#include "nmos_extensions/patch_body.h"

#include <string>

#include "http_headers/http_headers.h"
#include "util/file_util.h"
#include "util/log.h"
#include "vantrel/nmos/http_route.h"
#include "vtl_json/vtl_json.h"

const char notValidJsonBody[] = "{\"error\": \"Request is not valid JSON format\"}";

namespace vantrel {
namespace nmos {
namespace {

// Whether the whole of `text` is one JSON value.
bool isJsonText(const char* text) {
    if (!text) return false;
    // The last argument refuses text after the value: {} passes, {} x does not. Without it such a
    // schema would be quoted and spoil the JSON of the 400 body.
    cJSON* tree = cJSON_ParseWithOpts(text, nullptr, true);
    cJSON_Delete(tree);
    return tree != nullptr;
}

}  // namespace

void answerBadRequest(HttpResMessage* response, const std::string& body) {
    response->appendToBuf(header400, 0);
    response->appendToBuf(body);
}

cJSON* parsePatchBody(const HttpReqMessage* request, HttpResMessage* response) {
    cJSON* tree = vtl_json_create_from_request(request->body);
    if (!tree) answerBadRequest(response, notValidJsonBody);
    return tree;
}

bool validatePatch(const char* json, const char* schema, HttpResMessage* response) {
    if (vtl_json_validate(json, schema) == 1) return true;
    VTL_ERROR("Error validating patch\n");
    std::string body = "{\"error\": \"Request fails validation against schema\",\n\"schema\":";
    body += isJsonText(schema) ? schema : "null";
    body += "}";
    answerBadRequest(response, body);
    return false;
}

char* readSchemaFile(const char* name) { return read_file_to_memory(vtl_json_get_file_path(name).c_str()); }

}  // namespace nmos
}  // namespace vantrel
