// A peer node for the peer view tests: peer_node.py as a child process,
// serving canned Node API and Connection API documents built from a short
// description (see the script) on one address, plain or over TLS, in the
// test's network namespace or in that of another process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "dns_servers.h"

namespace is04_test {

struct PeerNodeOptions {
    int port = 0;          // 0: a free one
    std::string certFile;  // with a key: https
    std::string keyFile;
    pid_t networkOf = -1;  // run in the network namespace of this process
};

class PeerNode {
public:
    // Serves `description` (JSON text) on `address`; false when it does not come up.
    bool start(const std::string& address, const std::string& description, const PeerNodeOptions& options = {});
    // Serves `description` from now on.
    bool describe(const std::string& description);
    void stop() { process.stop(); }

    const std::string& address() const { return peerAddress; }
    int port() const { return peerPort; }
    // "address:port": the key of its record in the peer view.
    std::string key() const { return peerAddress + ":" + std::to_string(peerPort); }
    // The paths of the GETs it received, oldest first.
    std::vector<std::string> requestedPaths() const;

private:
    discovery_test::ChildProcess process;
    std::string peerAddress;
    int peerPort = 0;
    std::string logPath;
};

}  // namespace is04_test
