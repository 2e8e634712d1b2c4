// A query's start and its end: the gathered services become ordered candidates
// for the request's callback, and the query is deleted.
#include <memory>

#include "service_discovery/service_discovery/candidate_order_internal.h"
#include "service_discovery/service_discovery/dns_client_internal.h"
#include "util/log.h"

namespace vantrel {

DnsClient::DnsClient(ServiceDiscovery* owner, const ServiceDiscoveryDnsRequest& request)
    : owner(owner),
      request(request),
      startEvent(owner->loop, [this] { onStartEvent(); }),
      doneEvent(owner->loop, [this] { onDoneEvent(); }) {
    owner->clients.insert(this);
    startEvent.armIn(0);
}

DnsClient::~DnsClient() { owner->clients.erase(this); }

void DnsClient::onStartEvent() {
    if (!discover()) doneEvent.armIn(0);
}

void DnsClient::onDoneEvent() {
    // Requests queued while this query ran are taken next.
    owner->newRequestsEvent.armIn(0);

    std::vector<ServiceInfo> candidates = expandCandidates(std::move(results));
    results.clear();
    VTL_TRACE("doneEvent: found %d candidates\n", static_cast<int>(candidates.size()));
    orderCandidates(candidates);

    ServiceDiscoveryDnsResult result;
    result.services = std::move(candidates);
    result.requestId = -1;  // the request's own id is put in by its UserClient
    result.fromListener = (owner->config.flags & SERVICE_DISCOVERY_ENABLE_MULTICAST) && !result.services.empty() &&
                          heardInListeningWindow();
    VTL_TRACE("doneEvent: request %d done\n", result.requestId);

    // The query ends here. Freeing its own running time-out is safe: the simple
    // poll defers that until the handler has returned.
    std::unique_ptr<DnsClient> self(this);
    if (request.callback) request.callback(result);
}

}  // namespace vantrel
