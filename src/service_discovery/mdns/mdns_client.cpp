// The multicast query. The node has no multicast DNS querier yet: every
// multicast query ends at once without services, so a request moves on to its
// next query or is answered empty (and a monitor retries).
#include "service_discovery/mdns/mdns_client_internal.h"

#include "util/log.h"

// Runs one multicast service query as a small state machine on the owner's poll loop. The discover
// calls open a socket and send the meta-query, at once or after a delay; from then on two events
// drive the work. Readable data goes through onSocketReadable to mdnsCallback, which fills results
// and matchingTypes, while each expiry of windowTimer makes onQueryWindowEnd choose the next step
// from phase and matchingTypes. Every path that ends after a successful start goes through done(),
// which stops reading and arms doneEvent. A start that fails is reported only by the false return.
int numServicesDiscovered = 0;

namespace vantrel {

MdnsClient::MdnsClient(ServiceDiscovery* owner, const ServiceDiscoveryDnsRequest& request)
    : DnsClient(owner, request) {}

MdnsClient::~MdnsClient() = default;

bool MdnsClient::discover() {
    __atomic_store_n(&numServicesDiscovered, 0, __ATOMIC_RELAXED);
    VTL_TRACE("no multicast querier for %s\n", request.serviceType.c_str());
    return false;
}

bool MdnsClient::discoverRedundant() { return discover(); }

}  // namespace vantrel
