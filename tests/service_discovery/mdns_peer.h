// An independent mDNS peer on a link of its own: a veth pair joins the test's
// network namespace ("vnode0", 198.51.100.1/24, or a port of a bridge there
// that several peers share) to a namespace made for the peer, where
// mdns_peer.py runs python3-zeroconf (publishing and browsing) and a
// byte-level responder for crafted replies. The peer's namespace, and with it
// the link, ends with the peer process; other processes may join it
// (nsenter -t processId() -n).
#pragma once

#include <cjson/cJSON.h>

#include <functional>
#include <string>
#include <vector>

#include "dns_servers.h"

namespace discovery_test {

constexpr const char* kLinkInterface = "vnode0";
constexpr const char* kLinkAddress = "198.51.100.1";
constexpr const char* kPeerAddress = "198.51.100.2";
constexpr const char* kSecondPeerAddress = "198.51.100.3";

// The veth pair between the test's namespace and the peer's.
struct PeerLink {
    std::string localInterface = kLinkInterface;                   // the test's end
    std::string localAddress = std::string(kLinkAddress) + "/24";  // of the test's end, unless it joins a bridge
    std::string bridge;                                            // the test's end becomes a port of this bridge
    std::string peerInterface = "vpeer0";                          // the peer's end
};

// A bridge in the test's namespace with `address` (CIDR), up, forwarding at
// once and passing every multicast group to every port. Its MAC address is
// fixed: a bridge otherwise takes its lowest port's, and peers that still
// hold the old one in their neighbour tables stop reaching it when that port
// leaves.
bool makeBridge(const std::string& name, const std::string& address);

class MdnsPeer {
public:
    MdnsPeer() = default;
    MdnsPeer(const MdnsPeer&) = delete;
    MdnsPeer& operator=(const MdnsPeer&) = delete;
    ~MdnsPeer();

    // Makes the link and starts the peer with the given addresses on its end.
    bool start(const std::vector<std::string>& addresses = {std::string(kPeerAddress) + "/24"},
               const PeerLink& link = {});
    // Sends one command (a JSON object) and waits for the event it answers with.
    bool command(const std::string& json, const std::string& answer, int timeoutMs = 10000);
    // Waits for an event (the `from`th read since start or a later one) for
    // which `match` holds; the event's text in `found` when given.
    bool waitFor(const std::function<bool(const cJSON*)>& match, int timeoutMs, std::string* found = nullptr,
                 size_t from = 0);
    // Reads whatever comes within `milliseconds`.
    void drain(int milliseconds);
    // Every event read so far, oldest first.
    const std::vector<std::string>& events() const { return lines; }
    void stop() { process.stop(); }
    pid_t processId() const { return process.processId(); }

    // Commands.
    // Published by the responder at `address`; its host at `hostAddress` (`address` when empty).
    bool registerService(const std::string& address, const std::string& type, const std::string& name, int port,
                         const std::string& host, const std::vector<std::pair<std::string, std::string>>& txt,
                         const std::string& hostAddress = "");
    // Publishes a registered instance anew with this TXT record.
    bool updateService(const std::string& address, const std::string& type, const std::string& name, int port,
                       const std::string& host, const std::vector<std::pair<std::string, std::string>>& txt);
    bool unregisterService(const std::string& address, const std::string& name);
    bool browse(const std::string& type);
    // Reports every record of an mDNS response on the link whose name (or PTR
    // target) holds `match` ("heard" events).
    bool sniff(const std::string& match);
    // Resolves instance `name` of `type` again and again ("resolved" events).
    bool watch(const std::string& type, const std::string& name, int everyMs);
    // Answers every query whose first question is `question` with these
    // datagrams, from `address`, and sends the `announce` datagrams to the
    // group `announceDelayMs` later.
    bool craft(const std::string& address, const std::string& question, const std::vector<std::string>& hexReplies,
               const std::vector<std::string>& announce = {}, int announceDelayMs = 0);

private:
    bool readEvent(int timeoutMs);
    bool serviceCommand(const std::string& op, const std::string& address, const std::string& type,
                        const std::string& name, int port, const std::string& host,
                        const std::vector<std::pair<std::string, std::string>>& txt, const std::string& answer,
                        const std::string& hostAddress = "");

    ChildProcess process;
    std::vector<std::string> lines;
    size_t seen = 0;  // lines already matched by command()
};

// The text of a JSON string member, "" when missing.
std::string jsonText(const cJSON* object, const char* member);
// The strings of a JSON array member.
std::vector<std::string> jsonTexts(const cJSON* object, const char* member);

}  // namespace discovery_test
