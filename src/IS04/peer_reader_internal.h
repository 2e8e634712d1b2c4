// Reading one peer node over HTTP: its Node API self, devices, senders,
// receivers and flows, and its Connection API ("v1.1" single) sender and
// receiver lists, staged documents and transport files, into the host's
// record of it (module files and tests only).
//
// Every answer is outside input: an answer that is missing, too large, not
// JSON or not of the kind expected ends what it was read for; a member that is
// missing or of another type leaves its field at its "not set" value. Nothing
// here throws for bad input. Runs on the peer thread, with no lock held.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <string>

#include "service_discovery/service_discovery/service_discovery.h"
#include "vantrel/nmos/system.h"

namespace vantrel {
namespace nmos {
class Node;
}

// The largest answer read from a peer; a larger one counts as unreadable.
constexpr size_t kMaxPeerAnswerBytes = 1024 * 1024;

// "/x-nmos/node/" + version.
std::string nodeApiPath(const std::string& version);
// "/x-nmos/connection/" + version + "/single".
std::string connectionSinglePath(const std::string& version);

// 1 when the format text contains "video", else 2 for "audio", else 3 for
// "data", else 0 (a Resource::MediaType).
int mediaTypeFromFormat(const std::string& format);

// A peer's "href": the host between "://" and the last ":", the port between
// that ":" and the last "/" after it (-1 when there is none or no number is
// there). A number that is there but no TCP port (1 to 65535) makes the href
// unusable.
struct PeerHref {
    std::string host;
    int port = -1;
    bool usable = true;
};
PeerHref parsePeerHref(const std::string& href);

// The object's "tags" object printed as JSON text; "" (with a debug line) when the
// object is null or has no "tags" object.
std::string GetTags(const cJSON* object);

// Reads the peer that `service` stands for into `info` (a fresh record).
// False (with a trace or an error line) when its self, devices or sender or
// receiver list cannot be read: the record must then not be stored.
bool readPeerNode(nmos::Node* node, const ServiceInfo& service, nmos::System::NodeServiceInfo& info);

}  // namespace vantrel
