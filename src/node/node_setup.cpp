// Finishing the configuration: host side, control interfaces, UUID table, the
// node's own resource, server and client settings, discovery defaults, IS-04
// state, the resources of the node type and the constraints.
#include <algorithm>
#include <cstring>
#include <memory>

#include "IS04/is04.h"
#include "device/device.h"
#include "flow/flow.h"
#include "http_client/http_client.h"
#include "node/node_private.h"
#include "receiver/receiver.h"
#include "sender/sender.h"
#include "service_discovery/mdns/mac_address.h"
#include "service_discovery/service_discovery/service_discovery.h"
#include "source/source.h"
#include "util/log.h"
#include "util/thread_check.h"
#include "uuid_table/uuid_table.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

namespace {

// Looks the section up anew on each call. Null when it is missing, which cJSON's own lookup
// functions accept as an object without members.
const cJSON* nodeSettings(Node* node) { return cJSON_GetObjectItemCaseSensitive(node->fullConfig(), "node"); }

bool initInterfaces(Node* node) {
    System::GetNetworkInterfaces request;
    // Used both ways: the node asks for two control interfaces, and the count is read back after
    // the call into numControlInterfaces.
    request.controlInterfaceCount = 2;
    if (!node->system->getNetworkInterfaces(request)) {
        VTL_ERROR("Error getting interfaces from system\n");
        VTL_ERROR("Could not initialize node interfaces\n");
        return false;
    }
    for (const std::string& name : request.names) {
        Node::Interface interface;
        interface.name = name;
        // A name without details is still added, with empty address and MAC. Skipping it would
        // shift the later ones and turn, say, the redundant interface at index 1 into the primary
        // at index 0.
        auto entry = request.interfaces.find(name);
        if (entry != request.interfaces.end()) {
            interface.hostValue = entry->second.hostValue;
            interface.ip = entry->second.ip;
            interface.mac = entry->second.mac;
        }
        node->interfaceIps.insert(interface.ip);
        node->interfaces.push_back(interface);
    }
    // Later steps read interfaces[0] without checking, for the bind address, the client's
    // interface name and the default UUID interface. An empty list therefore has to fail here.
    if (node->interfaces.empty()) {
        VTL_ERROR("Could not initialize node interfaces\n");
        return false;
    }
    node->numControlInterfaces = request.controlInterfaceCount;
    VTL_TRACE("Number of control network interfaces: %d\n", node->numControlInterfaces);
    VTL_TRACE("node primary ip address is: %s\n", node->interfaces[0].ip.c_str());
    // Only logged; start-up carries on. Two empty addresses also count as equal.
    if (node->primaryIp() == node->redundantIp())
        VTL_INFO("Critical warning: Primary and Redundant network interfaces have the same IP address\n");
    return true;
}

// Chooses between a table backed by the UUID file and one derived from a MAC address. Any earlier
// table is deleted first, so pointers taken from it before this call must not be used afterwards.
bool initUuidTable(Node* node, NodePrivate* impl, const cJSON* settings) {
    delete impl->uuidTable;
    // Needed because the MAC lookup below can return early; without the reset the member would
    // still point to the deleted table, and a later call would delete it twice.
    impl->uuidTable = nullptr;
    if (!vtl_json_get_bool(settings, "use_deterministic_uuids", 0)) {
        impl->uuidTable = new UuidTable(impl->uuidFile.c_str());
        // An invalid table stays owned by the node even though false is returned; the next call or
        // the node's clean-up has to deal with it.
        return impl->uuidTable->valid();
    }
    std::string nic = vtl_json_get_str(settings, "uuid_match_nic", "undefined");
    // The word "undefined" stands for no choice, whether it is the default or written in the
    // configuration. The first interface is used then, so the ids follow that interface's MAC.
    if (nic == "undefined") nic = node->interfaces[0].name;
    uint8_t mac[6];
    if (get_mac_address_bytes(mac, nic.c_str()) < 0) return false;
    impl->uuidTable = new UuidTable(mac);
    return true;
}

void initServerAndClientSettings(Node* node, NodePrivate* impl, const cJSON* settings) {
    node->secure = vtl_json_get_bool(settings, "secure", 0) ? 1 : 0;
    node->estEnabled = vtl_json_get_bool(settings, "est_enabled", 0) != 0;

    HttpServerConfig& server = impl->serverConfig;
    server.port = static_cast<uint16_t>(vtl_json_get_int(settings, "node_port", 0));
    server.bindAddress = node->interfaces[0].ip;
    server.secure = node->secure != 0;
    server.eventBase = node->eventBase;
    server.applicationThread = &nodeThread();
    server.certFile = vtl_json_get_str(settings, "cert_file", "/tmp/cert.pem");
    server.keyFile = vtl_json_get_str(settings, "key_file", "/tmp/key.pem");
    server.rsaCertFile = vtl_json_get_str(settings, "rsa_cert_file", "/tmp/rsa_cert.pem");
    server.rsaKeyFile = vtl_json_get_str(settings, "rsa_key_file", "/tmp/rsa_key.pem");
}

bool initHttpClient(Node* node, NodePrivate* impl, const cJSON* settings) {
    HttpClientConfig client;
    client.secure = node->secure;
    // Only addresses that exist are passed on, so the list holds none, one or two entries, with
    // the primary ahead of the redundant.
    if (!node->primaryIp().empty()) client.interfaceIps.push_back(node->primaryIp());
    if (!node->redundantIp().empty()) client.interfaceIps.push_back(node->redundantIp());
    client.caCert = vtl_json_get_str(settings, "ca_cert_file", "");
    client.tlsCert = vtl_json_get_str(settings, "manufacturer_client_cert", "");
    client.privateKey = vtl_json_get_str(settings, "manufacturer_client_key", "");
    client.interfaceName = node->interfaces[0].name;
    // Missing TLS files are only warned about and the client is created all the same. The client
    // certificate and key are asked for only when EST is enabled too.
    if (node->secure) {
        if (client.caCert.empty()) VTL_WARN("ca_cert not specified in security.json\n");
        if (node->estEnabled && (client.tlsCert.empty() || client.privateKey.empty()))
            VTL_WARN("TLS client certificate or client private key not specified in security.json\n");
    }
    http_client_destroy(impl->httpClient);
    // Stored before the check, so after a failure the member is null instead of pointing to the
    // client just destroyed.
    impl->httpClient = http_client_create(client);
    if (!impl->httpClient) {
        VTL_ERROR("Error creating HTTP client\n");
        return false;
    }
    return true;
}

// With exactly two constraint sets on a node that lacks one of its two
// control interfaces, the second set goes (from the configuration too).
void storeConstraints(Node* node, cJSON* settings, const char* key, const char* message, cJSON*& stored) {
    cJSON* constraints = cJSON_GetObjectItemCaseSensitive(settings, key);
    // Absent constraints leave `stored` as it was, and the node keeps whatever it held before.
    if (!cJSON_IsArray(constraints)) return;
    if (cJSON_GetArraySize(constraints) == 2 && (node->primaryIp().empty() || node->redundantIp().empty())) {
        VTL_INFO("%s", message);
        // Deletes from the configuration tree itself, ahead of the copy below, so both agree. With
        // sets A and B and no redundant address, only A is left in either place. Lists of any
        // other length are kept whole.
        cJSON_DeleteItemFromArray(constraints, 1);
    }
    cJSON_Delete(stored);
    // A deep copy that the node owns separately, so later edits to the configuration do not reach
    // it. The old copy is freed first; cJSON_Delete ignores null, as on the first run.
    stored = cJSON_Duplicate(constraints, true);
}

// How a resource of one "type" is made: the constructor under a parent of the
// kind it needs (null when the parent is missing or of another kind), and
// the message for such a parent.
struct ResourceKind {
    const char* type;
    Resource* (*make)(Node* node, Resource* parent, const char* name, const cJSON* settings);
    const char* wrongParent;        // null: any parent, none included
    bool wrongParentNamesSettings;  // the message is followed by the printed settings
};

template <typename Made, typename Parent>
Resource* makeUnder(Node*, Resource* parent, const char* name, const cJSON* settings) {
    Parent* typed = dynamic_cast<Parent*>(parent);  // by its dynamic type
    return typed ? new Made(typed, name, settings) : nullptr;
}

// A device hangs under the node, whatever "parent" names.
Resource* makeDevice(Node* node, Resource*, const char* name, const cJSON* settings) {
    return new Device(node, name, settings);
}

const ResourceKind kResourceKinds[] = {
    {"device", makeDevice, nullptr, false},
    {"source", makeUnder<Source, Device>, "Parent for a source should be a device", false},
    {"flow", makeUnder<Flow, Source>, "Parent for a flow should be source: ", true},
    {"sender", makeUnder<Sender, Flow>, "Parent for a sender should be a flow", false},
    {"receiver", makeUnder<Receiver, Device>, "Parent for a receiver should be a device", false},
};

const ResourceKind* resourceKind(const char* type) {
    for (const ResourceKind& kind : kResourceKinds)
        if (std::strcmp(kind.type, type) == 0) return &kind;
    return nullptr;
}

// The settings of resource `name` in the configuration's "resources", through
// `configured` when the caller has indexed them.
const cJSON* configuredSettings(Node* node, const JsonMemberIndex* configured, const char* name) {
    if (configured) return configured->find(name);
    return cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(nodeSettings(node), "resources"), name);
}

Resource* createResource(Node* node, const char* resourceName, const cJSON* settings,
                         const JsonMemberIndex* configured);

// The resource that "parent" of `settings` names, made first when it does not
// exist yet; stays null without a "parent". False (logged) when it cannot be had.
bool findOrCreateParent(Node* node, const cJSON* settings, const JsonMemberIndex* configured, Resource*& parent) {
    const char* parentName = vtl_json_get_str(settings, "parent", nullptr);
    if (!parentName) return true;
    parent = node->getResourceWithName(parentName);
    if (parent) return true;
    const cJSON* parentSettings = configuredSettings(node, configured, parentName);
    if (!parentSettings) {
        VTL_ERROR("Could not find JSON for parent: %s\n", parentName);
        return false;
    }
    parent = createResource(node, parentName, parentSettings, configured);
    if (!parent) {
        VTL_ERROR("Could not create parent: %s\n", parentName);
        return false;
    }
    return true;
}

// Node::createResourceFromConfig; `configured` may index the configuration's
// "resources" for the many lookups of the set-up.
Resource* createResource(Node* node, const char* resourceName, const cJSON* settings,
                         const JsonMemberIndex* configured) {
    VTL_TRACE("%s\n", resourceName);
    // The UUID table keys every resource by its name, and "node" is the node's
    // own: a resource of that name would share the node's id.
    if (std::string(resourceName) == "node") {
        VTL_ERROR("Resource name \"%s\" is the node's own; give the resource another name\n", resourceName);
        return nullptr;
    }
    const char* type = vtl_json_get_str(settings, "type", nullptr);
    if (!type) {
        VTL_ERROR("No type specified for resource: %s\n", resourceName);
        return nullptr;
    }

    std::vector<std::string>& creating = node->impl->resourcesBeingCreated;
    if (std::find(creating.begin(), creating.end(), resourceName) != creating.end()) {
        VTL_ERROR("Resource %s is its own ancestor through \"parent\"\n", resourceName);
        return nullptr;
    }
    creating.push_back(resourceName);
    struct PopOnExit {
        std::vector<std::string>& names;
        ~PopOnExit() { names.pop_back(); }
    } pop{creating};

    Resource* parent = nullptr;
    if (!findOrCreateParent(node, settings, configured, parent)) return nullptr;

    const ResourceKind* kind = resourceKind(type);
    if (!kind) {
        VTL_ERROR("Unknown type: %s\n", type);
        return nullptr;
    }
    Resource* created = kind->make(node, parent, resourceName, settings);
    if (!created) {
        if (kind->wrongParentNamesSettings) {
            JsonText printed = vtl_json_to_str(settings);
            VTL_ERROR("%s%s\n", kind->wrongParent, printed ? printed.get() : "");
        } else {
            VTL_ERROR("%s\n", kind->wrongParent);
        }
        return nullptr;
    }

    // A resource whose template or UUID could not be had is linked nowhere:
    // its creation fails instead of leaving a half-made resource behind.
    if (!created->registration) {
        delete created;
        return nullptr;
    }
    return created;
}

}  // namespace

bool Node::finishConfig() {
    if (!init()) {
        VTL_ERROR("Error initializing node from config\n");
        return false;
    }
    return true;
}

// The steps depend on each other: the started host supplies the interfaces, these feed the UUID
// table and the server settings, and the table must exist before any resource is made. The first
// failure returns false and leaves the earlier steps in place, the started host included.
bool Node::init() {
    cJSON* settings = cJSON_GetObjectItemCaseSensitive(fullConfig(), "node");
    if (!cJSON_IsObject(settings)) {
        VTL_ERROR("No NMOS node object in config\n");
        return false;
    }
    if (!nodeType()) {
        VTL_ERROR("No node type specified in config\n");
        return false;
    }
    // Comes before system->start(), so that a notification raised while the host starts already
    // finds a handler.
    installNotificationHook(this);

    const cJSON* hardware = cJSON_GetObjectItem(fullConfig(), "hw-interface");  // any letter case
    // The section is optional: without it the host is started unconfigured. When present it must
    // be applied before the start.
    if (hardware && !system->configureHardwareInterface(hardware)) {
        VTL_ERROR("Error configuring hardware interface\n");
        return false;
    }
    if (!system->start()) {
        VTL_ERROR("Error starting system interface\n");
        return false;
    }
    if (!initInterfaces(this)) return false;
    if (!initUuidTable(this, impl, settings)) return false;
    // The node is the root of the resource tree, hence the null parent. Its template is node.json,
    // while its settings are the "node" section itself rather than an entry under "resources".
    if (!Resource::init(this, nullptr, "node", settings, vtl_json_get_file_path("node.json").c_str())) return false;

    initServerAndClientSettings(this, impl, settings);
    if (!initHttpClient(this, impl, settings)) return false;
    port = impl->serverConfig.port;

    const cJSON* dnsSd = cJSON_GetObjectItemCaseSensitive(fullConfig(), "dns-sd");
    // The secure flag is added to the IPv4 one only when the node runs over TLS. A retry interval
    // that is not configured is passed as -1.
    service_discovery_set_defaults(serviceDiscovery, DNS_REQUEST_IPV4 | (secure ? DNS_REQUEST_SECURE : 0),
                                   vtl_json_get_int(dnsSd, "max_retry_interval", -1));
    is04_init(this);

    const cJSON* byType = cJSON_GetObjectItemCaseSensitive(settings, "node_type_resources");
    // The node type selects which list of resources to build: with type "a", the names under "a"
    // in "node_type_resources" are used and the other lists are ignored.
    const cJSON* names = cJSON_GetObjectItemCaseSensitive(byType, nodeType());
    if (!cJSON_IsArray(names)) {
        VTL_ERROR("Node resources not found\n");
        return false;
    }
    if (!initResources(names)) return false;

    storeConstraints(this, settings, "sender_constraints",
                     "One or more control interfaces is not present. Removing object from sender's constraints.\n",
                     senderConstraints);
    storeConstraints(this, settings, "receiver_constraints",
                     "One or more control interfaces is not present. Removing object from receiver's constraints.\n",
                     receiverConstraints);
    return true;
}

bool Node::initResources(const cJSON* names) {
    VTL_TRACE("start\n");
    const cJSON* resources = cJSON_GetObjectItemCaseSensitive(nodeSettings(this), "resources");
    if (!cJSON_IsObject(resources)) {
        VTL_ERROR("Could not find resources in config\n");
        return false;
    }
    const JsonMemberIndex configured(resources);
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, names) {
        if (!cJSON_IsString(entry)) {
            VTL_ERROR("Resource names must be texts\n");
            return false;
        }
        if (getResourceWithName(entry->valuestring)) continue;  // made earlier as another's parent
        if (!createResource(this, entry->valuestring, configured.find(entry->valuestring), &configured)) {
            VTL_ERROR("Could not create resources: %s\n", entry->valuestring);
            return false;
        }
    }
    system->initSystemResources(names, resources);  // the library's default does nothing
    return true;
}

Resource* Node::createResourceFromConfig(const char* resourceName, const cJSON* settings) {
    return createResource(this, resourceName, settings, nullptr);
}

namespace {

// Tells a caller whether the failing resource has already logged its own name, so that no name is
// logged twice.
enum class TreeResult { Ok, OwnFailed, SubtreeFailed };

// A failing resource names itself; then every ancestor below the node names
// the child whose subtree failed, one line per level.
// `configured` indexes the configuration's "resources".
TreeResult fillRegistrationTree(Resource* resource, const cJSON* config, const JsonMemberIndex& configured) {
    if (!resource->initRegistration(config)) {
        VTL_ERROR("Error updating registration for resource: %s\n", resource->name.c_str());
        return TreeResult::OwnFailed;
    }
    for (Resource* child : resource->children) {
        TreeResult result = fillRegistrationTree(child, configured.find(child->name.c_str()), configured);
        if (result == TreeResult::Ok) continue;
        if (result == TreeResult::SubtreeFailed)
            VTL_ERROR("Error updating registration for resource: %s\n", child->name.c_str());
        return TreeResult::SubtreeFailed;
    }
    return TreeResult::Ok;
}

}  // namespace

bool initRegistrationTree(Resource* resource, const cJSON* config) {
    const JsonMemberIndex configured(cJSON_GetObjectItemCaseSensitive(nodeSettings(resource->node), "resources"));
    return fillRegistrationTree(resource, config, configured) == TreeResult::Ok;
}

}  // namespace nmos
}  // namespace vantrel
