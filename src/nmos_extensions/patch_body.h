// What the routes that apply outside JSON patches share ("/x-nmos-ext"
// "config-resource", "/x-nmos-test" "config-dns-sd" and
// "config-hw-interface"): reading the body safely, checking it against a JSON
// Schema and the 400 answers for both. Node thread.
#pragma once

#include <string>

#include <cjson/cJSON.h>

struct HttpReqMessage;
struct HttpResMessage;

extern const char notValidJsonBody[];  // "{\"error\": \"Request is not valid JSON format\"}"

namespace vantrel {
namespace nmos {

// header400, then `body`.
void answerBadRequest(HttpResMessage* response, const std::string& body);

// The request body as a tree (the caller deletes it). Null, after answering
// 400 with notValidJsonBody, when the body is not JSON or nests arrays and
// objects deeper than kMaxRequestNesting (vtl_json_create_from_request).
cJSON* parsePatchBody(const HttpReqMessage* request, HttpResMessage* response);

// Validates `json` against `schema` (null: a schema that could not be read,
// which nothing passes). On failure logs "Error validating patch\n", answers
// 400 with the schema failure body, which quotes the schema text whole (JSON
// null in its place when it is null or not JSON, so the body stays JSON), and
// returns false.
bool validatePatch(const char* json, const char* schema, HttpResMessage* response);

// The schema file `name` of the configuration directory ("schemas/..."), or
// null when it cannot be read; the caller frees it.
char* readSchemaFile(const char* name);

}  // namespace nmos
}  // namespace vantrel
