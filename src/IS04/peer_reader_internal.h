// Reading one peer node over HTTP: its Node API self, devices, senders,
// receivers and flows, and its Connection API ("v1.1" single) sender and
// receiver lists, staged documents and transport files, into the host's
// record of it (module files and tests only).
//
// Every answer is outside input: an answer that is missing, too large, not
// JSON or not of the kind expected ends what it was read for; a member that is
// missing or of another type leaves its field at its "not set" value. Nothing
// here throws for bad input. Runs on the peer thread or one of its readers,
// with no lock held.
//
// What is kept of one peer is bounded (the constants below): a peer beyond a
// bound keeps what fits, and one warning per read says what was dropped.
#pragma once

#include <cjson/cJSON.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "service_discovery/service_discovery/service_discovery.h"
#include "vantrel/nmos/system.h"

namespace vantrel {
namespace nmos {
class Node;
}

// The largest answer read from a peer; a larger one counts as unreadable.
constexpr size_t kMaxPeerAnswerBytes = 1024 * 1024;
// Peers known or being read at once; a new peer beyond them is not read.
constexpr size_t kMaxPeers = 256;
// Kept of one peer: the first senders, receivers and devices it lists, the
// first legs of each sender and receiver, and tags up to a size per resource
// (larger ones are kept as "").
constexpr size_t kMaxPeerSenders = 512;
constexpr size_t kMaxPeerReceivers = 512;
constexpr size_t kMaxPeerDevices = 512;
constexpr size_t kMaxPeerLegs = 4;
constexpr size_t kMaxPeerTagsBytes = 64 * 1024;
// One peer's record in all, counted as the memory of its texts and entries
// (about 600 senders and receivers of two legs each): once it is reached the
// remaining senders and receivers are not kept. The host's copy of every
// record comes on top of it while the host is told.
constexpr size_t kMaxPeerRecordBytes = 1024 * 1024;
// The time one peer is read for in one scan, its requests' own limits within it.
constexpr std::chrono::seconds kPeerReadBudget{10};

// The key of the peer that a service stands for, in the peer view and in the
// host's records: its address, ":" and its port ("192.0.2.7:8080"), so that
// nodes behind one address are peers of their own.
std::string peerKey(const ServiceInfo& service);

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

// One read of the peer that a service stands for, into a fresh record. A read
// that runs out of time goes on where it stopped at its next run: the node's
// self, devices and lists once all four are read, and every sender and
// receiver read, are kept; the piece the deadline cut short is read again
// whole. Not shared between threads while it runs.
class PeerRead {
public:
    enum class Outcome {
        Read,        // the record is complete (up to the bounds)
        Unreadable,  // self, devices or a list could not be read: store nothing
        OutOfTime,   // the deadline came first: run again to go on
    };

    explicit PeerRead(ServiceInfo service);

    // Reads on until the record is complete, cannot be read, or `deadline`
    // (no request outlasts it) has passed.
    Outcome run(nmos::Node* node, std::chrono::steady_clock::time_point deadline);

    const ServiceInfo& service() const { return mService; }
    // The record read (complete after Read); moved out.
    nmos::System::NodeServiceInfo takeRecord() { return std::move(mRecord); }
    // Memory of the record as counted against kMaxPeerRecordBytes.
    size_t recordBytes() const { return mRecordBytes; }
    // Whether a run ran out of time before (its first time is logged).
    bool ranOutOfTime = false;

    class Requests;  // the GETs of one run (the reader's own)

private:
    Outcome readHead(const Requests& peer);
    bool readIds(const Requests& peer, bool isSender, size_t limit);
    // Adds one read resource to the record; false when it does not fit.
    bool keep(nmos::System::ResourceInfo resource, std::string tags, bool hasTags);
    bool fits(size_t bytes);
    void reportDropped() const;

    ServiceInfo mService;
    nmos::System::NodeServiceInfo mRecord;
    size_t mRecordBytes = 0;
    bool mHeadRead = false;
    // The senders (true) and receivers still to be read, and the next one.
    std::vector<std::pair<std::string, bool>> mPending;
    size_t mNext = 0;
    // What the bounds dropped, for the warning at the end of the read.
    size_t mSendersListed = 0;
    size_t mReceiversListed = 0;
    size_t mDevicesListed = 0;
    size_t mResourcesOverRecord = 0;
    size_t mLegsDropped = 0;
    size_t mTagsDropped = 0;
};

}  // namespace vantrel
