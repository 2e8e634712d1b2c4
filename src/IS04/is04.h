// IS-04 state of the node: registration with a registry, heartbeats and
// fail-over, the Node API routes and the peer view (interface).
//
// Threads: the registry client runs on a thread and loop of its own, one
// registration worker at a time posts the registration documents, and the
// registration events run on the node thread. The functions below may be
// called from any thread unless they say otherwise.
//
// Life: is04_init (during set-up), is04_start (once, by nmos_node_start),
// is04_stop (from another thread), is04_wait, is04_destroy. Once is04_stop
// has been called no registration worker starts any more. The functions the
// host may call are in vantrel/nmos/is04.h.
#pragma once

#include <string>

#include "vantrel/nmos/is04.h"
#include "vantrel/nmos/system.h"

namespace vantrel {
namespace nmos {
class Node;
class Resource;
}  // namespace nmos

class NmosIS04;

bool is04_init(nmos::Node* node);
bool is04_start(nmos::Node* node);  // false only when a thread cannot be started
void is04_stop(nmos::Node* node);
// Joins the registration worker (after it has finished its whole
// registration), the registry thread and the peer thread.
void is04_wait(nmos::Node* node);
// Returns at once when the node has no IS-04 state; stops and joins whatever
// still runs, then frees everything.
void is04_destroy(nmos::Node* node);
// Installs the Node API routes on the node's HTTP server (IS04/is04_node_api.h).
void is04_add_routes(nmos::Node* node);

// The resource's registration document changed: it is posted to the registry
// by the next partial registration (bursts less than 100 microseconds apart
// give one).
void is04_resource_registration_updated(nmos::Resource* resource);
// DELETEs the resource's registration at the registry, on the caller's thread
// (up to the HTTP client's 5 seconds), and forgets the resource's pending
// update. Resources are destroyed only on the node thread, after this call:
// the node thread prints the documents of the changed resources.
void is04_resource_registration_deleted(nmos::Resource* resource);

// The registry client forgets every candidate and the current registry, then
// waits for discovery to deliver again.
void is04_reset_rds_servers(nmos::Node* node);
// Drops the remaining fail-over candidates; the current registry stays.
void is04_clear_rds_servers(nmos::Node* node);

// Copies the record of the peer node with `key` ("address:port" of its
// service, as System::PeerNodesChanged::nodes is keyed); false, with `info`
// unchanged, when the peer view has none.
bool is04_get_node_service_info(nmos::Node* node, const std::string& key, nmos::System::NodeServiceInfo& info);

}  // namespace vantrel
