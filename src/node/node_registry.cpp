// The node's flat indexes of its resources, their lookups, the control
// interface lookups and the hand-over of registration changes.
#include <algorithm>

#include "IS04/is04.h"
#include "device/device.h"
#include "flow/flow.h"
#include "node/node_private.h"
#include "receiver/receiver.h"
#include "sender/sender.h"
#include "service_advertiser/service_advertiser/service_advertiser.h"
#include "source/source.h"
#include "util/log.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

namespace {

template <typename List>
void eraseFrom(List& list, Resource* resource) {
    auto found = std::find(list.begin(), list.end(), resource);
    if (found != list.end()) list.erase(found);
}

template <typename Kind>
Kind* findById(const std::vector<Kind*>& list, const std::string& id) {
    for (Kind* resource : list)
        if (resource->id == id) return resource;
    return nullptr;
}

const Node::Interface* globalInterface(size_t index) {
    if (!gNode || gNode->interfaces.size() <= index) return nullptr;
    return &gNode->interfaces[index];
}

}  // namespace

void Node::addResource(Resource* resource) {
    if (resource == this) return;
    switch (resource->type()) {
        case Type::Device:
            impl->devices.push_back(static_cast<Device*>(resource));
            break;
        case Type::Source:
            impl->sources.push_back(static_cast<Source*>(resource));
            break;
        case Type::Flow:
            impl->flows.push_back(static_cast<Flow*>(resource));
            break;
        case Type::Sender:
            impl->senders.push_back(static_cast<Sender*>(resource));
            break;
        case Type::Receiver:
            impl->receivers.push_back(static_cast<Receiver*>(resource));
            break;
        case Type::Node:
            return;
    }
    impl->resourcesByName[resource->name] = resource;
    VTL_TRACE("Adding resource with name: %s\n", resource->name.c_str());
}

void Node::removeResource(Resource* resource) {
    if (resource == this) return;
    switch (resource->type()) {
        case Type::Device:
            eraseFrom(impl->devices, resource);
            break;
        case Type::Source:
            eraseFrom(impl->sources, resource);
            break;
        case Type::Flow:
            eraseFrom(impl->flows, resource);
            break;
        case Type::Sender:
            eraseFrom(impl->senders, resource);
            break;
        case Type::Receiver:
            eraseFrom(impl->receivers, resource);
            break;
        case Type::Node:
            return;
    }
    impl->resourcesByName.erase(resource->name);
}

const std::vector<Receiver*>& Node::receivers() const { return impl->receivers; }
const std::vector<Sender*>& Node::senders() const { return impl->senders; }
const std::vector<Flow*>& Node::flows() const { return impl->flows; }
const std::vector<Device*>& Node::devices() const { return impl->devices; }
const std::vector<Source*>& Node::sources() const { return impl->sources; }

Sender* Node::getSenderWithId(const std::string& wanted) { return findById(impl->senders, wanted); }
Receiver* Node::getReceiverWithId(const std::string& wanted) { return findById(impl->receivers, wanted); }
Flow* Node::getFlowWithId(const std::string& wanted) { return findById(impl->flows, wanted); }
Device* Node::getDeviceWithId(const std::string& wanted) { return findById(impl->devices, wanted); }
Source* Node::getSourceWithId(const std::string& wanted) { return findById(impl->sources, wanted); }

Resource* Node::getResourceWithName(const std::string& wanted) {
    auto found = impl->resourcesByName.find(wanted);
    return found == impl->resourcesByName.end() ? nullptr : found->second;
}

std::string Node::primaryIp() {
    const Interface* interface = globalInterface(0);
    return interface ? interface->ip : "";
}

std::string Node::redundantIp() {
    const Interface* interface = globalInterface(1);
    return interface ? interface->ip : "";
}

std::string Node::primaryInterface() {
    const Interface* interface = globalInterface(0);
    return interface ? interface->name : "";
}

std::string Node::redundantInterface() {
    const Interface* interface = globalInterface(1);
    return interface ? interface->name : "";
}

std::string Node::findIpByName(const char* wanted) {
    if (!wanted || !gNode) return "";
    for (const Interface& interface : gNode->interfaces)
        if (interface.name == wanted) return interface.ip;
    return "";
}

void Node::resourceRegistrationUpdated(Resource* resource, bool noTxtUpdate) {
    if (!noTxtUpdate) service_advertiser_update_txt(serviceAdvertiser, resource->type());
    is04_resource_registration_updated(resource);
}

void Node::resourceRegistrationDeleted(Resource* resource) { is04_resource_registration_deleted(resource); }

bool Node::isRunning() const { return impl->running; }
HttpServer* Node::httpServer() { return impl->httpServer; }
HttpClient* Node::httpClient() { return impl->httpClient; }

const char* Node::nodeType() {
    return vtl_json_get_str(cJSON_GetObjectItemCaseSensitive(fullConfig(), "node"), "node_type", nullptr);
}

bool Node::queryTransportParams() {
    const cJSON* hardware = cJSON_GetObjectItemCaseSensitive(fullConfig(), "hw-interface");
    return vtl_json_get_bool(hardware, "query_transport_params_on_startup", 0) != 0;
}

bool Node::querySenderAVParams() {
    const cJSON* hardware = cJSON_GetObjectItemCaseSensitive(fullConfig(), "hw-interface");
    return vtl_json_get_bool(hardware, "query_av_format_on_startup", 0) != 0;
}

bool Node::getNodeServiceInfo(const std::string& serviceAddress, System::NodeServiceInfo& info) {
    return is04_get_node_service_info(this, serviceAddress, info);
}

namespace node_internal {
UuidTable* uuid_table(Node* node) { return node->impl->uuidTable; }
std::vector<Clock> clocks(Node* node) { return node->impl->clocks; }
}  // namespace node_internal

}  // namespace nmos
}  // namespace vantrel
