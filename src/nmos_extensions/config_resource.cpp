// PATCH "/x-nmos-ext/config-resource": settings of running senders, flows and
// other resources, each member checked against the schema file of its kind
// and applied at once. A flow's new format reaches its senders: the host hears
// of each sender's changed configuration, the senders' RTP legs are enabled
// again and the next transport file shows the new values.
#include <string>

#include "flow/flow.h"
#include "http_headers/http_headers.h"
#include "nmos_extensions/nmos_extensions.h"
#include "nmos_extensions/patch_body.h"
#include "node/node.h"
#include "sender/sender.h"
#include "vantrel/nmos/http_route.h"
#include "vtl_json/vtl_json.h"

namespace {

using vantrel::nmos::answerBadRequest;
using vantrel::nmos::Flow;
using vantrel::nmos::JsonText;
using vantrel::nmos::Resource;
using vantrel::nmos::Sender;
using MediaType = Resource::MediaType;

// The resource a member names: by the value's non-empty "uuid" (a flow, else a
// sender with that id), otherwise by the member's name.
Resource* resolveResource(vantrel::nmos::Node* node, const cJSON* member) {
    const char* uuid = vantrel::nmos::vtl_json_get_str(member, "uuid", "");
    if (!*uuid) return node->getResourceWithName(member->string);
    Resource* byId = node->getFlowWithId(uuid);
    if (!byId) byId = node->getSenderWithId(uuid);
    return byId ? node->getResourceWithName(byId->name) : nullptr;
}

// The schema file for the resource; null for a kind that takes no patch.
const char* schemaFileFor(const Resource* resource) {
    switch (resource->type()) {
        case Resource::Type::Sender:
            switch (static_cast<const Sender*>(resource)->mediaType) {
                case MediaType::Video:
                    return "schemas/video-sender-config-schema.json";
                case MediaType::Audio:
                    return "schemas/audio-sender-config-schema.json";
                case MediaType::Data:
                    return "schemas/anc-sender-config-schema.json";
            }
            return nullptr;
        case Resource::Type::Flow:
            switch (static_cast<const Flow*>(resource)->mediaType) {
                case MediaType::Video:
                    return "schemas/video-flow-config-schema.json";
                case MediaType::Audio:
                    return "schemas/audio-flow-config-schema.json";
                case MediaType::Data:
                    return nullptr;
            }
            return nullptr;
        case Resource::Type::Node:
        case Resource::Type::Device:
        case Resource::Type::Receiver:
        case Resource::Type::Source:
            return "schemas/base-config-schema.json";
    }
    return nullptr;
}

// Setters of one member each; true when the field was set. A member that is
// absent, of another type or out of range is skipped.
bool setText(const cJSON* settings, const char* key, std::string& field) {
    const cJSON* value = cJSON_GetObjectItemCaseSensitive(settings, key);
    if (!cJSON_IsString(value) || !value->valuestring) return false;
    field = value->valuestring;
    return true;
}

template <typename Number>
bool setNumber(const cJSON* settings, const char* key, Number& field, double minimum, bool inclusive) {
    const cJSON* value = cJSON_GetObjectItemCaseSensitive(settings, key);
    if (!cJSON_IsNumber(value)) return false;
    if (inclusive ? value->valuedouble < minimum : value->valuedouble <= minimum) return false;
    field = static_cast<Number>(value->valueint);
    return true;
}

template <typename Number>
bool setPositive(const cJSON* settings, const char* key, Number& field) {
    return setNumber(settings, key, field, 0, false);
}

bool applySenderSettings(Sender& sender, const cJSON* settings) {
    bool changed = false;
    if (sender.mediaType == MediaType::Video) {
        changed |= setText(settings, "packing_mode", sender.packing_mode);
        changed |= setText(settings, "transfer_profile", sender.transfer_profile);
        changed |= setText(settings, "input", sender.input);
    } else if (sender.mediaType == MediaType::Audio) {
        changed |= setNumber(settings, "num_channels", sender.num_channels, 0, true);
        changed |= setPositive(settings, "packet_time", sender.packet_time);
    }
    cJSON* payloadTypes = cJSON_GetObjectItemCaseSensitive(settings, "rtp_payload");
    if (cJSON_IsArray(payloadTypes)) changed |= sender.setRtpPayload(payloadTypes);
    return changed;
}

bool applyFlowSettings(Flow& flow, const cJSON* settings) {
    bool changed = false;
    if (flow.mediaType == MediaType::Video) {
        changed |= setPositive(settings, "frame_width", flow.frame_width);
        changed |= setPositive(settings, "frame_height", flow.frame_height);
        changed |= setPositive(settings, "bit_depth", flow.bit_depth);
        changed |= setText(settings, "frame_rate", flow.frame_rate);
        changed |= setText(settings, "colorspace", flow.colorspace);
        changed |= setText(settings, "colorimetry", flow.colorimetry);
        changed |= setText(settings, "interlace_mode", flow.interlace_mode);
        changed |= setText(settings, "transfer_characteristics", flow.transfer_characteristics);
    } else if (flow.mediaType == MediaType::Audio) {
        changed |= setText(settings, "sample_mode", flow.sample_mode);
        changed |= setPositive(settings, "sample_rate", flow.sample_rate);
        changed |= setPositive(settings, "bit_depth", flow.bit_depth);
    }
    return changed;
}

// The host hears of the sender's new configuration; then its RTP legs are on.
void senderConfigChanged(Sender* sender) {
    vantrel::nmos::System::ResourceRequest request;
    request.kind = 2;
    request.resource = sender;
    sender->node->system->resourceConfigChanged(request);
    sender->forceRtpEnable();
}

// One member: true when applied; false after answering 400.
bool applyMember(vantrel::nmos::Node* node, const cJSON* member, HttpResMessage* response) {
    Resource* resource = resolveResource(node, member);
    if (!resource) {
        // The name comes from the request: escaped, so that it cannot break the body.
        answerBadRequest(response, "{\"error\": \"Resource " + vantrel::nmos::vtl_json_string_content(member->string) +
                                       " does not exist\"}");
        return false;
    }
    const char* schemaFile = schemaFileFor(resource);
    if (!schemaFile) {
        answerBadRequest(response, "{\"error\": \"Request made to invalid resource\"}");
        return false;
    }
    const JsonText printed(cJSON_Print(member));
    const JsonText schema(vantrel::nmos::readSchemaFile(schemaFile));
    if (!vantrel::nmos::validatePatch(printed.get(), schema.get(), response)) return false;

    bool changed = false;
    if (resource->type() == Resource::Type::Sender) {
        auto* sender = static_cast<Sender*>(resource);
        changed = applySenderSettings(*sender, member);
        if (changed) senderConfigChanged(sender);
    } else if (resource->type() == Resource::Type::Flow) {
        auto* flow = static_cast<Flow*>(resource);
        changed = applyFlowSettings(*flow, member);
        if (flow->mediaType == MediaType::Video) flow->updateRegistration(false);
        if (changed) {
            for (Sender* sender : node->senders())
                if (sender->parent && sender->parent->name == flow->name) senderConfigChanged(sender);
        }
    }
    const bool labelled = resource->setLabel(vantrel::nmos::vtl_json_get_str(member, "label", ""));
    if (changed || labelled) resource->updateRegistration(false);
    return true;
}

}  // namespace

void PatchConfigResourcePage(HttpReqMessage* request, HttpResMessage* response) {
    cJSON* body = vantrel::nmos::parsePatchBody(request, response);
    if (!body) return;
    if (!cJSON_IsObject(body)) {
        // Members name the resources: no other top level can be applied.
        answerBadRequest(response, notValidJsonBody);
    } else {
        bool applied = true;
        const cJSON* member = nullptr;
        cJSON_ArrayForEach(member, body) {
            applied = applyMember(gNode, member, response);
            if (!applied) break;
        }
        if (applied) response->appendToBuf(header, 0);
    }
    vantrel::nmos::vtl_json_delete(body);
}
