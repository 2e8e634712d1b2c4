// Private state of the node, shared by the node's own files only.
#pragma once

#include <algorithm>
#include <ctime>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <cjson/cJSON.h>

#include "http_server/http_server.h"
#include "node/node.h"
#include "node_facts/node_facts.h"

struct event;

namespace vantrel {
namespace nmos {

namespace node_internal {
using Clock = NodeFacts::Clock;
std::vector<Clock> clocks(Node* node);
UuidTable* uuid_table(Node* node);
}  // namespace node_internal

// The node's facts as the modules below it read them: the node's own state,
// and the process's node (gNode) for the interface lookups, which are the
// process's whatever node they are asked of.
class NodeFactsAdapter final : public NodeFacts {
public:
    explicit NodeFactsAdapter(Node& node) : node(node) {}

    std::vector<Interface> interfaces() const override;
    int32_t numControlInterfaces() const override;
    std::string primaryIp() const override;
    std::string redundantIp() const override;
    std::string primaryInterface() const override;
    std::string redundantInterface() const override;
    std::string findIpByName(const char* name) const override;
    int32_t port() const override;
    bool secure() const override;
    std::string hostName() const override;
    std::string hostEndpoint() const override;
    std::vector<Clock> clocks() const override;
    const char* uuidFor(const char* name) override;
    System* host() const override;
    event_base* eventBase() const override;
    void addResource(Resource* resource) override;
    void resourceRegistrationUpdated(Resource* resource, bool noTxtUpdate) override;
    void resourceRegistrationDeleted(Resource* resource) override;

private:
    Node& node;
};

// The host's TAI clock of the process's node ({0, 0} without one), as the
// TAI time functions read it: installed by nmos_node_create.
void readNodeTaiClock(timespec& now);

// The node's resources of one kind in creation order, with their lookup by
// id. A resource's id is fixed once it is filed. Owns nothing.
template <typename Kind>
class ResourceList {
public:
    const std::vector<Kind*>& all() const { return list; }

    void add(Kind* resource) {
        list.push_back(resource);
        byId.emplace(resource->id, resource);  // an id filed before stays with the earlier one
    }

    // Takes the first entry of `resource` out; its id then goes to the next
    // resource in list order that has it, if any.
    void remove(Kind* resource) {
        auto found = std::find(list.begin(), list.end(), resource);
        if (found == list.end()) return;
        list.erase(found);
        auto entry = byId.find(resource->id);
        if (entry == byId.end() || entry->second != resource) return;
        byId.erase(entry);
        for (Kind* other : list)
            if (other->id == resource->id) {
                byId.emplace(other->id, other);
                break;
            }
    }

    // The first resource in list order with that id, or null.
    Kind* withId(const std::string& id) const {
        auto found = byId.find(id);
        return found == byId.end() ? nullptr : found->second;
    }

private:
    std::vector<Kind*> list;
    std::unordered_map<std::string, Kind*> byId;
};

// What the host's notification hook reaches the node through. The hook holds
// it, so it outlives the node's private state; nmos_node_destroy empties it
// first, and a host thread calling the hook after that finds no node.
struct NotificationGate {
    std::mutex mutex;
    Node* node = nullptr;  // guarded by mutex
};

struct NodePrivate {
    explicit NodePrivate(Node& node) : facts(node) {}

    NodeFactsAdapter facts;  // what the node hands down (Resource::facts)

    // Set by nmos_node_start just before the node loop runs; never reset. Read by
    // stop and wait on other threads.
    std::atomic<bool> running{false};
    // Set by nmos_node_stop, so that a start still between its steps returns
    // instead of entering the loop.
    std::atomic<bool> stopRequested{false};
    std::mutex lifecycleMutex;  // orders the running/stopRequested hand-over

    std::string uuidFile;
    std::shared_ptr<NotificationGate> notificationGate;  // made by installNotificationHook
    std::mutex notificationMutex;
    std::list<std::unique_ptr<System::Notification>> pendingNotifications;  // guarded by notificationMutex
    event* notificationEvent = nullptr;                                     // owned
    Application* application = nullptr;                                     // not owned
    HttpServerConfig serverConfig;                                          // file names point into config
    HttpServer* httpServer = nullptr;                                       // owned
    HttpClient* httpClient = nullptr;                                       // owned
    UuidTable* uuidTable = nullptr;                                         // owned
    ResourceList<Receiver> receivers;
    ResourceList<Sender> senders;
    ResourceList<Flow> flows;
    ResourceList<Device> devices;
    ResourceList<Source> sources;
    std::unordered_map<std::string, Resource*> resourcesByName;
    std::string hostName;
    std::string hostEndpoint;
    std::string dnsDomain;
    cJSON* config = nullptr;  // owned
    // Configuration files being applied, outermost first: a file that names one
    // of these in its "patch_configs" would recurse without end.
    std::vector<std::string> filesBeingApplied;
    // Resources being created, outermost first: a "parent" chain that comes
    // back to one of these would recurse without end.
    std::vector<std::string> resourcesBeingCreated;
    std::vector<node_internal::Clock> clocks;
    // The host's clock state last written into the documents (node thread only):
    // a report that repeats it changes no document and no version.
    std::optional<System::GetPtpClockInfo> appliedClockState;
};

// Fills in the registration documents of `resource` and its subtree, parents
// before children; stops at the first failure.
bool initRegistrationTree(Resource* resource, const cJSON* config);

// Host notification hook and its handler on the node thread. Once detached,
// the hook drops what the host still hands it.
void installNotificationHook(Node* node);
void detachNotificationHook(Node* node);
void processNotifications(int fd, short what, void* arg) noexcept;
// Reads the host's PTP state (the call the SDP clock lines make) into the
// node's PTP clocks and every source's "clock_name", and re-registers the
// senders, whose transport files name the clock. At start, and for every
// clock-change notification; node thread.
void applyHostClockState(Node* node);
// Reads the format of the sender with host resource id `resourceId` from the
// host into the sender and its flow, then re-registers both.
void senderFormatChanged(Node* node, const std::string& resourceId);

// The start-up query: the host's transport parameters and enable state of
// every receiver, then every sender, into its legs and documents.
void queryTransportParametersOnStartup(Node* node);

}  // namespace nmos
}  // namespace vantrel
