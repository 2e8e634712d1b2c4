// The one place that hands the node's facts down to the modules below it:
// the node's own state read at each call, the process's node (gNode) where
// the lookups are the process's, and the host's TAI clock of gNode for the
// TAI time functions.
#include "node/node_private.h"
#include "uuid_table/uuid_table.h"

namespace vantrel {
namespace nmos {

std::vector<NodeFacts::Interface> NodeFactsAdapter::interfaces() const {
    std::vector<Interface> copies;
    copies.reserve(node.interfaces.size());
    for (const Node::Interface& interface : node.interfaces)
        copies.push_back({interface.name, interface.ip, interface.mac});
    return copies;
}

int32_t NodeFactsAdapter::numControlInterfaces() const { return node.numControlInterfaces; }
std::string NodeFactsAdapter::primaryIp() const { return node.primaryIp(); }
std::string NodeFactsAdapter::redundantIp() const { return node.redundantIp(); }
std::string NodeFactsAdapter::primaryInterface() const { return node.primaryInterface(); }
std::string NodeFactsAdapter::redundantInterface() const { return node.redundantInterface(); }
std::string NodeFactsAdapter::findIpByName(const char* name) const { return node.findIpByName(name); }
int32_t NodeFactsAdapter::port() const { return node.port; }
bool NodeFactsAdapter::secure() const { return node.secure != 0; }
std::string NodeFactsAdapter::hostName() const { return node.hostName(); }
std::string NodeFactsAdapter::hostEndpoint() const { return node.hostEndpoint(); }
std::vector<NodeFacts::Clock> NodeFactsAdapter::clocks() const { return node_internal::clocks(&node); }

const char* NodeFactsAdapter::uuidFor(const char* name) {
    UuidTable* table = node_internal::uuid_table(&node);
    return table ? table->createOrGet(name) : nullptr;
}

System* NodeFactsAdapter::host() const { return node.system; }
event_base* NodeFactsAdapter::eventBase() const { return node.eventBase; }
void NodeFactsAdapter::addResource(Resource* resource) { node.addResource(resource); }

void NodeFactsAdapter::resourceRegistrationUpdated(Resource* resource, bool noTxtUpdate) {
    node.resourceRegistrationUpdated(resource, noTxtUpdate);
}

void NodeFactsAdapter::resourceRegistrationDeleted(Resource* resource) { node.resourceRegistrationDeleted(resource); }

void readNodeTaiClock(timespec& now) {
    if (gNode && gNode->system) gNode->system->getTaiTime(now);
}

}  // namespace nmos
}  // namespace vantrel
