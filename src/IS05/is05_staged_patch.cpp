// IS-05 writes. What a request makes the node build is bounded before it is
// built, on the body's text: a staged PATCH may have no more values than a
// staged document can hold, and a bulk request may name each sender or
// receiver of the node a few times over, each element no larger than a
// staged PATCH. A bulk request's elements are parsed and applied one at a
// time, so that its handling and its answer stay small whatever the body
// holds.
#include "IS05/is05_staged_patch.h"

#include <cstring>
#include <mutex>
#include <string>

#include "IS05/is05_documents_internal.h"
#include "http_headers/http_headers.h"
#include "node/node.h"
#include "sender_receiver_base/sender_receiver_base.h"
#include "util/log.h"
#include "util/string_util.h"
#include "vantrel/nmos/http_route.h"
#include "vtl_json/vtl_json.h"

namespace {

using vantrel::nmos::ActivationMode;
using vantrel::nmos::JsonTree;
using vantrel::nmos::PatchStagedResult;
using vantrel::nmos::SenderReceiverBase;

// The "debug" value of a 400 answer: the reason as a JSON string, or null.
std::string debugValue(const std::string& reason) {
    return reason.empty() ? "null" : "\"" + vantrel::nmos::vtl_json_string_content(reason) + "\"";
}

// The single 400 body, with `reason` as its "debug" ("" gives null).
std::string single400Body(const std::string& reason) {
    return "{\n\"code\": 400,\n\"error\":\"Request did not meet the schema and constraints.\",\n\"debug\": " +
           debugValue(reason) + "\n}";
}

const char kSingle423Body[] = "{\n\t\"code\": \"423 requested resource is locked due to schedule activation\"\n}";

// The bulk 400 body, with `reason` as its "debug" ("" gives null).
std::string bulk400Body(const std::string& reason) {
    return "[{\n\"code\": 400,\n\"error\":\"Request did not meet the schema and constraints.\",\n\"debug\": " +
           debugValue(reason) + "\n}]";
}

// A bulk request may hold this many elements per sender (or receiver) of the
// node: a few times over.
constexpr size_t kBulkElementsPerResource = 4;
// An element holds its id and a staged PATCH.
constexpr size_t kMaxBulkElementValues = vantrel::nmos::kMaxStagedPatchValues + 2;
// Ids are echoed up to this length; a longer one names no resource (ids are
// UUID texts of 36 characters) and is answered as "".
constexpr size_t kMaxEchoedIdLength = 64;

const char* bodyText(const HttpReqMessage* request) { return request->body ? request->body : ""; }

void answer(HttpResMessage* response, const char* head, const char* body) {
    response->appendToBuf(head, 0);
    response->appendToBuf(body, 0);
}

// Why a single PATCH of `counts` is refused before it is parsed: "" when it is not.
std::string oversizedPatch(const vantrel::nmos::JsonTextCounts& counts) {
    if (counts.nestsTooDeep() || counts.values <= vantrel::nmos::kMaxStagedPatchValues) return "";
    VTL_ERROR("PATCH of %zu values refused: at most %zu\n", counts.values, vantrel::nmos::kMaxStagedPatchValues);
    return "a PATCH of " + std::to_string(counts.values) + " values, more than the " +
           std::to_string(vantrel::nmos::kMaxStagedPatchValues) + " a staged document can hold";
}

size_t bulkElementLimit(bool isSender) {
    if (!gNode) return 0;
    return kBulkElementsPerResource * (isSender ? gNode->senders().size() : gNode->receivers().size());
}

// Used for trace texts only. There is no default case, so a compiler that checks enum switches can
// report a mode added later.
const char* modeName(ActivationMode mode) {
    switch (mode) {
        case ActivationMode::Immediate:
            return "immediate";
        case ActivationMode::ScheduledRelative:
            return "relative";
        case ActivationMode::ScheduledAbsolute:
            return "absolute";
        case ActivationMode::None:
            break;
    }
    return "none";
}

// The rest of one bulk answer object, after its "id".
std::string bulkOutcome(SenderReceiverBase* resource, cJSON* params) {
    if (!resource)
        return ", \"code\":400,\"error\":\"Request did not meet the schema and constraints.\",\"debug\": null}";
    PatchStagedResult result = resource->patchStaged(params, true);
    if (result.locked) {
        VTL_TRACE("Activation already in progess or destination change?\n");
        return ", \"code\":423,\"error\":\"423 requested resource is locked due to schedule activation.\","
               "\"debug\": null}";
    }
    if (!result.text) {
        VTL_ERROR("PATCH request fails validation against schema\n");
        return ", \"code\":400,\"error\":\"Request did not meet the schema and constraints\",\"debug\": " +
               debugValue(result.debug) + "}";
    }
    return ", \"code\":200}";
}

// Why a bulk request of `counts` is refused before it is parsed: "" when it is not.
std::string oversizedBulk(const vantrel::nmos::JsonTextCounts& counts, bool isSender) {
    if (counts.nestsTooDeep()) return "";
    const size_t limit = bulkElementLimit(isSender);
    if (counts.elements > limit) {
        VTL_ERROR("Bulk request of %zu elements refused: at most %zu\n", counts.elements, limit);
        return "a bulk request of " + std::to_string(counts.elements) + " elements, more than the " +
               std::to_string(limit) + " this node takes";
    }
    if (counts.largestElement > kMaxBulkElementValues) {
        VTL_ERROR("Bulk element of %zu values refused: at most %zu\n", counts.largestElement, kMaxBulkElementValues);
        return "a bulk element of " + std::to_string(counts.largestElement) + " values, more than the " +
               std::to_string(kMaxBulkElementValues) + " an element can have";
    }
    return "";
}

}  // namespace

void processPatch(HttpReqMessage* request, HttpResMessage* response, bool isSender) {
    const std::string oversized = oversizedPatch(vantrel::nmos::vtl_json_count_request(bodyText(request)));
    if (!oversized.empty()) {
        answer(response, header400, single400Body(oversized).c_str());
        return;
    }
    JsonTree body(vantrel::nmos::vtl_json_create_from_request(bodyText(request)));  // too deep: not JSON
    if (!body) {
        answer(response, header400, single400Body("").c_str());
        return;
    }
    const ActivationMode mode = vantrel::nmos::getActivationModeFromRequest(body.get());
    const bool empty = mode == ActivationMode::None && cJSON_IsObject(body.get()) && !body->child;
    const std::string id = vantrel::nmos::extractFromStringReverse("/", "/staged", request->url ? request->url : "");
    SenderReceiverBase* resource = is05FindResource(id, isSender);
    if (!resource) {
        VTL_TRACE("Could not find resource with id: %s\n", id.c_str());
        answer(response, header400, single400Body("").c_str());
        return;
    }
    if (empty) {
        // Nothing changes: no merge, no activation, no cancellation.
        VTL_TRACE("Empty PATCH request: {}\n");
        response->appendToBuf(header, 0);
        std::lock_guard<std::mutex> lock(resource->stagedMutex);
        appendIs05Document(response, vantrel::nmos::vtl_json_to_str(resource->staged).get());
        return;
    }
    PatchStagedResult result = resource->patchStaged(body.get(), true);
    if (result.locked) {
        VTL_TRACE("Activation already in progress\n");
        answer(response, header423, kSingle423Body);
    } else if (!result.text) {
        VTL_ERROR("PATCH request fails validation against schema\n");
        answer(response, header400, single400Body(result.debug).c_str());
    } else if (mode == ActivationMode::None || mode == ActivationMode::Immediate) {
        VTL_TRACE("Activate %s (single)\n", modeName(mode));
        answer(response, header, result.text.get());
    } else {
        VTL_TRACE("Activate Scheduled %s (single)\n", modeName(mode));
        answer(response, header202, result.text.get());
    }
}

void CMIndividualSenderStagedPatch(HttpReqMessage* request, HttpResMessage* response) {
    processPatch(request, response, true);
}

void CMIndividualReceiverStagedPatch(HttpReqMessage* request, HttpResMessage* response) {
    processPatch(request, response, false);
}

void CMBulkSendersReceiversPost(HttpReqMessage* request, HttpResMessage* response, bool isSender) {
    const char* text = bodyText(request);
    const std::string oversized = oversizedBulk(vantrel::nmos::vtl_json_count_request(text), isSender);
    if (!oversized.empty()) {
        answer(response, header400, bulk400Body(oversized).c_str());
        return;
    }
    // The answer is made as the elements are applied; the body has been
    // checked whole before the first one. The members of an object are
    // walked as the elements of an array are.
    std::string answered = "[";
    bool first = true;
    const bool json = vantrel::nmos::vtl_json_for_each_request_element(text, [&](cJSON* element) {
        if (!first) answered += ",";
        first = false;
        const char* id = vantrel::nmos::vtl_json_get_str(element, "id", "");
        if (std::strlen(id) > kMaxEchoedIdLength) id = "";
        // Ids come as received: escaped, so that none can break the answer.
        answered += "{\"id\":\"" + vantrel::nmos::vtl_json_string_content(id) + "\"";
        SenderReceiverBase* resource = is05FindResource(id, isSender);
        if (!resource) VTL_TRACE("Could not find resource with id: %s\n", id);
        answered += bulkOutcome(resource, cJSON_GetObjectItemCaseSensitive(element, "params"));
    });
    if (!json) {
        answer(response, header400, bulk400Body("").c_str());
        return;
    }
    answered += "]";
    answer(response, header, answered.c_str());
}

void CMBulkSendersPost(HttpReqMessage* request, HttpResMessage* response) {
    CMBulkSendersReceiversPost(request, response, true);
}

void CMBulkReceiversPost(HttpReqMessage* request, HttpResMessage* response) {
    CMBulkSendersReceiversPost(request, response, false);
}
