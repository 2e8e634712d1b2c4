// Monitored service types: a query at once, delivery of the accepted services,
// and further queries with back-off while nothing usable is found (and after
// every delivery when the caller asks for periodic queries).
//
// A monitor is made on any thread and freed only on the loop: one that is
// replaced is handed to the loop to be freed after the work queued before it,
// so the loop may go on using a monitor it looked up under the mutex.
//
// A monitor with a static entry delivers that entry in place of whatever a
// browse would find, so it does not browse: each query of it delivers the
// entry at once, on the loop.
#include <algorithm>
#include <exception>
#include <memory>

#include "service_discovery/service_discovery/candidate_order_internal.h"
#include "service_discovery/service_discovery/service_discovery_internal.h"
#include "util/log.h"
#include "util/thread_check.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {

namespace {

constexpr const char* kNodeServiceType = "_nmos-node._tcp";

std::string serviceKey(const ServiceInfo& service) { return service.address + std::to_string(service.port); }

// The static registry entry as the one service to deliver; none when its port is not positive.
bool staticService(const cJSON* entry, ServiceInfo& service) {
    if (!entry) return false;
    const int port = nmos::vtl_json_get_int(entry, "port", -1);
    if (port <= 0) return false;
    service = ServiceInfo();
    service.address = nmos::vtl_json_get_str(entry, "ip", "");
    service.name = nmos::vtl_json_get_str(entry, "host", "");
    service.port = port;
    service.apiVersion = nmos::vtl_json_get_str(entry, "version", "");
    service.secure = nmos::vtl_json_get_bool(entry, "secure", false);
    return true;
}

bool hasStaticService(const ServiceDiscovery::MonitoringServiceState& state) {
    ServiceInfo unused;
    return staticService(state.staticEntry, unused);
}

bool sameNodeVersions(const ServiceInfo& a, const ServiceInfo& b) {
    return a.ver_slf == b.ver_slf && a.ver_src == b.ver_src && a.ver_flw == b.ver_flw && a.ver_dvc == b.ver_dvc &&
           a.ver_snd == b.ver_snd && a.ver_rcv == b.ver_rcv && a.name == b.name;
}

}  // namespace

ServiceDiscovery::MonitoringServiceState::MonitoringServiceState(ServiceDiscovery* owner, const std::string& type)
    : owner(owner), type(type), retryTimer(owner->loop, [owner, type] {
          service_discovery_monitor_service_force_update(owner, type);  // onRetryTimer
      }) {}

ServiceDiscovery::MonitoringServiceState::~MonitoringServiceState() { cJSON_Delete(staticEntry); }

int64_t ServiceDiscovery::MonitoringServiceState::backOffLocked() {
    if (maxRetryInterval > 0)
        retryInterval = static_cast<int>(std::min<int64_t>(int64_t(retryInterval) * 2, maxRetryInterval));
    const int64_t delay = int64_t(retryInterval) * 1000;
    if (owner->onLoop()) return delay;
    // Queued under the mutex: a replacement of this monitor hands it to the
    // loop only after this work.
    LoopTimer* timer = &retryTimer;
    owner->loop.handoff.post([timer, delay] { timer->armIn(delay); });
    return -1;
}

void ServiceDiscovery::MonitoringServiceState::retry() {
    int64_t delay;
    {
        std::lock_guard<std::mutex> lock(owner->mutex);
        delay = backOffLocked();
    }
    if (delay >= 0) retryTimer.armIn(delay);  // on the loop, where this monitor cannot be freed meanwhile
}

void service_discovery_monitor_service(ServiceDiscovery* discovery, const std::string& type, int flags,
                                       const std::set<std::string>& acceptedVersions,
                                       const std::vector<std::string>& alternativeTypes, const cJSON* staticEntry,
                                       MonitorCallback callback, int maxRetryInterval, bool periodic) {
    VTL_TRACE("start\n");
    if (!discovery) return;
    auto state = std::make_unique<ServiceDiscovery::MonitoringServiceState>(discovery, type);
    state->flags = flags;
    state->acceptedVersions = acceptedVersions;
    state->alternativeTypes = alternativeTypes;
    state->staticEntry = staticEntry ? cJSON_Duplicate(staticEntry, true) : nullptr;
    state->callback = std::move(callback);
    state->maxRetryInterval = maxRetryInterval;
    state->periodic = periodic;
    {
        std::lock_guard<std::mutex> lock(discovery->mutex);
        std::unique_ptr<ServiceDiscovery::MonitoringServiceState>& slot = discovery->monitoredServices[type];
        if (slot) {
            VTL_INFO("service %s already exists\n", type.c_str());
            // Its retry time-out belongs to the loop: freed there, after the
            // work already queued for it.
            std::shared_ptr<ServiceDiscovery::MonitoringServiceState> replaced(slot.release());
            discovery->loop.handoff.post([replaced]() mutable { replaced.reset(); });
        }
        slot = std::move(state);
    }
    service_discovery_monitor_service_force_update(discovery, type);
    VTL_TRACE("end\n");
}

void service_discovery_monitor_service(ServiceDiscovery* discovery, const std::string& type,
                                       const std::set<std::string>& acceptedVersions,
                                       const std::vector<std::string>& alternativeTypes, const cJSON* staticEntry,
                                       MonitorCallback callback, bool periodic) {
    if (!discovery) return;
    int flags;
    int maxRetryInterval;
    {
        std::lock_guard<std::mutex> lock(discovery->mutex);
        flags = discovery->defaultFlags;
        maxRetryInterval = discovery->maxRetryInterval;
    }
    service_discovery_monitor_service(discovery, type, flags, acceptedVersions, alternativeTypes, staticEntry,
                                      std::move(callback), maxRetryInterval, periodic);
}

void service_discovery_monitor_service_force_update(ServiceDiscovery* discovery, const std::string& type) {
    VTL_TRACE("start\n");
    if (!discovery) return;
    ServiceDiscovery::MonitoringServiceState* deliverNow = nullptr;
    bool browse = false;
    {
        std::lock_guard<std::mutex> lock(discovery->mutex);
        auto found = discovery->monitoredServices.find(type);
        if (found == discovery->monitoredServices.end()) {
            VTL_TRACE("service %s is not monitored\n", type.c_str());
            return;
        }
        ServiceDiscovery::MonitoringServiceState& state = *found->second;
        if (hasStaticService(state)) {
            // On the loop the entry is delivered now; from another thread the
            // retry time-out brings it there at once (queued under the mutex,
            // so a replacement of this monitor is freed only after it).
            if (discovery->onLoop())
                deliverNow = &state;
            else
                discovery->queueEvent(state.retryTimer);
        } else {
            ServiceDiscoveryDnsRequest request;
            request.serviceType = state.type;
            request.flags = state.flags;
            request.callback = [discovery, type](const ServiceDiscoveryDnsResult& result) {
                onMonitorResult(discovery, type, result);
            };
            // Stored in the same critical section that queues the request, so the
            // result can never come before its id.
            state.requestId = queueRequestLocked(discovery, request, state.alternativeTypes);
            browse = true;
        }
    }
    // Only the loop frees a monitor, so the one found stays while this runs there.
    if (deliverNow) deliverServices(discovery, *deliverNow, ServiceDiscoveryDnsResult());
    if (browse) discovery->queueEvent(discovery->newRequestsEvent);
    VTL_TRACE("end\n");
}

void service_discovery_monitor_service_force_update_all_services(ServiceDiscovery* discovery) {
    VTL_TRACE("start\n");
    if (!discovery) return;
    std::vector<std::string> types;
    {
        std::lock_guard<std::mutex> lock(discovery->mutex);
        for (const auto& monitored : discovery->monitoredServices) types.push_back(monitored.first);
    }
    for (const std::string& type : types) service_discovery_monitor_service_force_update(discovery, type);
    VTL_TRACE("end\n");
}

void service_discovery_monitor_service_set_valid(ServiceDiscovery* discovery, const std::string& type, bool valid) {
    VTL_TRACE("start\n");
    if (!discovery) return;
    ServiceDiscovery::MonitoringServiceState* state = nullptr;
    int64_t delay = -1;
    {
        std::lock_guard<std::mutex> lock(discovery->mutex);
        auto found = discovery->monitoredServices.find(type);
        if (found == discovery->monitoredServices.end()) {
            VTL_TRACE("service %s is not monitored\n", type.c_str());
            return;
        }
        state = found->second.get();
        if (valid) {
            VTL_TRACE("Resetting retry interrval for %s\n", type.c_str());
            state->retryInterval = 1;
        } else {
            delay = state->backOffLocked();
        }
    }
    if (delay >= 0) state->retryTimer.armIn(delay);
    VTL_TRACE("end\n");
}

void onMonitorResult(ServiceDiscovery* discovery, const std::string& type, const ServiceDiscoveryDnsResult& result) {
    ServiceDiscovery::MonitoringServiceState* state = nullptr;
    {
        std::lock_guard<std::mutex> lock(discovery->mutex);
        auto found = discovery->monitoredServices.find(type);
        const int pendingId = found == discovery->monitoredServices.end() ? -1 : found->second->requestId;
        if (pendingId != result.requestId || pendingId < 0) {
            // A newer request's result will come (or the monitor is gone).
            VTL_TRACE("Pending request id %d does not match request id %d\n", pendingId, result.requestId);
            return;
        }
        state = found->second.get();
    }
    // From here `state` is used without the mutex: only the loop frees it, and
    // only its retry interval and request id are shared.
    deliverServices(discovery, *state, result);
}

void deliverServices(ServiceDiscovery* discovery, ServiceDiscovery::MonitoringServiceState& state,
                     const ServiceDiscoveryDnsResult& result) {
    VTL_ASSERT_THREAD(discovery->onLoop(), "the discovery thread");
    const std::string& type = state.type;
    std::map<std::string, ServiceInfo> found;
    ServiceInfo fixed;
    if (staticService(state.staticEntry, fixed)) {
        found[serviceKey(fixed)] = fixed;
    } else {
        for (const ServiceInfo& service : result.services) {
            if (!state.acceptedVersions.empty() && !state.acceptedVersions.count(service.apiVersion)) continue;
            ServiceInfo accepted = service;
            accepted.changed = true;
            found[serviceKey(accepted)] = accepted;  // a later one of the same key wins
        }
    }
    if (found.empty()) {
        state.retry();
        return;
    }
    VTL_INFO("%s service discovered\n", type.c_str());

    const bool nodeService = type == kNodeServiceType;
    if (nodeService) {
        for (auto& entry : found) {
            auto known = state.knownServices.find(entry.first);
            if (known != state.knownServices.end() && sameNodeVersions(known->second, entry.second)) {
                VTL_INFO("This service does not need to be updated...\n");
                entry.second.changed = false;
            }
        }
    }
    std::vector<ServiceInfo> services;
    for (const auto& entry : found) services.push_back(entry.second);
    std::sort(services.begin(), services.end(), candidateBefore);
    if (nodeService) state.knownServices = found;

    try {
        if (state.callback) state.callback(services);
    } catch (const std::exception& error) {
        VTL_ERROR("monitor callback failed: %s\n", error.what());
    } catch (...) {
        VTL_ERROR("monitor callback failed\n");
    }
    // A replacement made by the callback is freed only after this handler.
    if (state.periodic || ((discovery->config.flags & SERVICE_DISCOVERY_ENABLE_MULTICAST) && result.fromListener))
        state.retry();
}

void freeMonitors(ServiceDiscovery* discovery) {
    std::map<std::string, std::unique_ptr<ServiceDiscovery::MonitoringServiceState>> monitors;
    {
        std::lock_guard<std::mutex> lock(discovery->mutex);
        monitors.swap(discovery->monitoredServices);
    }
}

}  // namespace vantrel
