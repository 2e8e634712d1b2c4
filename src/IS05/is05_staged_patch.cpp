// IS-05 writes. A bulk request is bounded: it may name each sender or
// receiver of the node a few times over, no more, so that its handling and
// its answer stay small whatever the body holds.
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
using vantrel::nmos::PatchStagedResult;
using vantrel::nmos::SenderReceiverBase;
using vantrel::nmos::JsonTree;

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
const char kBulk400Body[] =
    "[{\n\"code\": 400,\n\"error\":\"Request did not meet the schema and constraints.\",\n\"debug\": null\n}]";

// A bulk request may hold this many elements per sender (or receiver) of the
// node: a few times over.
constexpr size_t kBulkElementsPerResource = 4;
// Ids are echoed up to this length; a longer one names no resource (ids are
// UUID texts of 36 characters) and is answered as "".
constexpr size_t kMaxEchoedIdLength = 64;

// A body nested too deep is answered as one that is not JSON.
JsonTree requestBody(const HttpReqMessage* request) {
    return JsonTree(vantrel::nmos::vtl_json_create_from_request(request->body ? request->body : ""));
}

void answer(HttpResMessage* response, const char* head, const char* body) {
    response->appendToBuf(head, 0);
    response->appendToBuf(body, 0);
}

size_t elementCount(const cJSON* body) {
    size_t count = 0;
    for (const cJSON* element = body->child; element; element = element->next) ++count;
    return count;
}

size_t bulkElementLimit(bool isSender) {
    if (!gNode) return 0;
    return kBulkElementsPerResource * (isSender ? gNode->senders().size() : gNode->receivers().size());
}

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
    if (!resource) return ", \"code\":400,\"error\":\"Request did not meet the schema and constraints.\",\"debug\": null}";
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

}  // namespace

void processPatch(HttpReqMessage* request, HttpResMessage* response, bool isSender) {
    JsonTree body = requestBody(request);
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
    JsonTree body = requestBody(request);
    if (!body) {
        answer(response, header400, kBulk400Body);
        return;
    }
    // The members of an object are walked as the elements of an array are.
    const bool hasElements = cJSON_IsArray(body.get()) || cJSON_IsObject(body.get());
    const size_t elements = hasElements ? elementCount(body.get()) : 0;
    const size_t limit = bulkElementLimit(isSender);
    if (elements > limit) {
        VTL_ERROR("Bulk request of %zu elements refused: at most %zu\n", elements, limit);
        answer(response, header400,
               ("[{\n\"code\": 400,\n\"error\":\"Request did not meet the schema and constraints.\",\n\"debug\": "
                "\"a bulk request of " + std::to_string(elements) + " elements, more than the " + std::to_string(limit) +
                " this node takes\"\n}]").c_str());
        return;
    }
    response->appendToBuf(header, 0);
    response->appendToBuf("[", 0);
    for (cJSON* element = hasElements ? body->child : nullptr; element; element = element->next) {
        const char* id = vantrel::nmos::vtl_json_get_str(element, "id", "");
        if (std::strlen(id) > kMaxEchoedIdLength) id = "";
        // Ids come as received: escaped, so that none can break the answer.
        response->appendToBuf("{\"id\":\"" + vantrel::nmos::vtl_json_string_content(id) + "\"");
        SenderReceiverBase* resource = is05FindResource(id, isSender);
        if (!resource) VTL_TRACE("Could not find resource with id: %s\n", id);
        response->appendToBuf(bulkOutcome(resource, cJSON_GetObjectItemCaseSensitive(element, "params")));
        if (element->next) response->appendToBuf(",", 0);
    }
    response->appendToBuf("]", 0);
}

void CMBulkSendersPost(HttpReqMessage* request, HttpResMessage* response) {
    CMBulkSendersReceiversPost(request, response, true);
}

void CMBulkReceiversPost(HttpReqMessage* request, HttpResMessage* response) {
    CMBulkSendersReceiversPost(request, response, false);
}
