// The host application of the benches that run a whole node: a simulated
// device on the operating system's own interfaces, no routes of its own.
#pragma once

#include "simulated_system.h"
#include "vantrel/nmos/application.h"

class BenchApplication : public vantrel::nmos::Application {
public:
    vantrel::nmos::System* createSystem() override {
        system = new vantrel_host::SimulatedSystem;  // owned by the node
        system->useOperatingSystemInterfaces(true);
        return system;
    }
    bool addRoutes() override { return true; }

    vantrel_host::SimulatedSystem* system = nullptr;  // the node's, once created
};
