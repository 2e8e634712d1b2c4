// The host program's side of the node: implemented by the host, declared here.
// The host owns its Application; the library never destroys it.
#pragma once

namespace vantrel {
namespace nmos {

class Node;
class System;

class Application {
public:
    virtual ~Application() = default;

    // Called once by nmos_node_create. The node owns the returned object and
    // deletes it in nmos_node_destroy.
    virtual System* createSystem() = 0;

    // Called by nmos_node_start before the IS-04 and IS-05 routes are added, so
    // a route added here wins over theirs. False fails the start.
    virtual bool addRoutes() = 0;

    Node* node = nullptr;  // set by nmos_node_create
};

}  // namespace nmos
}  // namespace vantrel
