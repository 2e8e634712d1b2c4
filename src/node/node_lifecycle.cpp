// The node's life cycle: create, start (the node thread), stop, wait, destroy.
#include <curl/curl.h>
#include <event2/event.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "IS04/is04.h"
#include "IS05/is05_routes.h"
#include "http_client/http_client.h"
#include "nmos_extensions/nmos_extensions.h"
#include "nmos_test_extensions/nmos_test_extensions.h"
#include "node/node_private.h"
#include "receiver/receiver.h"
#include "service_advertiser/service_advertiser/service_advertiser.h"
#include "service_discovery/service_discovery/service_discovery.h"
#include "util/file_util.h"
#include "util/libevent_init.h"
#include "util/log.h"
#include "util/tai_time.h"
#include "util/thread_check.h"
#include "util/thread_id.h"
#include "uuid_table/uuid_table.h"
#include "vtl_json/vtl_json.h"

vantrel::nmos::Node* gNode = nullptr;

namespace vantrel {
namespace nmos {

namespace {

// Requests handed over by the HTTP server join the loop's active queue at
// once. The loop looks at its timers after every callback, so that a steady
// stream of requests cannot hold back a due activation. Its timers run on the
// precise monotonic clock: the coarse one (a tick of some milliseconds) would
// fire scheduled activations early.
event_base* newNodeEventBase() {
    event_config* config = event_config_new();
    if (!config) return event_base_new();
    event_config_set_max_dispatch_interval(config, nullptr, 1, 0);
    event_config_set_flag(config, EVENT_BASE_FLAG_PRECISE_TIMER);
    event_base* base = event_base_new_with_config(config);
    event_config_free(config);
    return base ? base : event_base_new();
}

}  // namespace

Node::Node() {
    eventBase = newNodeEventBase();
    impl = new NodePrivate(*this);
    facts = &impl->facts;  // handed down to every resource from here
    serviceDiscovery = service_discovery_create(facts);
    serviceAdvertiser = service_advertiser_create(facts);
    impl->notificationEvent = event_new(eventBase, -1, 0, processNotifications, this);
}

Node::~Node() {
    cJSON_Delete(receiverConstraints);
    cJSON_Delete(senderConstraints);
    // The resource base deletes the tree.
}

Node* nmos_node_create(Application* application) {
    libevent_init();
    curl_global_init(0);
    Node* node = new Node;
    node->impl->application = application;
    application->node = node;
    node->system = application->createSystem();
    gNode = node;
    setTaiClock(readNodeTaiClock);
    return node;
}

bool nmos_node_set_uuid_file(Node* node, const char* path) {
    node->impl->uuidFile = path ? path : "";
    return true;
}

bool nmos_node_finish_config(Node* node) {
    if (!node->finishConfig()) return false;
    const cJSON* nodeConfig = cJSON_GetObjectItemCaseSensitive(node->fullConfig(), "node");
    return initRegistrationTree(node, nodeConfig);
}

namespace {

// "mcast_if_name" of "dns-sd" defaults to the primary interface's name ("" when
// the node has no interface).
void fillMulticastInterface(Node* node, cJSON* dnsSd) {
    if (!dnsSd) return;
    const cJSON* current = cJSON_GetObjectItemCaseSensitive(dnsSd, "mcast_if_name");
    if (current && !cJSON_IsNull(current)) return;
    const char* name = node->interfaces.empty() ? "" : node->interfaces[0].name.c_str();
    vtl_json_add_or_replace(dnsSd, "mcast_if_name", cJSON_CreateString(name));
}

// The names a TLS client may be given for the node: the host name it
// registers, the name it advertises by multicast DNS, and the addresses of its
// control interfaces.
void fillCertificateNames(Node* node, HttpServerConfig& server) {
    server.certificateHostNames = {node->hostName(), service_advertiser_name(node->facts) + ".local"};
    server.certificateAddresses.clear();
    for (const Node::Interface& interface : node->interfaces)
        if (!interface.ip.empty()) server.certificateAddresses.push_back(interface.ip);
}

bool addRoutes(Node* node) {
    nmos_extensions_add_routes(node);
    nmos_test_extensions_add_routes(node);
    node->system->addHttpRoutes(node);  // the library's default does nothing
    if (!node->impl->application->addRoutes()) {
        VTL_ERROR("Error adding routes for application\n");
        return false;
    }
    is04_add_routes(node);
    is05_add_routes(node);
    return true;
}

// The files the node replaces while it runs: the UUID table (unless its ids
// are derived) and every receiver's transport file.
std::vector<std::string> filesWritten(const Node* node) {
    std::vector<std::string> files;
    const NodePrivate* impl = node->impl;
    if (impl->uuidTable && !impl->uuidTable->usesDeterministicUuids()) files.push_back(impl->uuidFile);
    for (const Receiver* receiver : node->receivers()) files.push_back(receiver->sdpFilePath());
    return files;
}

void node_thread(Node* node) {
    VTL_TRACE("start %d\n", currentThreadId());
    event_base_loop(node->eventBase, EVLOOP_NO_EXIT_ON_EMPTY);
    VTL_TRACE("end\n");
}

}  // namespace

bool nmos_node_start(Node* node) {
    VTL_TRACE("start\n");
    const ThreadOwnerScope nodeThreadScope(nodeThread());  // the calling thread is the node thread until it returns
    NodePrivate* impl = node->impl;
    cJSON* config = node->fullConfig();
    const cJSON* nodeConfig = cJSON_GetObjectItemCaseSensitive(config, "node");

    const cJSON* ptpDomain = cJSON_GetObjectItemCaseSensitive(nodeConfig, "ptp_domain_number");
    if (cJSON_IsNumber(ptpDomain)) {
        System::SetPtpDomain request;
        request.domain = ptpDomain->valueint;
        request.reserved = -1;
        node->system->setPtpDomain(request);
    }

    for (const std::string& removed : remove_stale_temporaries(filesWritten(node)))
        VTL_INFO("Removed %s, left by a run that stopped while writing it\n", removed.c_str());
    if (impl->uuidTable && !impl->uuidTable->persistIfChanged()) {
        char reason[128];
        VTL_ERROR("Error saving uuid table %s: %s\n", impl->uuidFile.c_str(), strerror_r(errno, reason, sizeof reason));
    }

    cJSON* dnsSd = cJSON_GetObjectItemCaseSensitive(config, "dns-sd");
    fillMulticastInterface(node, dnsSd);
    ServiceDiscoveryConfig discoveryConfig = service_discovery_config_from_json(dnsSd);
    ServiceAdvertiserConfig advertiserConfig = service_advertiser_config_from_json(dnsSd);
    impl->dnsDomain = discoveryConfig.domainName;

    if (!service_discovery_start(node->serviceDiscovery, discoveryConfig)) {
        VTL_ERROR("Error starting service discovery\n");
        return false;
    }
    if (!service_advertiser_start(node->serviceAdvertiser, advertiserConfig)) {
        VTL_ERROR("Error starting service advertiser\n");
        return false;
    }
    fillCertificateNames(node, impl->serverConfig);
    HttpServer* server = http_server_create(impl->serverConfig);
    {
        std::lock_guard<std::mutex> lock(impl->lifecycleMutex);  // read by a concurrent stop
        impl->httpServer = server;
    }
    if (!server) {
        VTL_ERROR("Error creating HTTP server\n");
        return false;
    }
    if (!addRoutes(node)) return false;
    if (http_server_start(impl->httpServer) != 0) {
        VTL_ERROR("Error starting http server\n");
        return false;
    }
    // The clocks and the sources' clock names as the transport files give
    // them, before anything is registered or served.
    applyHostClockState(node);
    if (!is04_start(node)) {
        VTL_ERROR("Error starting IS-04\n");
        return false;
    }
    if (node->queryTransportParams()) queryTransportParametersOnStartup(node);

    {
        // A stop that came while start was between its steps ends the start
        // here; one that comes later finds the flag set and exits the loop.
        std::lock_guard<std::mutex> lock(impl->lifecycleMutex);
        if (impl->stopRequested) {
            // The stop may have come before the server thread existed.
            http_server_stop(impl->httpServer);
            VTL_TRACE("stopped before the node loop\n");
            return true;
        }
        impl->running = true;
    }
    node_thread(node);
    VTL_TRACE("end\n");
    return true;
}

void nmos_node_stop(Node* node) {
    VTL_TRACE("start %d\n", currentThreadId());
    NodePrivate* impl = node->impl;
    HttpServer* server;
    bool running;
    {
        // The start on the node thread may be creating the server right now.
        std::lock_guard<std::mutex> lock(impl->lifecycleMutex);
        server = impl->httpServer;
        impl->stopRequested = true;
        running = impl->running;
    }
    if (server) http_server_stop(server);
    if (running) {
        // Also effective when the loop has not begun yet: it then returns at once.
        event_base_loopexit(node->eventBase, nullptr);
        is04_stop(node);
        service_discovery_stop(node->serviceDiscovery);
        service_advertiser_stop(node->serviceAdvertiser);
    }
    node->system->stop();
    VTL_TRACE("end\n");
}

void nmos_node_wait(Node* node) {
    VTL_TRACE("start\n");
    NodePrivate* impl = node->impl;
    if (impl->httpServer) http_server_wait(impl->httpServer);
    if (impl->running) {
        is04_wait(node);
        service_discovery_wait(node->serviceDiscovery);
        service_advertiser_wait(node->serviceAdvertiser);
    }
    node->system->wait();
    VTL_TRACE("end\n");
}

void nmos_node_destroy(Node* node) {
    VTL_TRACE("start\n");
    NodePrivate* impl = node->impl;
    // A host thread may still call the hook until the host's system is deleted
    // below; from here on it reaches nothing of the node.
    detachNotificationHook(node);
    is04_destroy(node);
    service_discovery_destroy(node->serviceDiscovery);
    node->serviceDiscovery = nullptr;
    service_advertiser_destroy(node->serviceAdvertiser);
    node->serviceAdvertiser = nullptr;
    if (impl->httpServer) http_server_destroy(impl->httpServer);
    if (impl->httpClient) http_client_destroy(impl->httpClient);

    delete impl->uuidTable;
    vtl_json_delete(impl->config);
    event_free(impl->notificationEvent);
    delete impl;  // still-queued notifications go with it
    node->impl = nullptr;
    node->facts = nullptr;

    delete node->system;
    node->system = nullptr;

    event_base* base = node->eventBase;
    if (gNode == node) {
        gNode = nullptr;
        setTaiClock(nullptr);
    }
    delete node;
    event_base_free(base);
    VTL_TRACE("end\n");
}

}  // namespace nmos
}  // namespace vantrel
