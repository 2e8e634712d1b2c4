// The IS-04 state object and its life: init, start, stop, wait, destroy; the
// module's tables and the registered state.
#include <event2/event.h>

#include <exception>
#include <utility>

#include "IS04/is04_internal.h"
#include "node/node.h"
#include "service_advertiser/service_advertiser/service_advertiser.h"
#include "service_discovery/service_discovery/service_discovery.h"
#include "util/log.h"
#include "util/thread_check.h"

void IS04EventDeleter::operator()(event* ev) const { event_free(ev); }
void IS04EventBaseDeleter::operator()(event_base* base) const { event_base_free(base); }

namespace vantrel {

const std::map<nmos::Resource::Type, std::string> gResourceTypePlurals{
    {nmos::Resource::Type::Node, "nodes"},     {nmos::Resource::Type::Device, "devices"},
    {nmos::Resource::Type::Sender, "senders"}, {nmos::Resource::Type::Receiver, "receivers"},
    {nmos::Resource::Type::Flow, "flows"},     {nmos::Resource::Type::Source, "sources"},
};

RdsThread::RdsInfo gLastRdsInfo;

std::string registrationApiPath(const std::string& version) { return "x-nmos/registration/" + version; }

void runNodeHandler(void* node, void (*handler)(nmos::Node*), const char* name) noexcept {
    try {
        handler(static_cast<nmos::Node*>(node));
    } catch (const std::exception& error) {
        VTL_ERROR("%s: %s\n", name, error.what());
    } catch (...) {
        VTL_ERROR("%s: unknown error\n", name);
    }
}

namespace {

void onRegisterNodeEvent(evutil_socket_t, short, void* node) {
    VTL_ASSERT_NODE_THREAD();
    runNodeHandler(node, register_node, "register_node");
}

void onPartialRegisterEvent(evutil_socket_t, short, void* node) {
    VTL_ASSERT_NODE_THREAD();
    runNodeHandler(node, partial_register_node, "partial_register_node");
}

void onRegistrationDoneEvent(evutil_socket_t, short, void* node) {
    VTL_ASSERT_NODE_THREAD();
    runNodeHandler(node, on_registration_done, "on_registration_done");
}

// No worker starts from here on; both loops exit once their current handler
// is done. A running registration worker goes on to its end.
void stopThreads(NmosIS04* is04) {
    is04->mStopping = true;
    event_base_loopexit(is04->mRdsThread.mEventBase.get(), nullptr);
    event_base_loopexit(is04->mP2pThread.mEventBase.get(), nullptr);
}

void joinThreads(NmosIS04* is04) {
    for (std::thread* thread : {&is04->mRegistrationThread, &is04->mRdsThread.mThread, &is04->mP2pThread.mThread})
        if (thread->joinable()) thread->join();
}

bool anyJoinable(NmosIS04* is04) {
    return is04->mRegistrationThread.joinable() || is04->mRdsThread.mThread.joinable() ||
           is04->mP2pThread.mThread.joinable();
}

}  // namespace

NmosIS04::NmosIS04(nmos::Node* node)
    : mRegisterNodeEvent(event_new(node->eventBase, -1, 0, onRegisterNodeEvent, node)),
      mPartialRegisterEvent(event_new(node->eventBase, -1, 0, onPartialRegisterEvent, node)),
      mRegistrationDoneEvent(event_new(node->eventBase, -1, 0, onRegistrationDoneEvent, node)),
      mRdsThread(node),
      mP2pThread(node),
      mNode(node) {}

void NmosIS04::setRegistered(bool registered) {
    // Changes come from the registry thread and the worker: under the mutex the
    // advertiser is told them in the order they were made.
    std::lock_guard<std::mutex> lock(mRegisteredMutex);
    if (mRegistered.exchange(registered) != registered)
        service_advertiser_set_registered(mNode->serviceAdvertiser, registered);
}

bool is04_init(nmos::Node* node) {
    node->is04 = new NmosIS04(node);
    return true;
}

bool is04_start(nmos::Node* node) {
    NmosIS04* is04 = node->is04;
    is04->mRdsThread.mNodeId = node->id;
    // The static registry entry is copied here, on the node thread, which alone
    // changes the configuration.
    const cJSON* reg = nmos::vtl_json_get(node->fullConfig(), {"dns-sd", "reg"});
    nmos::JsonTree staticEntry(reg ? cJSON_Duplicate(reg, true) : nullptr);
    try {
        is04->mRdsThread.mThread = std::thread(rds_thread, node, std::move(staticEntry));
        is04->mP2pThread.mThread = std::thread(peer_to_peer_thread, node);
    } catch (const std::exception& error) {
        VTL_ERROR("is04_start: cannot start a thread: %s\n", error.what());
        return false;
    }
    return true;
}

void is04_stop(nmos::Node* node) {
    VTL_TRACE("start\n");
    if (node->is04) stopThreads(node->is04);
    VTL_TRACE("end\n");
}

void is04_wait(nmos::Node* node) {
    VTL_TRACE("start\n");
    if (node->is04) joinThreads(node->is04);
    VTL_TRACE("end\n");
}

void is04_destroy(nmos::Node* node) {
    VTL_TRACE("start\n");
    NmosIS04* is04 = node->is04;
    if (!is04) {
        VTL_TRACE("end\n");
        return;
    }
    if (anyJoinable(is04)) {
        // Reached when the node was stopped before its loop ran, so stop and
        // wait skipped IS-04 and discovery: both are stopped here, discovery
        // too because its registry monitor calls into this state.
        stopThreads(is04);
        service_discovery_stop(node->serviceDiscovery);
        service_discovery_wait(node->serviceDiscovery);
        joinThreads(is04);
    }
    delete is04;
    node->is04 = nullptr;
    VTL_TRACE("end\n");
}

bool is04_is_registered(nmos::Node* node) { return node->is04 && node->is04->mRegistered; }

}  // namespace vantrel
