// The IS-04 state of the node and its parts (module files and tests only).
//
// Threads and locks: the thread map in vantrel/nmos/node.h. The node thread
// runs the three registration events (register_node, partial_register_node,
// on_registration_done) and alone starts and joins the registration worker
// (is04_wait joins it too, after is04_stop); the worker posts documents printed
// on the node thread. Readers of RdsThread's state copy it under mMutex and
// work on the copy. No lock of the module is held across an HTTP call or a call
// into discovery or the host.
#pragma once

#include <cjson/cJSON.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "IS04/is04.h"
#include "IS04/peer_reader_internal.h"
#include "resource/resource.h"
#include "service_discovery/service_discovery/service_discovery.h"
#include "vtl_json/vtl_json.h"

struct event;
struct event_base;
struct HttpClient;

// Owners of libevent objects (freed with event_free / event_base_free).
struct IS04EventDeleter {
    void operator()(event* ev) const;
};
struct IS04EventBaseDeleter {
    void operator()(event_base* base) const;
};
using IS04Event = std::unique_ptr<event, IS04EventDeleter>;
using IS04EventBase = std::unique_ptr<event_base, IS04EventBaseDeleter>;

// The node's registry client: keeps the Registration API service type
// monitored, turns each delivery into fail-over candidates, heartbeats the
// current registry and fails over when a heartbeat fails.
class RdsThread {
public:
    // One registry; a plain value.
    struct RdsInfo {
        std::string url;         // host and port, as ServiceInfo::urlHost gives them
        std::string apiVersion;  // "v1.2" or "v1.3"
        std::string apiProto;    // "api_proto" as discovery gave it
        bool empty() const { return url.empty(); }
        bool sameRegistry(const RdsInfo& other) const { return url == other.url && apiVersion == other.apiVersion; }
    };

    // Members are freed in the reverse of their order here; the loop must have
    // ended and the thread been joined.
    explicit RdsThread(vantrel::nmos::Node* node);
    RdsThread(const RdsThread&) = delete;
    RdsThread& operator=(const RdsThread&) = delete;

    // Fail-over: the next candidate becomes current and gets a heartbeat at
    // once; a pending full registration is dropped (the heartbeat's answer
    // tells whether the new registry needs one). With no candidate left,
    // discovery browses again at once when a registry has worked since it
    // last did so, and otherwise is told the registry service is not valid
    // (it queries again after its back-off). Registry thread or registration
    // worker. `failed` is the registry that failed: when another one is
    // current by now (the other thread failed over first), nothing changes. A
    // new delivery passes none.
    void sendHeartbeatToNextRds(const RdsInfo* failed = nullptr);
    // The current registry holds the node and has nothing left to do: the
    // discovery back-off starts again from its shortest delay, and when the
    // candidates next run out discovery browses again at once. Any thread.
    void registryWorks();
    // The registry loop forgets every registry. Any thread.
    void clearRdsState();
    // A copy of the current registry (empty when there is none).
    RdsInfo currentRds();
    // Whether `registry` is still the current one.
    bool isCurrent(const RdsInfo& registry);

    std::thread mThread;
    IS04EventBase mEventBase;
    IS04Event mHeartbeatEvent;  // on_heartbeat
    std::string mNodeId;        // written by is04_start before the thread runs
    vantrel::nmos::Node* const mNode;
    RdsInfo mCurrentRds;  // guarded by mMutex
    // A registry has worked (registryWorks) since discovery last browsed again
    // at once. Guarded by mMutex.
    bool mRegistryWorked = false;
    std::list<RdsInfo> mRdsList;                            // guarded by mMutex
    std::vector<vantrel::ServiceInfo> mDiscoveredServices;  // guarded by mMutex
    int mHeartbeatInterval = 5;                             // seconds; guarded by mMutex
    IS04Event mRdsDiscoveredEvent;                          // on_rds_discovered
    IS04Event mClearRdsEvent;                               // made by the first clearRdsState, under mMutex
    std::mutex mMutex;
};

// The peer view: keeps the node service type monitored (with a re-query
// after every delivery), reads every new or changed peer over HTTP on its own
// thread and loop, keeps one record per peer (the address and port of its
// service: nodes behind one address are peers of their own), drops a peer
// missing from four scans in a row and tells the host the whole set after a
// scan that changed something.
class P2pThread {
public:
    // Freed in the reverse of the members' order; the thread must have been joined.
    explicit P2pThread(vantrel::nmos::Node* node);
    P2pThread(const P2pThread&) = delete;
    P2pThread& operator=(const P2pThread&) = delete;

    std::thread mThread;
    IS04EventBase mEventBase;
    vantrel::nmos::Node* const mNode;
    // Delivered by discovery and not yet taken by a scan; guarded by mMutex.
    std::vector<vantrel::ServiceInfo> mDiscoveredServices;
    // The known peers by peerKey; guarded by mMutex.
    std::map<std::string, vantrel::nmos::System::NodeServiceInfo> mNodeServices;
    IS04Event mUpdateEvent;  // on_p2p_update
    std::mutex mMutex;
    // Reads that ran out of time, by peerKey, to go on at the next scan, with
    // the scans in a row that did not deliver them. Peer thread only.
    struct UnfinishedRead {
        std::unique_ptr<vantrel::PeerRead> read;
        int missedCount = 0;
    };
    std::map<std::string, UnfinishedRead> mUnfinishedReads;
    bool mPeerLimitLogged = false;  // peer thread only
};

// One registration document printed for posting, with its resource's id.
struct RegistrationString {
    std::string resourceId;
    std::string resourceType;  // the document's "type": "node", "device", ...
    vantrel::nmos::JsonText text;
};

// What one registration worker runs: posts the printed documents in order
// (for a full registration the node's first) to the registry that was
// current when they were printed. Any answer other than the expected ones
// (201 or 200; 409 too to the first node POST, which, like 200 there,
// re-registers the node; 400, a refusal) is a failure of the registry:
// one more POST after a second, then fail-over. What the registry did not
// take, and everything when another registry is current at the end, is handed
// back (NmosIS04::mNotRegistered) for the next partial registration. Resources
// deleted while the batch ran and posted by it are unregistered at its end.
class RegisterNodeFunction {
public:
    RegisterNodeFunction(vantrel::nmos::Node* node, std::string nodeId, bool partial);
    void operator()();
    // False when the registry failed.
    bool registerResources(bool allowReregister);

    vantrel::nmos::Node* mNode;
    std::vector<RegistrationString> mRegistrationStrings;  // never empty when run
    std::string mNodeId;
    bool mPartial;
    RdsThread::RdsInfo mRegistry;  // where the documents go

private:
    // One POST to mRegistry and, when the answer is not one `expected` takes,
    // one more after a second; a refusal (400) is not posted again.
    // `unexpected` is the message for an answer of another status.
    bool postWithRetry(size_t index, long& status, bool (*expected)(long status, bool allowReregister),
                       bool allowReregister, const char* unexpected);
    // Remembers and reports a document refused with 400.
    void noteRefusal(const RegistrationString& document);
    // DELETEs at mRegistry the posted documents of resources deleted meanwhile.
    void unregisterDeleted();
    // Hands the ids of the documents mRegistry did not take back to the node thread.
    void handBackUnregistered();

    std::vector<bool> mPosted;   // a POST of the document went out
    std::vector<bool> mSettled;  // taken, refused, or left out as refused before
};

namespace vantrel {

// Documents that a registry refused with 400, by registry and resource id: a
// refused request must not be sent again unchanged. A document is posted to
// that registry again once its text differs, and to any other registry.
class RefusedDocuments {
public:
    // The document of `resourceId` was refused with this very text by `registry`.
    bool refusedUnchanged(const RdsThread::RdsInfo& registry, const std::string& resourceId, const char* text);
    void refused(const RdsThread::RdsInfo& registry, const std::string& resourceId, const char* text);
    void accepted(const RdsThread::RdsInfo& registry, const std::string& resourceId);
    void forget(const std::string& resourceId);  // the resource is gone

private:
    static std::string registryKey(const RdsThread::RdsInfo& registry);

    std::mutex mMutex;
    std::map<std::string, std::map<std::string, std::string>> mByRegistry;  // guarded by mMutex
};

// The node's POST of each full registration, as the heartbeats see it. The
// registry may answer a heartbeat 404 before it takes the node's POST of the
// registration under way (a slow answer, a retry): that 404 is older than the
// registration and asks for no second one, which would unregister the node
// and post every document again. The node thread marks the POST as going, the
// worker ends it, the registry thread asks.
class NodePosts {
public:
    // A full registration is about to post the node's document to `registry`.
    void going(const RdsThread::RdsInfo& registry);
    // That POST has ended; `taken`: the registry took the document.
    void ended(bool taken);
    // Taken before a heartbeat goes out, for notFoundIsOutdated.
    unsigned mark();
    // A 404 to the heartbeat sent to `registry` after `mark` was taken came
    // before the registry took the node's POST: it is going, or was taken since.
    bool notFoundIsOutdated(const RdsThread::RdsInfo& registry, unsigned mark);

private:
    std::mutex mMutex;
    RdsThread::RdsInfo mRegistry;  // where the last one went; guarded by mMutex
    bool mGoing = false;           // guarded by mMutex
    unsigned mTaken = 0;           // node POSTs taken; guarded by mMutex
};

// The IS-04 state of one node (Node::is04).
class NmosIS04 {
public:
    // The members are freed in the reverse of their order here: peer view,
    // registry client, changed set, the three events. Every thread must have
    // been joined.
    explicit NmosIS04(nmos::Node* node);
    NmosIS04(const NmosIS04&) = delete;
    NmosIS04& operator=(const NmosIS04&) = delete;

    // Writes mRegistered; a change is passed on to the node's advertisement.
    void setRegistered(bool registered);

    IS04Event mRegisterNodeEvent;      // register_node
    IS04Event mPartialRegisterEvent;   // partial_register_node
    IS04Event mRegistrationDoneEvent;  // on_registration_done
    std::thread mRegistrationThread;   // the worker; node thread only
    // A worker has been started and its completion not yet handled on the node
    // thread: on_registration_done clears it once it has started what was
    // pending, or found that it cannot start now. Meanwhile the registry
    // thread leaves pending work to it.
    std::atomic<bool> mRegistrationInProgress{false};
    std::atomic<bool> mPartialRegistrationPending{false};
    std::atomic<bool> mFullRegistrationPending{false};
    std::atomic<bool> mRegistered{false};
    std::atomic<bool> mStopping{false};  // is04_stop was called: no worker starts
    // Resources whose document changed since the last registration that
    // covered them; ordered by address. Guarded by mChangedResourcesMutex.
    std::set<nmos::Resource*> mChangedResources;
    // Resources deleted since the running batch was printed: id to their path
    // under "resource/" ("flows/<id>"). Guarded by mChangedResourcesMutex.
    std::map<std::string, std::string> mDeletedDuringBatch;
    // Ids of the documents the last batch did not register at the current
    // registry; on_registration_done queues their resources again. Guarded by
    // mChangedResourcesMutex.
    std::vector<std::string> mNotRegistered;
    std::mutex mChangedResourcesMutex;
    RdsThread mRdsThread;
    P2pThread mP2pThread;
    RefusedDocuments mRefusedDocuments;
    NodePosts mNodePosts;
    nmos::Node* const mNode;
    std::mutex mRegisteredMutex;  // orders the changes of mRegistered with what the advertiser is told
};

// The Registration API's and the Node API's service types, as monitored.
constexpr const char* kRegistryServiceType = "_nmos-register._tcp";
constexpr const char* kNodeServiceType = "_nmos-node._tcp";

// IS-04 resource paths and the registry seen last.
extern const std::map<nmos::Resource::Type, std::string> gResourceTypePlurals;
extern RdsThread::RdsInfo gLastRdsInfo;  // guarded by the node's RdsThread::mMutex

// "x-nmos/registration/" + version.
std::string registrationApiPath(const std::string& version);

// Handlers of the node thread's registration events.
void register_node(nmos::Node* node);
void partial_register_node(nmos::Node* node);
void on_registration_done(nmos::Node* node);

// The registry and peer threads' bodies.
void rds_thread(nmos::Node* node, nmos::JsonTree staticEntry);
void peer_to_peer_thread(nmos::Node* node);
// The registry monitor's callback (discovery thread).
void on_registry_services_discovered(nmos::Node* node, const std::vector<ServiceInfo>& services);
// The peer monitor's callback (discovery thread): hands the services to the
// next scan of the peer loop.
void on_node_services_discovered(nmos::Node* node, const std::vector<ServiceInfo>& services);

// One POST of `text` to `registry`'s resource path (false with an error line
// when the registry is empty); DELETE of the node at `registry`.
bool postToRegistry(HttpClient* client, const RdsThread::RdsInfo& registry, const char* text, long& status);
bool postToReg(HttpClient* client, const char* text, long& status);
void UnregisterNodeFunction(HttpClient* client, const RdsThread::RdsInfo& registry, const std::string& nodeId);
// DELETE of `path` under "resource/" ("nodes/<id>") at `registry`; the answer is ignored.
void unregisterAt(HttpClient* client, const RdsThread::RdsInfo& registry, const std::string& path);

// A libevent callback that runs `handler` with the node given as argument;
// nothing unwinds out of it.
void runNodeHandler(void* node, void (*handler)(nmos::Node*), const char* name) noexcept;

}  // namespace vantrel
