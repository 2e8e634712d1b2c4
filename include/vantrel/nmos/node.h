// The node: root of the resource tree and owner of every other component (event
// loop, discovery, advertiser, IS-04 state, HTTP server and client, UUID table,
// configuration). Exactly one exists per process.
//
// Life cycle, driven by the host through the nmos_node_* functions:
// create; apply configuration (any number of times); set the UUID file; finish
// the configuration; start on the thread that becomes the node thread (it blocks
// while the node runs); stop from another thread; wait; destroy. After any failed
// step the host goes straight to stop, wait and destroy, which cope with
// whatever was built.
//
// For the host: the nmos_node_* functions and the members marked
// VANTREL_NMOS_EXPORT (vantrel/nmos/export.h), and the data members it may
// read (port, interfaces) or set before the start (registrationStatusCallback
// and registrationStatusUserData). The rest is the library's own.
//
// Thread map. Which thread runs what:
// - Host threads: the nmos_node_* calls (start on the thread that becomes the
//   node thread, stop from another); System::notificationHandler,
//   SenderReceiverBase::forceDisable and getNodeServiceInfo from any thread;
//   querySenderAVFormat only while the node thread leaves that sender alone.
// - The node thread, the caller of nmos_node_start: the start-up steps (the
//   host's clock state, the start-up query), then the node's loop
//   (Node::eventBase), which runs every HTTP route handler, the IS-04
//   registration events, the IS-05 activation timers and the host
//   notifications. Everything that neither a lock nor an atomic guards is
//   the node thread's (for instance SenderReceiverBase::pendingActivation).
// - The HTTP server thread: its own loop accepts, reads, parses, writes and
//   closes connections; a complete request crosses to the node's loop and
//   its response back (Handover), so one client belongs to one thread at a
//   time (Client::state).
// - The IS-04 registry thread (RdsThread's loop: heartbeats, candidates,
//   Node::registrationStatusCallback), one registration worker at a time
//   (started and joined by the node thread) and the peer thread (P2pThread's
//   loop and its readers; System::peerNodesChanged).
// - The discovery and advertiser threads: each an Avahi simple-poll loop
//   with an avahi-core server of its own (PollLoop). Request results,
//   monitor callbacks and configuration listeners run on the discovery
//   thread. Only a loop's own thread makes, arms or frees its time-outs and
//   watches.
// Hand-over: to a libevent loop by event_active, event_add with a zero
// time-out or event_base_once (safe from any thread: nmos_node_create turns
// libevent's locking on); to an Avahi loop through PollLoop::runOnLoop; host
// notifications through NodePrivate's queue and notificationEvent.
// Debug builds of the library check the owner's thread at the handlers
// (src/util/thread_check.h).
//
// Which lock guards what:
// - Resource::registrationMutex: a resource's registration document.
// - SenderReceiverBase::activeMutex, stagedMutex: the active and the staged
//   IS-05 document (stagedMutex also the staged transport file's parse);
//   its stagingMutex makes a PATCH's read, merge and store one step against
//   a forced change from a host thread.
// - NodePrivate: notificationMutex the queued notifications, lifecycleMutex
//   the hand-over of the server and the running flag between start and
//   stop; NotificationGate::mutex the hook's node.
// - IS-04: RdsThread::mMutex the registry candidates and the current one;
//   NmosIS04::mChangedResourcesMutex the changed set; P2pThread::mMutex the
//   peer view; NmosIS04::mRegisteredMutex the registered state as the
//   advertiser is told it.
// - ServiceDiscovery::mutex and ServiceAdvertiser::mutex: what other threads
//   hand the loop (requests, settings, listeners, monitors).
// - Queue locks, held only to push or swap: LoopHandoff's, Handover's.
// - No lock: the resource tree and the node's lists (built during set-up,
//   then changed only by the host through removeResource while nothing walks
//   them), the route table (complete before the server starts), a flow's
//   format fields.
//
// Lock order (a lock on the left may be held while one on its right is taken):
// - stagingMutex, activeMutex, stagedMutex;
// - stagingMutex, registrationMutex, stagedMutex;
// - a flow's registrationMutex, its source's registrationMutex;
// - NotificationGate::mutex, notificationMutex;
// - any of these, then the queue locks and IS-04's changed-set lock (a
//   re-versioning reports the change).
// No two of IS-04's own locks are held at once, and the discovery and
// advertiser mutexes are never held while a callback, a listener or Avahi
// runs. No library lock is held across a call to the network or to the host
// (a flow reads its source's new version from the host's clock before it
// takes its registration mutex).
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "vantrel/nmos/application.h"
#include "vantrel/nmos/export.h"
#include "vantrel/nmos/resource.h"
#include "vantrel/nmos/system.h"

struct event_base;
struct HttpServer;
struct HttpClient;
class UuidTable;

namespace vantrel {
class NmosIS04;
struct ServiceDiscovery;
struct ServiceAdvertiser;

namespace nmos {

struct NodePrivate;
class Sender;
class Receiver;
class Flow;
class Device;
class Source;

class Node : public Resource {
public:
    struct Interface {
        std::string name;
        std::string hostValue;  // the host's own value, never read
        std::string ip;         // empty when the interface has no address
        std::string mac;
    };

    Node();
    ~Node() override;

    Type type() const override { return Type::Node; }
    bool initRegistration(const cJSON* config) override;

    // Configuration (the tree passed to applyConfig is owned by the node from then on).
    bool applyConfig(cJSON* config);
    cJSON* fullConfig();
    bool finishConfig();
    bool init();
    bool initResources(const cJSON* names);
    Resource* createResourceFromConfig(const char* name, const cJSON* settings);

    // True from just before the node's loop runs; it stays true after a stop.
    VANTREL_NMOS_EXPORT bool isRunning() const;
    // The node's HTTP server, for the host's own routes (vantrel/nmos/http_route.h)
    // while Application::addRoutes or System::addHttpRoutes runs; null before.
    VANTREL_NMOS_EXPORT HttpServer* httpServer();
    HttpClient* httpClient();
    const char* nodeType();
    bool queryTransportParams();
    VANTREL_NMOS_EXPORT bool querySenderAVParams();

    // Resource indexes. The node is in none of them. No lock: filled during
    // set-up; afterwards only removeResource changes them, and the host calls it
    // only while nothing else walks the lists.
    void addResource(Resource* resource);
    VANTREL_NMOS_EXPORT void removeResource(Resource* resource);
    VANTREL_NMOS_EXPORT const std::vector<Receiver*>& receivers() const;
    VANTREL_NMOS_EXPORT const std::vector<Sender*>& senders() const;
    const std::vector<Flow*>& flows() const;
    const std::vector<Device*>& devices() const;
    const std::vector<Source*>& sources() const;
    // By id (Resource::id): the first in list order, found in constant time.
    VANTREL_NMOS_EXPORT Sender* getSenderWithId(const std::string& id);
    VANTREL_NMOS_EXPORT Receiver* getReceiverWithId(const std::string& id);
    Flow* getFlowWithId(const std::string& id);
    Device* getDeviceWithId(const std::string& id);
    Source* getSourceWithId(const std::string& id);
    // By the host's resource id ("resource_id"); the first in list order, by
    // a walk of the list (the host may change the id).
    VANTREL_NMOS_EXPORT Sender* getSenderWithResourceId(const std::string& resourceId);
    VANTREL_NMOS_EXPORT Receiver* getReceiverWithResourceId(const std::string& resourceId);
    VANTREL_NMOS_EXPORT Resource* getResourceWithName(const std::string& name);

    // Control interfaces of the global node.
    std::string primaryIp();
    std::string redundantIp();
    std::string primaryInterface();
    std::string redundantInterface();
    std::string findIpByName(const char* name);

    // Called after every re-versioning / deletion of a resource's registration.
    void resourceRegistrationUpdated(Resource* resource, bool noTxtUpdate);
    void resourceRegistrationDeleted(Resource* resource);

    // Registration document of the node itself.
    void setHostName(cJSON* data, const char* host);
    void updateClockResource(std::string gmid, bool locked);
    const std::string& hostName() const;
    const std::string& hostEndpoint() const;

    // Offered to the host.
    // Reads the format of the sender with host resource id `resourceId` from
    // the host now, on the calling thread, and re-registers its flow and the
    // sender. Only while the node thread does not use that sender and flow
    // (before the start, or on the node thread).
    VANTREL_NMOS_EXPORT void querySenderAVFormat(const std::string& resourceId);
    // Copies the record of the peer node with `peerKey`, the "address:port" of
    // its service (the key of System::PeerNodesChanged::nodes), from any
    // thread; false, with `info` unchanged, when there is none.
    VANTREL_NMOS_EXPORT bool getNodeServiceInfo(const std::string& peerKey, System::NodeServiceInfo& info);
    bool is08Enabled() const { return false; }
    bool setSystemResource(cJSON* /*resource*/) { return false; }
    void resetIs09() {}
    void replaceServerCertKey(const char* /*certFile*/, const char* /*keyFile*/, const char* /*keyType*/) {}

    event_base* eventBase = nullptr;  // owned; freed last by nmos_node_destroy
    NodePrivate* impl = nullptr;      // owned
    vantrel::NmosIS04* is04 = nullptr;
    vantrel::ServiceDiscovery* serviceDiscovery = nullptr;
    vantrel::ServiceAdvertiser* serviceAdvertiser = nullptr;
    int32_t secure = 0;
    bool estEnabled = false;
    std::vector<Interface> interfaces;  // primary first
    int32_t numControlInterfaces = 0;
    std::set<std::string> interfaceIps;
    int32_t port = 0;
    System* system = nullptr;                 // owned; deleted by nmos_node_destroy
    uint64_t registrationStatusUserData = 0;  // host only
    std::function<void(bool registered, uint64_t userData)> registrationStatusCallback;  // host only
    cJSON* senderConstraints = nullptr;                                                  // owned
    cJSON* receiverConstraints = nullptr;                                                // owned
};

VANTREL_NMOS_EXPORT Node* nmos_node_create(Application* application);
VANTREL_NMOS_EXPORT bool nmos_node_apply_config(Node* node, const char* text);
VANTREL_NMOS_EXPORT bool nmos_node_apply_config_from_file(Node* node, const char* path);
VANTREL_NMOS_EXPORT bool nmos_node_set_uuid_file(Node* node, const char* path);
VANTREL_NMOS_EXPORT bool nmos_node_finish_config(Node* node);
VANTREL_NMOS_EXPORT bool nmos_node_start(Node* node);  // blocks on the calling thread until stopped
VANTREL_NMOS_EXPORT void nmos_node_stop(Node* node);   // from another thread
VANTREL_NMOS_EXPORT void nmos_node_wait(Node* node);   // after nmos_node_start has returned
VANTREL_NMOS_EXPORT void nmos_node_destroy(Node* node);

}  // namespace nmos
}  // namespace vantrel
