// Placeholder until the IS-04 state is built: no registry, no heartbeats, no peer view.
#include "IS04/is04.h"

#include "node/node.h"

namespace vantrel {

class NmosIS04 {};

bool is04_init(nmos::Node* node) {
    node->is04 = new NmosIS04;
    return true;
}
bool is04_start(nmos::Node*) { return true; }
void is04_stop(nmos::Node*) {}
void is04_wait(nmos::Node*) {}
void is04_destroy(nmos::Node* node) {
    delete node->is04;
    node->is04 = nullptr;
}
void is04_resource_registration_updated(nmos::Resource*) {}
void is04_resource_registration_deleted(nmos::Resource*) {}
bool is04_get_node_service_info(nmos::Node*, const std::string&, nmos::System::NodeServiceInfo&) { return false; }

}  // namespace vantrel
