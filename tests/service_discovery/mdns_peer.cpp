#include "mdns_peer.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>

#include "support/command.h"
#include "support/json_text.h"

namespace discovery_test {

using vantrel_test::quoted;

namespace {

// The macro must expand to a string literal, since the path is joined to it at compile time.
constexpr const char* kPeerScript = VANTREL_SOURCE_DIR "/tests/service_discovery/mdns_peer.py";
// Applies to each of the two handshake lines in start(), so these reads can take up to 30 s
// together.
constexpr int kStartTimeoutMs = 15000;

bool run(const std::string& command) { return vantrel_test::runCommand(command + " 2>&1").status == 0; }

}  // namespace

std::string jsonText(const cJSON* object, const char* member) {
    return vantrel::nmos::vtl_json_get_str(object, member, "");
}

// A missing member gives an empty vector. Items that are not strings are skipped, so an index in
// the result can differ from the index in the JSON array.
std::vector<std::string> jsonTexts(const cJSON* object, const char* member) {
    std::vector<std::string> texts;
    const cJSON* item;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(object, member)) {
        if (cJSON_IsString(item)) texts.push_back(item->valuestring);
    }
    return texts;
}

bool makeBridge(const std::string& name, const std::string& address) {
    return run("ip link add " + name + " address 02:00:5e:00:53:fe type bridge forward_delay 0 mcast_snooping 0") &&
           run("ip addr add " + address + " dev " + name) && run("ip link set " + name + " up");
}

MdnsPeer::~MdnsPeer() { stop(); }

bool MdnsPeer::start(const std::vector<std::string>& addresses, const PeerLink& link) {
    signal(SIGPIPE, SIG_IGN);  // a peer that died shows as a failed command
    if (!run("ip link add " + link.localInterface + " type veth peer name " + link.peerInterface)) return false;
    const bool joined = link.bridge.empty() ? run("ip addr add " + link.localAddress + " dev " + link.localInterface)
                                            : run("ip link set " + link.localInterface + " master " + link.bridge);
    if (!joined || !run("ip link set " + link.localInterface + " up")) return false;
    std::vector<std::string> args = {"/usr/bin/unshare", "-n",          "/usr/bin/python3",
                                     kPeerScript,        "--interface", link.peerInterface};
    for (const std::string& address : addresses) {
        args.push_back("--address");
        args.push_back(address);
    }
    if (!process.start(args, "/tmp/mdns-peer-" + std::to_string(getpid()) + ".stderr")) return false;
    std::string line;
    if (!process.readLine(line, kStartTimeoutMs) || line != "\"netns\"") return process.failedToStart("the mDNS peer");
    if (!run("ip link set " + link.peerInterface + " netns " + std::to_string(process.processId()))) return false;
    if (!process.readLine(line, kStartTimeoutMs) || line != "\"ready\"") return process.failedToStart("the mDNS peer");
    seen = 0;
    return true;
}

// `lines` grows only here and only at its end, which keeps event indexes valid between calls.
bool MdnsPeer::readEvent(int timeoutMs) {
    std::string line;
    if (!process.readLine(line, timeoutMs)) return false;
    lines.push_back(line);
    return true;
}

bool MdnsPeer::waitFor(const std::function<bool(const cJSON*)>& match, int timeoutMs, std::string* found, size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (size_t next = from;; ++next) {
        while (next >= lines.size()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readEvent(static_cast<int>(left.count()))) return false;
        }
        cJSON* event = cJSON_Parse(lines[next].c_str());
        const bool matched = event && match(event);
        cJSON_Delete(event);
        if (matched) {
            if (found) *found = lines[next];
            return true;
        }
    }
}

// The predicate never matches, so this reads until the time is up or a read fails; the events stay
// in `lines`.
void MdnsPeer::drain(int milliseconds) {
    waitFor([](const cJSON*) { return false; }, milliseconds);
}

bool MdnsPeer::command(const std::string& json, const std::string& answer, int timeoutMs) {
    if (!process.writeLine(json)) return false;
    const size_t from = seen;
    size_t index = 0;
    const bool answered =
        waitFor([&](const cJSON* event) { return index++ >= from && jsonText(event, "event") == answer; }, timeoutMs);
    seen = index;
    return answered;
}

bool MdnsPeer::serviceCommand(const std::string& op, const std::string& address, const std::string& type,
                              const std::string& name, int port, const std::string& host,
                              const std::vector<std::pair<std::string, std::string>>& txt, const std::string& answer,
                              const std::string& hostAddress) {
    std::string pairs;
    for (const auto& [key, value] : txt)
        pairs += (pairs.empty() ? "" : ",") + ("[" + quoted(key) + "," + quoted(value) + "]");
    return command(R"({"op": )" + quoted(op) + R"(, "address": )" + quoted(address) + R"(, "type": )" + quoted(type) +
                       R"(, "name": )" + quoted(name) + R"(, "port": )" + std::to_string(port) + R"(, "host": )" +
                       quoted(host) + R"(, "host_address": )" + quoted(hostAddress) + R"(, "txt": [)" + pairs + "]}",
                   answer);
}

bool MdnsPeer::registerService(const std::string& address, const std::string& type, const std::string& name, int port,
                               const std::string& host, const std::vector<std::pair<std::string, std::string>>& txt,
                               const std::string& hostAddress) {
    return serviceCommand("register", address, type, name, port, host, txt, "registered", hostAddress);
}

bool MdnsPeer::updateService(const std::string& address, const std::string& type, const std::string& name, int port,
                             const std::string& host, const std::vector<std::pair<std::string, std::string>>& txt) {
    return serviceCommand("update", address, type, name, port, host, txt, "updated");
}

bool MdnsPeer::unregisterService(const std::string& address, const std::string& name) {
    return command(R"({"op": "unregister", "address": )" + quoted(address) + R"(, "name": )" + quoted(name) + "}",
                   "unregistered");
}

bool MdnsPeer::browse(const std::string& type) {
    return command(R"({"op": "browse", "type": )" + quoted(type) + "}", "browsing");
}

bool MdnsPeer::sniff(const std::string& match) {
    return command(R"({"op": "sniff", "match": )" + quoted(match) + "}", "sniffing");
}

bool MdnsPeer::watch(const std::string& type, const std::string& name, int everyMs) {
    return command(R"({"op": "watch", "type": )" + quoted(type) + R"(, "name": )" + quoted(name) + R"(, "every_ms": )" +
                       std::to_string(everyMs) + "}",
                   "watching");
}

bool MdnsPeer::craft(const std::string& address, const std::string& question,
                     const std::vector<std::string>& hexReplies, const std::vector<std::string>& announce,
                     int announceDelayMs) {
    auto list = [](const std::vector<std::string>& texts) {
        std::string joined;
        // An empty text still adds its pair of quotes, so the comma test holds for it and an empty
        // datagram can be passed as a reply.
        for (const std::string& text : texts) joined += (joined.empty() ? "" : ",") + quoted(text);
        return "[" + joined + "]";
    };
    return command(R"({"op": "craft", "address": )" + quoted(address) + R"(, "question": )" + quoted(question) +
                       R"(, "replies": )" + list(hexReplies) + R"(, "announce": )" + list(announce) +
                       R"(, "announce_delay_ms": )" + std::to_string(announceDelayMs) + "}",
                   "crafted");
}

}  // namespace discovery_test
