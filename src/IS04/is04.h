// IS-04 state of the node: registration, heartbeats, Node API, peer view (interface).
#pragma once

#include <string>

#include "vantrel/nmos/system.h"

namespace vantrel {
namespace nmos {
class Node;
class Resource;
}  // namespace nmos

class NmosIS04;

bool is04_init(nmos::Node* node);
bool is04_start(nmos::Node* node);
void is04_stop(nmos::Node* node);
void is04_wait(nmos::Node* node);
void is04_destroy(nmos::Node* node);  // returns at once when the node has no IS-04 state
// Installs the Node API routes on the node's HTTP server (IS04/is04_node_api.h).
void is04_add_routes(nmos::Node* node);
void is04_resource_registration_updated(nmos::Resource* resource);
void is04_resource_registration_deleted(nmos::Resource* resource);
bool is04_get_node_service_info(nmos::Node* node, const std::string& serviceAddress,
                                nmos::System::NodeServiceInfo& info);

}  // namespace vantrel
