// The registration tests' registry (test_registry.py) as a child process on a
// loopback address of the test's private network, with its fault table and
// its log of every request the node made.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dns_servers.h"

namespace is04_test {

// One request as the registry logged it, after answering it.
struct RegistryRequest {
    double time = 0;     // seconds since the epoch, when it arrived
    std::string method;  // "POST", "DELETE"
    std::string path;
    std::string type;                            // the posted document's "type" ("" for other requests)
    std::string id;                              // the posted document's "data" "id"
    std::string version;                         // the posted document's "data" "version"
    std::string status;                          // the status answered, or "dropped"
    bool fault = false;                          // a fault rule answered it
    std::string invalid;                         // why the body failed the schema ("" when it did not)
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    bool isHeartbeat() const { return path.find("/health/nodes/") != std::string::npos; }
    bool isResourcePost() const {
        return method == "POST" && path.size() > 9 && path.substr(path.size() - 9) == "/resource";
    }
    bool isDelete() const { return method == "DELETE"; }
};

class TestRegistry {
public:
    // A registry that goes while the test has failed writes its log to
    // standard error first.
    ~TestRegistry();
    // Makes this registry one of a cluster with the registry at `hostPort`
    // ("address:port"): every change it makes is sent there too. Before start.
    void mirrorTo(const std::string& hostPort) { mirrors.push_back(hostPort); }
    // Serves `versions` (comma-separated) on address:port; false when it does not come up.
    bool start(const std::string& address, int port, const std::string& versions = "v1.2,v1.3", bool validate = true);
    void stop();  // the registry is gone: connections are refused
    // "address:port"
    std::string hostPort() const { return address + ":" + std::to_string(port); }
    // The registry's path prefix for `version`: "/x-nmos/registration/" + version.
    static std::string prefix(const std::string& version = "v1.3") { return "/x-nmos/registration/" + version; }

    // Replaces the fault table (a JSON list of rules, see test_registry.py).
    void setFaults(const std::string& rules);
    // Forgets every resource, as an expiry would.
    void forget();
    // What the registry holds now: resource id to "version".
    std::map<std::string, std::string> held();

    // Every request logged so far, in the order the registry answered them,
    // which is the order it took their changes in: a log read later begins
    // with the requests of a log read earlier. (A request that came in while
    // another was still being answered may have arrived before it.)
    std::vector<RegistryRequest> requests() const;
    // Waits (bounded) until `done` holds for the log; false after `timeout`.
    bool waitFor(const std::function<bool(const std::vector<RegistryRequest>&)>& done,
                 std::chrono::milliseconds timeout) const;

private:
    void control(const std::string& method, const std::string& path, const std::string& body);

    discovery_test::ChildProcess process;
    std::string address;
    int port = 0;
    std::string logPath;
    std::vector<std::string> mirrors;
};

// A POST of the node's own registration document.
inline bool isNodePost(const RegistryRequest& request) { return request.isResourcePost() && request.type == "node"; }

// How many of `requests` satisfy `which`.
size_t count(const std::vector<RegistryRequest>& requests, const std::function<bool(const RegistryRequest&)>& which);

}  // namespace is04_test
