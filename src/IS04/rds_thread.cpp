// The registry client: the monitored Registration API service type, the
// candidates in discovery order, the current registry and its heartbeat, and
// fail-over to the next candidate (and, with none left, back to discovery).
//
// The loop runs on_heartbeat, on_rds_discovered and on_clear_rds_state; the
// discovery thread hands deliveries over through mDiscoveredServices and a
// zero time-out; the registration worker may fail over too.
#include <event2/event.h>

#include <exception>
#include <utility>

#include "IS04/is04_internal.h"
#include "IS04/is04_versions.h"
#include "http_client/http_client.h"
#include "node/node.h"
#include "util/log.h"
#include "util/thread_id.h"

using vantrel::kRegistryServiceType;
using vantrel::NmosIS04;
using vantrel::runNodeHandler;
using vantrel::nmos::Node;

namespace {

constexpr const char* kLegacyRegistryServiceType = "_nmos-registration._tcp";

const timeval kAtOnce{0, 0};

void on_heartbeat(Node* node);
void on_rds_discovered(Node* node);
void on_clear_rds_state(Node* node);

void onHeartbeatEvent(evutil_socket_t, short, void* node) { runNodeHandler(node, on_heartbeat, "on_heartbeat"); }

void onRdsDiscoveredEvent(evutil_socket_t, short, void* node) {
    runNodeHandler(node, on_rds_discovered, "on_rds_discovered");
}

void onClearRdsEvent(evutil_socket_t, short, void* node) {
    runNodeHandler(node, on_clear_rds_state, "on_clear_rds_state");
}

// The host hears the registration state after every heartbeat attempt.
void tellHost(Node* node, bool registered) {
    if (node->registrationStatusCallback)
        node->registrationStatusCallback(registered, node->registrationStatusUserData);
}

void on_heartbeat(Node* node) {
    VTL_TRACE("start %d\n", vantrel::nmos::currentThreadId());
    NmosIS04* is04 = node->is04;
    RdsThread& rds = is04->mRdsThread;
    if (is04->mStopping) {
        VTL_TRACE("end\n");
        return;
    }
    RdsThread::RdsInfo registry;
    std::string nodeId;
    int interval;
    {
        std::lock_guard<std::mutex> lock(rds.mMutex);
        registry = rds.mCurrentRds;
        nodeId = rds.mNodeId;
        interval = rds.mHeartbeatInterval;
    }
    if (registry.empty()) {
        VTL_INFO("Rds address empty on_heartbeat. Waiting for RDS rediscovery.\n");
        return;
    }
    HttpClient* client = node->httpClient();
    const std::string url = http_client_make_url(
        client, registry.url, vantrel::registrationApiPath(registry.apiVersion) + "/health/nodes/" + nodeId);
    long status = 0;
    const unsigned nodePostsBefore = is04->mNodePosts.mark();
    const bool accepted = http_client_post(client, url.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, &status);
    if (!rds.isCurrent(registry)) {
        // The registration worker failed over while this heartbeat was out:
        // the answer is about a registry no longer in use, and the heartbeat
        // of the one that took its place is already due.
        VTL_TRACE("answer of a registry no longer current: ignored\n");
        tellHost(node, is04->mRegistered);
        VTL_TRACE("end\n");
        return;
    }
    const timeval next{interval, 0};
    if (accepted && status / 100 == 2) {
        // The registry holds the node: only what is pending is registered,
        // by the end of the registration in progress when there is one.
        is04->setRegistered(true);
        if (!is04->mRegistrationInProgress) {
            if (is04->mFullRegistrationPending)
                event_active(is04->mRegisterNodeEvent.get(), 0, 0);
            else if (is04->mPartialRegistrationPending)
                event_active(is04->mPartialRegisterEvent.get(), 0, 0);
            else
                rds.registryWorks();
        }
        tellHost(node, true);
        event_add(rds.mHeartbeatEvent.get(), &next);
    } else if (status == 404) {
        if (is04->mNodePosts.notFoundIsOutdated(registry, nodePostsBefore)) {
            VTL_INFO("Rds returned a 404 before it took the node's registration under way\n");
        } else {
            VTL_INFO("Rds returned a 404. Registering node with RDS\n");
            // Marked pending before "in progress" is read: the end of a
            // registration in progress starts it.
            is04->mFullRegistrationPending = true;
            if (!is04->mRegistrationInProgress) event_active(is04->mRegisterNodeEvent.get(), 0, 0);
        }
        event_add(rds.mHeartbeatEvent.get(), &next);
        tellHost(node, false);
    } else {
        // No answer, an error, or a redirect (never followed): the registry failed.
        if (accepted) VTL_ERROR("Unexpected heartbeat response code: %d\n", static_cast<int>(status));
        if (status == 500 && url.find("5106") != std::string::npos) vantrel::is04_clear_rds_servers(node);
        rds.sendHeartbeatToNextRds(&registry);
        tellHost(node, false);
    }
    VTL_TRACE("end\n");
}

void on_rds_discovered(Node* node) {
    RdsThread& rds = node->is04->mRdsThread;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(rds.mMutex);
        std::vector<vantrel::ServiceInfo> taken;
        taken.swap(rds.mDiscoveredServices);
        rds.mRdsList.clear();
        found = !taken.empty();
        for (const vantrel::ServiceInfo& service : taken)
            if (service.apiProto != "invalid")
                rds.mRdsList.push_back(RdsThread::RdsInfo{service.urlHost(), service.apiVersion, service.apiProto});
    }
    if (!found) {
        // The current registry and its heartbeat stay as they are.
        VTL_ERROR("No RDS services found\n");
        return;
    }
    VTL_INFO("RDS discovered\n");
    rds.sendHeartbeatToNextRds();  // a delivery always starts again with its first candidate
}

void on_clear_rds_state(Node* node) {
    VTL_TRACE("begin\n");
    RdsThread& rds = node->is04->mRdsThread;
    {
        std::lock_guard<std::mutex> lock(rds.mMutex);
        rds.mRdsList.clear();
        rds.mCurrentRds = RdsThread::RdsInfo();
    }
    VTL_TRACE("end\n");
}

}  // namespace

RdsThread::RdsThread(Node* node)
    : mEventBase(event_base_new()),
      mHeartbeatEvent(event_new(mEventBase.get(), -1, 0, onHeartbeatEvent, node)),
      mNode(node),
      mRdsDiscoveredEvent(event_new(mEventBase.get(), -1, 0, onRdsDiscoveredEvent, node)) {}

RdsThread::RdsInfo RdsThread::currentRds() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCurrentRds;
}

bool RdsThread::isCurrent(const RdsInfo& registry) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCurrentRds.sameRegistry(registry);
}

void RdsThread::sendHeartbeatToNextRds(const RdsInfo* failed) {
    RdsInfo next;
    bool browseAtOnce = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The registry thread and the worker may both see one registry fail:
        // the second must not pass over the registry the first has chosen.
        if (failed && !mCurrentRds.sameRegistry(*failed)) return;
        mCurrentRds = RdsInfo();
        if (!mRdsList.empty()) {
            mCurrentRds = mRdsList.front();
            mRdsList.pop_front();
            next = mCurrentRds;
        } else {
            // Once per working spell: a registry that came up since the last
            // browse is found now, not after the back-off.
            browseAtOnce = mRegistryWorked;
            mRegistryWorked = false;
        }
    }
    NmosIS04* is04 = mNode->is04;
    // Cleared before the next heartbeat is armed, so an accepted one always
    // wins over this. The heartbeat's answer decides whether the next registry
    // needs a full registration.
    is04->setRegistered(false);
    is04->mFullRegistrationPending = false;
    if (next.empty()) {
        if (browseAtOnce) {
            VTL_INFO("No other registry known: browsing again\n");
            vantrel::service_discovery_monitor_service_force_update(mNode->serviceDiscovery, kRegistryServiceType);
        } else {
            // Discovery queries again with back-off; the next delivery picks a registry.
            vantrel::service_discovery_monitor_service_set_valid(mNode->serviceDiscovery, kRegistryServiceType, false);
        }
        return;
    }
    VTL_INFO("Registration service address updated to: %s %s\n", next.url.c_str(), next.apiVersion.c_str());
    event_add(mHeartbeatEvent.get(), &kAtOnce);
}

void RdsThread::registryWorks() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mRegistryWorked) return;
        mRegistryWorked = true;
    }
    vantrel::service_discovery_monitor_service_set_valid(mNode->serviceDiscovery, kRegistryServiceType, true);
}

void RdsThread::clearRdsState() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mClearRdsEvent) mClearRdsEvent.reset(event_new(mEventBase.get(), -1, 0, onClearRdsEvent, mNode));
    event_add(mClearRdsEvent.get(), &kAtOnce);
}

namespace vantrel {

void rds_thread(nmos::Node* node, nmos::JsonTree staticEntry) {
    VTL_TRACE("start %d\n", nmos::currentThreadId());
    RdsThread& rds = node->is04->mRdsThread;
    try {
        service_discovery_monitor_service(
            node->serviceDiscovery, kRegistryServiceType, gIS04SupportedVersions, {kLegacyRegistryServiceType},
            staticEntry.get(),
            [node](const std::vector<ServiceInfo>& services) { on_registry_services_discovered(node, services); },
            false);
    } catch (const std::exception& error) {
        VTL_ERROR("rds_thread: %s\n", error.what());
    }
    staticEntry.reset();  // the monitor keeps a copy of its own
    event_base_loop(rds.mEventBase.get(), EVLOOP_NO_EXIT_ON_EMPTY);
    VTL_TRACE("end\n");
}

void on_registry_services_discovered(nmos::Node* node, const std::vector<ServiceInfo>& services) {
    RdsThread& rds = node->is04->mRdsThread;
    {
        std::lock_guard<std::mutex> lock(rds.mMutex);
        for (const ServiceInfo& service : services) {
            bool known = false;
            for (const ServiceInfo& held : rds.mDiscoveredServices) known = known || held == service;
            // One candidate per registry: the version delivered first, the highest.
            if (!known) rds.mDiscoveredServices.push_back(service);
        }
    }
    event_add(rds.mRdsDiscoveredEvent.get(), &kAtOnce);
}

void is04_update_heartbeat_interval(nmos::Node* node, int seconds) {
    if (!node->is04) return;
    RdsThread& rds = node->is04->mRdsThread;
    std::lock_guard<std::mutex> lock(rds.mMutex);
    rds.mHeartbeatInterval = seconds;
}

void is04_reset_rds_servers(nmos::Node* node) {
    if (node->is04) node->is04->mRdsThread.clearRdsState();
}

void is04_clear_rds_servers(nmos::Node* node) {
    if (!node->is04) return;
    RdsThread& rds = node->is04->mRdsThread;
    std::lock_guard<std::mutex> lock(rds.mMutex);
    rds.mRdsList.clear();
}

}  // namespace vantrel
