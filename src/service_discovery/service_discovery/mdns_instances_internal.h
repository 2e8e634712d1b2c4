// The records a multicast query hears, paired by name into the instances of
// the one service type it asks for. A PTR record names an instance (its
// target); the SRV and TXT records of that name give its port, host and TXT
// values; the A record of the SRV's host gives its address. One message may
// carry several instances, each with its own records, in any order, and
// records of one instance may come in several messages. Names compare
// without regard to ASCII case. Discovery thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "service_discovery/service_discovery/service_discovery.h"

namespace vantrel {

class MdnsInstances {
public:
    // `serviceType` as the request names it (with ".local" or without).
    explicit MdnsInstances(std::string serviceType);

    // A name of an instance of the type: one that holds the type.
    bool isInstanceName(const std::string& name) const;
    // A PTR target; ignored unless it names an instance.
    void addPointer(const std::string& target);
    // The SRV record of instance `owner`, from the responder at `source`
    // (numeric address); ignored unless `owner` names an instance. The first
    // one heard for an instance counts.
    void addService(const std::string& owner, uint16_t port, const std::string& host, const std::string& source);
    // One TXT entry of instance `owner`; ignored unless `owner` names an
    // instance. The first value heard for a key counts.
    void addTxt(const std::string& owner, const std::string& key, const std::string& value);
    // The IPv4 address of `host` (an A record); the first one heard counts.
    void addAddress(const std::string& host, const std::string& address);

    // One record per instance, in the order first heard: the instance name,
    // the SRV's port and the address of its host: its A record, or when no A
    // record of it came, the address of the responder that sent the SRV
    // record. Without an SRV record the port stays -1 (an invalid candidate).
    std::vector<ServiceInfo> candidates() const;

private:
    struct Instance {
        ServiceInfo service;  // name and TXT values so far
        bool hasSrv = false;
        std::string host;    // the SRV's target, in lower case
        std::string source;  // who sent the SRV
    };
    Instance* instance(const std::string& name);

    std::string serviceType;  // in lower case
    std::vector<Instance> instances;
    std::map<std::string, size_t> byName;          // lower-case name -> index in instances
    std::map<std::string, std::string> addresses;  // lower-case host -> address
};

}  // namespace vantrel
