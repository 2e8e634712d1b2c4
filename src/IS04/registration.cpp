// Registration requests on the node thread: a full registration (every
// document of the resource tree, the node's first, parents before children),
// the debounced partial registration of changed resources, and the completion
// of a registration, which starts what became pending meanwhile. Documents are
// printed here; the registration worker only posts the texts.
#include <event2/event.h>

#include <map>
#include <utility>

#include "IS04/is04_internal.h"
#include "node/node.h"
#include "util/log.h"
#include "util/thread_id.h"

namespace vantrel {

namespace {

using nmos::Resource;

// A burst of updates closer together than this gives one partial registration.
const timeval kPartialRegistrationDebounce{0, 100};

void printDocument(const Resource* resource, std::vector<RegistrationString>& documents) {
    std::lock_guard<std::mutex> lock(resource->registrationMutex);
    char* text = cJSON_Print(resource->registration);
    if (!text) return;
    documents.push_back(RegistrationString{resource->id, nmos::vtl_json_get_str(resource->registration, "type", ""),
                                           nmos::JsonText(text)});
}

// Pre-order: a resource's own document, then each child's subtree in order.
void collectRegistrationStrings(const Resource* resource, std::vector<RegistrationString>& documents) {
    printDocument(resource, documents);
    for (const Resource* child : resource->children) collectRegistrationStrings(child, documents);
}

void indexById(Resource* resource, std::map<std::string, Resource*>& byId) {
    byId[resource->id] = resource;
    for (Resource* child : resource->children) indexById(child, byId);
}

// The resources whose documents the last batch did not register are queued
// again (those deleted meanwhile are gone from the tree); true when there were any.
bool queueUnregisteredAgain(nmos::Node* node) {
    NmosIS04* is04 = node->is04;
    std::vector<std::string> ids;
    {
        std::lock_guard<std::mutex> lock(is04->mChangedResourcesMutex);
        ids.swap(is04->mNotRegistered);
    }
    if (ids.empty()) return false;
    std::map<std::string, Resource*> byId;
    indexById(node, byId);  // the tree changes only on this thread
    std::lock_guard<std::mutex> lock(is04->mChangedResourcesMutex);
    for (const std::string& id : ids) {
        const auto found = byId.find(id);
        if (found != byId.end()) is04->mChangedResources.insert(found->second);
    }
    return true;
}

// Starts the worker unless is04_stop has been called; the previous worker
// has handed in its completion, so the join is short.
bool startWorker(NmosIS04* is04, RegisterNodeFunction&& function) {
    if (is04->mStopping) {
        VTL_TRACE("stopping: no registration started\n");
        return false;
    }
    if (is04->mRegistrationThread.joinable()) is04->mRegistrationThread.join();
    is04->mRegistrationThread = std::thread(std::move(function));
    return true;
}

// A full registration, unless there is no registry or a worker runs whose
// end nobody is handling (`workerEnded`: the caller handles it); both leave it
// pending. True when a worker started.
bool startFullRegistration(nmos::Node* node, bool workerEnded) {
    VTL_TRACE("start %d\n", nmos::currentThreadId());
    NmosIS04* is04 = node->is04;
    const RdsThread::RdsInfo registry = is04->mRdsThread.currentRds();
    if (registry.empty()) {
        VTL_LOG(0, "RDS not available\n");
        is04->mFullRegistrationPending = true;
        return false;
    }
    if (!workerEnded && is04->mRegistrationInProgress) {
        VTL_LOG(0, "Previous registration is still in progress. Waiting for it to finish\n");
        is04->mFullRegistrationPending = true;
        return false;
    }
    if (is04->mStopping) return false;
    // From here a heartbeat answered 404 before the registry takes the node's
    // POST asks for nothing more.
    is04->mNodePosts.going(registry);
    // The full registration covers every change made so far. The set is
    // emptied before the documents are printed, so that a change made while
    // they are printed is queued again rather than lost.
    {
        std::lock_guard<std::mutex> lock(is04->mChangedResourcesMutex);
        is04->mChangedResources.clear();
        is04->mDeletedDuringBatch.clear();
    }
    RegisterNodeFunction function(node, node->id, false);
    function.mRegistry = registry;
    collectRegistrationStrings(node, function.mRegistrationStrings);
    if (function.mRegistrationStrings.empty() || !startWorker(is04, std::move(function))) {
        is04->mNodePosts.ended(false);
        return false;
    }
    is04->mPartialRegistrationPending = false;
    is04->mFullRegistrationPending = false;
    is04->mRegistrationInProgress = true;
    VTL_TRACE("end\n");
    return true;
}

// A partial registration of the changed resources, on the same terms, and
// only while the registry holds the node.
bool startPartialRegistration(nmos::Node* node, bool workerEnded) {
    VTL_TRACE("start %d\n", nmos::currentThreadId());
    NmosIS04* is04 = node->is04;
    bool nothingChanged;
    {
        std::lock_guard<std::mutex> lock(is04->mChangedResourcesMutex);
        nothingChanged = is04->mChangedResources.empty();
    }
    if (nothingChanged) {
        VTL_INFO("on_partial_register_node: No changed resources.\n");
        return false;
    }
    const RdsThread::RdsInfo registry = is04->mRdsThread.currentRds();
    if (registry.empty()) {
        VTL_LOG(0, "RDS not available\n");
        is04->mPartialRegistrationPending = true;
        return false;
    }
    if (!is04->mRegistered) {
        VTL_LOG(0, "Node not registered. Will wait for heartbeat to return 404 to trigger registration\n");
        is04->mPartialRegistrationPending = true;
        return false;
    }
    if (!workerEnded && is04->mRegistrationInProgress) {
        VTL_LOG(0, "Previous registration is still in progress. Waiting for it to finish\n");
        is04->mPartialRegistrationPending = true;
        return false;
    }
    if (is04->mStopping) return false;
    std::set<Resource*> changed;
    {
        std::lock_guard<std::mutex> lock(is04->mChangedResourcesMutex);
        VTL_LOG(0, "Size of changedResources: %d\n", static_cast<int>(is04->mChangedResources.size()));
        changed.swap(is04->mChangedResources);
        is04->mDeletedDuringBatch.clear();
    }
    // Resources are destroyed only on this thread, after they have left the set.
    RegisterNodeFunction function(node, node->id, true);
    function.mRegistry = registry;
    for (const Resource* resource : changed) printDocument(resource, function.mRegistrationStrings);
    if (function.mRegistrationStrings.empty() || !startWorker(is04, std::move(function))) return false;
    is04->mRegistrationInProgress = true;
    is04->mPartialRegistrationPending = false;  // a pending full registration stays pending
    VTL_TRACE("end\n");
    return true;
}

}  // namespace

void register_node(nmos::Node* node) { startFullRegistration(node, false); }

void partial_register_node(nmos::Node* node) { startPartialRegistration(node, false); }

void on_registration_done(nmos::Node* node) {
    VTL_TRACE("start %d\n", nmos::currentThreadId());
    NmosIS04* is04 = node->is04;
    // What the registry did not take waits for the next partial registration
    // (after a fail-over, for the next registry's accepted heartbeat).
    if (queueUnregisteredAgain(node)) is04->mPartialRegistrationPending = true;
    // "In progress" stays set until the pending work has started or cannot
    // start now: meanwhile an accepted heartbeat leaves that work to this, so
    // that it is not started twice.
    bool started = false;
    if (is04->mFullRegistrationPending)
        started = startFullRegistration(node, true);
    else if (is04->mPartialRegistrationPending)
        started = startPartialRegistration(node, true);
    else
        is04->mRdsThread.registryWorks();
    if (!started) is04->mRegistrationInProgress = false;
}

void is04_resource_registration_updated(nmos::Resource* resource) {
    nmos::Node* node = resource->node;
    if (!node || !node->is04) return;
    NmosIS04* is04 = node->is04;
    {
        std::lock_guard<std::mutex> lock(is04->mChangedResourcesMutex);
        is04->mChangedResources.insert(resource);
    }
    event_add(is04->mPartialRegisterEvent.get(), &kPartialRegistrationDebounce);
}

}  // namespace vantrel
