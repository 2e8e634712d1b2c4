// The node's flat indexes of its resources, their lookups, the control
// interface lookups and the hand-over of registration changes.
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

// The host may change a resource's host id at any time: a walk of the list.
template <typename Kind>
Kind* findByResourceId(const std::vector<Kind*>& list, const std::string& resourceId) {
    for (Kind* resource : list)
        if (resource->resourceId == resourceId) return resource;
    return nullptr;
}

// Goes through the global node, not the one a caller may hold, and gives null before that node
// exists or when it has too few interfaces. The pointer leads into the vector, so it must not be
// kept across a change to the list.
const Node::Interface* globalInterface(size_t index) {
    if (!gNode || gNode->interfaces.size() <= index) return nullptr;
    return &gNode->interfaces[index];
}

// Calls `action` with the node's list of `resource`'s kind and the resource as
// that kind. False (and nothing called) for a node, which is in no list.
template <typename Action>
bool withListOfKind(NodePrivate* impl, Resource* resource, Action action) {
    // The static casts trust type(): a class must report the kind it really is, or the wrong list
    // receives it. There is no default case, so compilers can warn when a new kind is left out.
    switch (resource->type()) {
        case Resource::Type::Device:
            action(impl->devices, static_cast<Device*>(resource));
            return true;
        case Resource::Type::Source:
            action(impl->sources, static_cast<Source*>(resource));
            return true;
        case Resource::Type::Flow:
            action(impl->flows, static_cast<Flow*>(resource));
            return true;
        case Resource::Type::Sender:
            action(impl->senders, static_cast<Sender*>(resource));
            return true;
        case Resource::Type::Receiver:
            action(impl->receivers, static_cast<Receiver*>(resource));
            return true;
        case Resource::Type::Node:
            break;
    }
    return false;
}

}  // namespace

void Node::addResource(Resource* resource) {
    if (resource == this) return;
    if (!withListOfKind(impl, resource, [](auto& list, auto* kind) { list.add(kind); })) return;
    impl->resourcesByName[resource->name] = resource;
    VTL_TRACE("Adding resource with name: %s\n", resource->name.c_str());
}

void Node::removeResource(Resource* resource) {
    if (resource == this) return;
    if (!withListOfKind(impl, resource, [](auto& list, auto* kind) { list.remove(kind); })) return;
    impl->resourcesByName.erase(resource->name);
}

const std::vector<Receiver*>& Node::receivers() const { return impl->receivers.all(); }
const std::vector<Sender*>& Node::senders() const { return impl->senders.all(); }
const std::vector<Flow*>& Node::flows() const { return impl->flows.all(); }
const std::vector<Device*>& Node::devices() const { return impl->devices.all(); }
const std::vector<Source*>& Node::sources() const { return impl->sources.all(); }

Sender* Node::getSenderWithId(const std::string& wanted) { return impl->senders.withId(wanted); }
Receiver* Node::getReceiverWithId(const std::string& wanted) { return impl->receivers.withId(wanted); }
Sender* Node::getSenderWithResourceId(const std::string& wanted) { return findByResourceId(senders(), wanted); }
Receiver* Node::getReceiverWithResourceId(const std::string& wanted) { return findByResourceId(receivers(), wanted); }
Flow* Node::getFlowWithId(const std::string& wanted) { return impl->flows.withId(wanted); }
Device* Node::getDeviceWithId(const std::string& wanted) { return impl->devices.withId(wanted); }
Source* Node::getSourceWithId(const std::string& wanted) { return impl->sources.withId(wanted); }

// Uses find rather than operator[], which would insert a null entry for an unknown name.
// createResourceFromConfig relies on the null to know that a parent has yet to be made.
Resource* Node::getResourceWithName(const std::string& wanted) {
    auto found = impl->resourcesByName.find(wanted);
    return found == impl->resourcesByName.end() ? nullptr : found->second;
}

// Index 0 is the primary interface, in the order in which the host listed the names. Empty when
// there is no such interface or it has no address.
std::string Node::primaryIp() {
    const Interface* interface = globalInterface(0);
    return interface ? interface->ip : "";
}

// Index 1 is the redundant interface. A node with one interface gives an empty text here, which
// callers take as having no second path.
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

// Exact, case-sensitive match. An empty result can mean a null name, no node, an unknown
// interface, or a known one without an address.
std::string Node::findIpByName(const char* wanted) {
    if (!wanted || !gNode) return "";
    for (const Interface& interface : gNode->interfaces)
        if (interface.name == wanted) return interface.ip;
    return "";
}

// Refreshes the advertised TXT data for the resource's kind before handing the change to IS-04.
// With `noTxtUpdate` set, only the IS-04 step runs.
void Node::resourceRegistrationUpdated(Resource* resource, bool noTxtUpdate) {
    if (!noTxtUpdate) service_advertiser_update_txt(serviceAdvertiser, resource->type());
    is04_resource_registration_updated(resource);
}

void Node::resourceRegistrationDeleted(Resource* resource) { is04_resource_registration_deleted(resource); }

bool Node::isRunning() const { return impl->running; }
HttpServer* Node::httpServer() { return impl->httpServer; }
HttpClient* Node::httpClient() { return impl->httpClient; }

// Null when the configuration names no type; Node::init refuses to go on in that case.
const char* Node::nodeType() {
    return vtl_json_get_str(cJSON_GetObjectItemCaseSensitive(fullConfig(), "node"), "node_type", nullptr);
}

// Off unless configured. The query for audio and video formats has a separate switch, so either
// can be on without the other.
bool Node::queryTransportParams() {
    const cJSON* hardware = cJSON_GetObjectItemCaseSensitive(fullConfig(), "hw-interface");
    return vtl_json_get_bool(hardware, "query_transport_params_on_startup", 0) != 0;
}

bool Node::querySenderAVParams() {
    const cJSON* hardware = cJSON_GetObjectItemCaseSensitive(fullConfig(), "hw-interface");
    return vtl_json_get_bool(hardware, "query_av_format_on_startup", 0) != 0;
}

bool Node::getNodeServiceInfo(const std::string& peerKey, System::NodeServiceInfo& info) {
    return is04_get_node_service_info(this, peerKey, info);
}

namespace node_internal {
// Borrowed pointer: null until initUuidTable has made the table, and stale once that function
// replaces it.
UuidTable* uuid_table(Node* node) { return node->impl->uuidTable; }
// Returns a copy, so the caller's list does not follow later additions.
std::vector<Clock> clocks(Node* node) { return node->impl->clocks; }
}  // namespace node_internal

}  // namespace nmos
}  // namespace vantrel
