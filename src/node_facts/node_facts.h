// What the modules below the node know of it, and what they tell it.
//
// The resources, discovery and the advertiser do not see the node itself: the
// node hands them this interface (its one implementation lives in node/) and
// they read their facts through it when they need them, so a fact is always
// the node's current one. A resource reaches it through Resource::facts, which
// a child takes from its parent; discovery and the advertiser are given it
// when they are made.
//
// Threads: the facts are set during the node's set-up, before its threads
// run, and may be read from any thread after that. No call takes a lock of
// the library or calls the host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct event_base;

namespace vantrel {
namespace nmos {

class Resource;
class System;

class NodeFacts {
public:
    // One control interface of the node.
    struct Interface {
        std::string name;
        std::string ip;  // empty when the interface has no address
        std::string mac;
    };
    // One clock of the node's registration.
    struct Clock {
        std::string name;
        bool ptp = false;
    };

    // The control interfaces, primary first.
    virtual std::vector<Interface> interfaces() const = 0;
    // The number of control interfaces the host says the device has.
    virtual int32_t numControlInterfaces() const = 0;
    // Address or name of the first (primary) or second (redundant) interface
    // of the process's node; "" when it has none.
    virtual std::string primaryIp() const = 0;
    virtual std::string redundantIp() const = 0;
    virtual std::string primaryInterface() const = 0;
    virtual std::string redundantInterface() const = 0;
    // The address of the process's node's first interface named exactly
    // `name`; "" for a null name or no such interface.
    virtual std::string findIpByName(const char* name) const = 0;
    // The HTTP port of the node's APIs, whether they run over TLS, the host
    // name and the host the node's URLs name.
    virtual int32_t port() const = 0;
    virtual bool secure() const = 0;
    virtual std::string hostName() const = 0;
    virtual std::string hostEndpoint() const = 0;
    virtual std::vector<Clock> clocks() const = 0;
    // The UUID the node's table holds (or makes) for configuration name
    // `name`; null when there is no table yet or it refuses one. Valid as long
    // as the table.
    virtual const char* uuidFor(const char* name) = 0;
    // The host's system (not owned; null before the node has one) and the
    // node's event loop, where timers of the node thread are armed.
    virtual System* host() const = 0;
    virtual event_base* eventBase() const = 0;

    // What a resource tells its node: it was made (the node files it in its
    // lists; the node itself is in none), its registration was re-versioned
    // (noTxtUpdate: without bumping the advertised counter of its kind), or
    // deleted. From the thread that made the change.
    virtual void addResource(Resource* resource) = 0;
    virtual void resourceRegistrationUpdated(Resource* resource, bool noTxtUpdate) = 0;
    virtual void resourceRegistrationDeleted(Resource* resource) = 0;

protected:
    ~NodeFacts() = default;  // not deleted through this interface
};

}  // namespace nmos
}  // namespace vantrel
