#include "IS05/is05_pages.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "IS04/resource_not_found.h"
#include "IS05/is05_documents_internal.h"
#include "http_headers/http_headers.h"
#include "node/node.h"
#include "receiver/receiver.h"
#include "util/json_response.h"
#include "util/log.h"
#include "util/string_util.h"
#include "vantrel/nmos/http_route.h"
#include "vtl_json/vtl_json.h"

namespace {

using vantrel::nmos::JsonTree;
using vantrel::nmos::SenderReceiverBase;

// The resource named in the request target before `leaf` ("/staged", ...);
// null after the 404 has been written.
SenderReceiverBase* pageResource(HttpReqMessage* request, HttpResMessage* response, const char* leaf, bool isSender) {
    const std::string id = vantrel::nmos::extractFromStringReverse("/", leaf, request->url ? request->url : "");
    SenderReceiverBase* resource = is05FindResource(id, isSender);
    if (!resource) {
        VTL_ERROR("Resource with id %s not found\n", id.c_str());
        response->appendToBuf(header404, 0);
        response->appendToBuf(resourceNotFoundBody, 0);
    }
    return resource;
}

void appendDocumentPage(HttpReqMessage* request, HttpResMessage* response, bool isSender, bool staged) {
    SenderReceiverBase* resource = pageResource(request, response, staged ? "/staged" : "/active", isSender);
    if (!resource) return;
    // Declared outside the locked block because the printed text is still needed after the mutex
    // is released.
    vantrel::nmos::JsonText text;
    {
        // The mutex and the document below must be picked by the same flag, since each document
        // has its own lock.
        std::mutex& mutex = staged ? resource->stagedMutex : resource->activeMutex;
        std::lock_guard<std::mutex> lock(mutex);
        text = vantrel::nmos::vtl_json_to_str(staged ? resource->staged : resource->active);
    }
    response->appendToBuf(header, 0);
    appendIs05Document(response, text.get());
}

// Matches whole names, case-sensitively: "rtcp_enabled" is a member, "rtp_enabled" is not.
bool isRtcpMember(const char* name) {
    static const char* const kRtcpMembers[] = {"rtcp_destination_ip", "rtcp_destination_port", "rtcp_source_port",
                                               "rtcp_enabled"};
    for (const char* member : kRtcpMembers)
        if (std::strcmp(name, member) == 0) return true;
    return false;
}

// The constraints of one staged leg: a member per transport parameter of
// `leg`, holding the configured constraint object of the same name in
// `configured` (the configured set of the leg's position), or {}.
cJSON* legConstraints(const cJSON* leg, const cJSON* configured, bool withoutRtcp) {
    // The caller owns the returned object; null means it could not be allocated.
    cJSON* constraints = cJSON_CreateObject();
    const cJSON* member = nullptr;
    cJSON_ArrayForEach(member, leg) {
        if (!constraints) break;
        // Items without a name, such as array elements, have no parameter to constrain.
        if (!member->string || (withoutRtcp && isRtcpMember(member->string))) continue;
        // A null `configured`, as for a leg beyond the configured sets, finds nothing here and so
        // gives {} for every parameter.
        const cJSON* given = cJSON_GetObjectItemCaseSensitive(configured, member->string);
        // The configured object is copied because the answer frees all it holds, while the
        // original stays with the node. With {"destination_port": {"minimum": 5000}} configured, a
        // leg with destination_port and rtp_enabled gives {"destination_port": {"minimum": 5000},
        // "rtp_enabled": {}}.
        cJSON* value = cJSON_IsObject(given) ? cJSON_Duplicate(given, true) : cJSON_CreateObject();
        // A value that was not added still belongs to this function and is freed here;
        // cJSON_Delete accepts null.
        if (!value || !cJSON_AddItemToObject(constraints, member->string, value)) cJSON_Delete(value);
    }
    return constraints;
}

}  // namespace

void CMSenderReceiverStagedPage(HttpReqMessage* request, HttpResMessage* response, bool isSender) {
    appendDocumentPage(request, response, isSender, true);
}

void CMSenderReceiverActivePage(HttpReqMessage* request, HttpResMessage* response, bool isSender) {
    appendDocumentPage(request, response, isSender, false);
}

void CMSenderStagedPage(HttpReqMessage* request, HttpResMessage* response) {
    CMSenderReceiverStagedPage(request, response, true);
}

void CMReceiverStagedPage(HttpReqMessage* request, HttpResMessage* response) {
    CMSenderReceiverStagedPage(request, response, false);
}

void CMSenderActivePage(HttpReqMessage* request, HttpResMessage* response) {
    CMSenderReceiverActivePage(request, response, true);
}

void CMReceiverActivePage(HttpReqMessage* request, HttpResMessage* response) {
    CMSenderReceiverActivePage(request, response, false);
}

void ConstraintsPage(HttpReqMessage* request, HttpResMessage* response, bool isSender) {
    SenderReceiverBase* resource = pageResource(request, response, "/constraints", isSender);
    if (!resource) return;
    // Set up with the node and never changed afterwards: read without a lock.
    const cJSON* configured = isSender ? gNode->senderConstraints : gNode->receiverConstraints;
    const bool withoutRtcp = isSender && resource->mediaType == vantrel::nmos::Resource::MediaType::Data;
    JsonTree answer(cJSON_CreateArray());
    {
        std::lock_guard<std::mutex> lock(resource->stagedMutex);
        int position = 0;
        const cJSON* leg = nullptr;
        cJSON_ArrayForEach(leg, cJSON_GetObjectItemCaseSensitive(resource->staged, "transport_params")) {
            cJSON* constraints = legConstraints(leg, cJSON_GetArrayItem(configured, position++), withoutRtcp);
            if (!answer || !constraints || !cJSON_AddItemToArray(answer.get(), constraints)) cJSON_Delete(constraints);
        }
    }
    vantrel::nmos::setJsonResponse(response, answer.get());
}

void CMSenderConstraintsPage(HttpReqMessage* request, HttpResMessage* response) {
    ConstraintsPage(request, response, true);
}

void CMReceiverConstraintsPage(HttpReqMessage* request, HttpResMessage* response) {
    ConstraintsPage(request, response, false);
}

void CMSenderReceiverTransportType(HttpReqMessage* request, HttpResMessage* response) {
    const std::string version =
        vantrel::nmos::extractFromString("/x-nmos/connection/v", "/", request->url ? request->url : "");
    // "" reads as 0.
    const bool served = std::strtod(version.c_str(), nullptr) >= 1.1;
    // Version text "1.1" passes the comparison and gives 200 with the transport URN; "1.0" gives
    // 409 and no body.
    const std::string head = generateHeaderMethods(served ? 200 : 409, "GET");
    response->appendToBuf(head);
    if (served) response->appendToBuf("\"urn:x-nmos:transport:rtp\"", 0);
}

// Needs neither the request nor a resource, so the same handler serves senders and receivers.
void CMBulkGet(HttpReqMessage*, HttpResMessage* response) {
    response->appendToBuf(header405, 0);
    response->appendToBuf("{\n\"code\": 405,\n\"error\": \"Cannot get this resource\",\n\"debug\": \"None\"\n}", 0);
}

void CMBulkSenderReceiverOptions(HttpReqMessage* request, HttpResMessage* response) {
    vantrel::GenericOptionsCb(request, response, "GET, POST, OPTIONS");
}

void CMSenderReceiverStagedOption(HttpReqMessage* request, HttpResMessage* response) {
    vantrel::GenericOptionsCb(request, response, "GET, PATCH, OPTIONS");
}

void CMSingleReceiversPage(HttpReqMessage*, HttpResMessage* response) {
    std::string body = "[\n\t";
    const auto& receivers = gNode->receivers();
    // An empty list closes the bracket here, as the loop that otherwise writes it does not run.
    // Ids a and b give "a/" and "b/", with a comma after the first only.
    if (receivers.empty()) body += "]";
    for (size_t i = 0; i < receivers.size(); ++i)
        body += "\"" + receivers[i]->id + (i + 1 < receivers.size() ? "/\",\n\t" : "/\"\n]");
    response->appendToBuf(header, 0);
    response->appendToBuf(body);
}

void CMSingleReceiversIDPage(HttpReqMessage*, HttpResMessage* response) {
    response->appendToBuf(header, 0);
    response->appendToBuf("[\n\"constraints/\",\n\"staged/\",\n\"active/\"\n]", 0);
}
