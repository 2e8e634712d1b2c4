// Reading one peer node over HTTP into the host's record of it, within a
// deadline and the bounds of what is kept.
//
// Every URL is made by the HTTP client (https with certificate checks when the
// node runs secure, http otherwise) from the service's host and port and a
// path of our own. Ids that go into a path must be NMOS ids (UUID texts).
#include "IS04/peer_reader_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "IS04/is04_internal.h"
#include "http_client/http_client.h"
#include "node/node.h"
#include "util/log.h"
#include "util/number_text.h"
#include "util/string_util.h"
#include "vantrel/nmos/sdp.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {

namespace {

using nmos::System;
using nmos::TransportParam;
using nmos::vtl_json_get_str;

// Frees an answer with free(), so each Body releases its buffer on every way out, including the
// early returns below.
struct BodyDeleter {
    void operator()(char* body) const { free(body); }
};
using Body = std::unique_ptr<char, BodyDeleter>;

const char* const kPrivacyMembers[] = {
    "ext_privacy_protocol",
    "ext_privacy_mode",
    "ext_privacy_iv",
    "ext_privacy_key_generator",
    "ext_privacy_key_version",
    "ext_privacy_key_id",
    "ext_privacy_ecdh_sender_public_key",
    "ext_privacy_ecdh_receiver_public_key",
    "ext_privacy_ecdh_curve",
};
std::string TransportParam::*const kPrivacyFields[] = {
    &TransportParam::ext_privacy_protocol,
    &TransportParam::ext_privacy_mode,
    &TransportParam::ext_privacy_iv,
    &TransportParam::ext_privacy_key_generator,
    &TransportParam::ext_privacy_key_version,
    &TransportParam::ext_privacy_key_id,
    &TransportParam::ext_privacy_ecdh_sender_public_key,
    &TransportParam::ext_privacy_ecdh_receiver_public_key,
    &TransportParam::ext_privacy_ecdh_curve,
};

// The upper bound parsePeerHref checks before it narrows the parsed long to an int.
constexpr int kMaxTcpPort = 65535;

// Always false: the trace every unreadable answer gives.
bool unreadable() {
    VTL_TRACE("Json parse error, the data may be corrupted\n");
    return false;
}

using Clock = std::chrono::steady_clock;

// A request that fails this close to the deadline failed for the deadline.
constexpr auto kDeadlineSlack = std::chrono::milliseconds(100);

// What a kept record costs beyond the texts it holds: a tree node with its
// allocation, and the allocation of a text too long to live inside its string.
constexpr size_t kEntryBytes = 64;
constexpr size_t kAllocationBytes = 16;
constexpr size_t kInlineText = 15;

size_t textBytes(const std::string& text) {
    return sizeof(std::string) + (text.size() > kInlineText ? text.capacity() + 1 + kAllocationBytes : 0);
}

size_t legBytes(const TransportParam& leg) {
    size_t bytes = sizeof(TransportParam) + textBytes(leg.destination_ip) - sizeof(std::string);
    for (std::string TransportParam::*field : kPrivacyFields) bytes += textBytes(leg.*field) - sizeof(std::string);
    return bytes;
}

size_t tagsEntryBytes(const std::string& id, const std::string& tags) {
    return kEntryBytes + textBytes(id) + textBytes(tags);
}

size_t resourceBytes(const System::ResourceInfo& resource) {
    size_t bytes = kEntryBytes + textBytes(resource.id) + sizeof(System::ResourceInfo) + textBytes(resource.id) +
                   textBytes(resource.deviceId) + textBytes(resource.flowMediaType) - 3 * sizeof(std::string);
    for (const TransportParam& leg : resource.transportParams) bytes += legBytes(leg);
    return bytes;
}

}  // namespace

// The GETs of one run; each gives up once the deadline has passed.
class PeerRead::Requests {
public:
    Requests(nmos::Node* node, const ServiceInfo& service, Clock::time_point deadline)
        : stopping(node->is04->mStopping),
          client(node->httpClient()),
          hostPort(service.urlHost()),
          nodeApi(nodeApiPath(service.apiVersion)),
          connectionApi(connectionSinglePath("v1.1")),
          deadline(deadline) {}

    // The answer as text; null when none came or it was too large, once
    // IS-04 stops (so that a stop waits for one request at most), and once the
    // deadline has passed (which `outOfTime` then tells).
    Body text(const std::string& path) const {
        if (stopping) return nullptr;
        const long left =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0) {
            outOfTime = true;
            return nullptr;
        }
        const std::string url = http_client_make_url(client, hostPort, path);
        Body body(http_client_get(client, url.c_str(), "text", kMaxPeerAnswerBytes, left));
        VTL_TRACE("httpRes = %s\n", body ? body.get() : "(none)");
        if (!body && Clock::now() + kDeadlineSlack >= deadline) outOfTime = true;
        return body;
    }

    // The answer as a JSON object or array; null when it is none.
    nmos::JsonTree object(const std::string& path) const { return json(path, cJSON_IsObject); }
    nmos::JsonTree array(const std::string& path) const { return json(path, cJSON_IsArray); }

    const std::atomic<bool>& stopping;
    HttpClient* const client;
    const std::string hostPort;
    const std::string nodeApi;
    const std::string connectionApi;
    const Clock::time_point deadline;
    mutable bool outOfTime = false;

private:
    // One null stands for every failure: no answer, text that doesn't parse, or a root of the
    // wrong kind. Callers therefore test only the pointer. A tree of the wrong kind is released on
    // return.
    nmos::JsonTree json(const std::string& path, cJSON_bool (*expected)(const cJSON*)) const {
        Body body = text(path);
        nmos::JsonTree tree(body ? nmos::vtl_json_create_from_buffer(body.get()) : nullptr);
        if (!tree || !expected(tree.get())) return nullptr;
        return tree;
    }
};

namespace {

using Requests = PeerRead::Requests;

nmos::Sdp::MediaType sdpMediaType(int mediaType) {
    switch (mediaType) {
        case 1:
            return nmos::Sdp::MediaType::Video;
        case 2:
            return nmos::Sdp::MediaType::Audio;
        case 3:
            return nmos::Sdp::MediaType::Data;
        default:
            return nmos::Sdp::MediaType::Unknown;
    }
}

// One leg of the peer's staged "transport_params" (a sender's destination or
// a receiver's interface address).
TransportParam legFromStaged(const cJSON* leg, bool isSender) {
    // A receiver's "interface_ip" is stored in destination_ip too, so that field means the peer's
    // own address when isSender is false. A missing port becomes -1, which the caller takes as
    // "ask the transport file".
    TransportParam param;
    param.destination_ip = vtl_json_get_str(leg, isSender ? "destination_ip" : "interface_ip", "");
    param.destination_port = nmos::vtl_json_get_int(leg, "destination_port", -1);
    param.rtp_enabled = nmos::vtl_json_get_bool(leg, "rtp_enabled", 0) != 0;
    for (size_t i = 0; i < sizeof kPrivacyMembers / sizeof kPrivacyMembers[0]; ++i)
        param.*kPrivacyFields[i] = vtl_json_get_str(leg, kPrivacyMembers[i], "");
    return param;
}

// Fills the legs named in `fromFile` with the addresses and ports of the
// sender's transport file, stream by stream.
void legsFromTransportFile(const Requests& peer, const std::string& id, int mediaType,
                           const std::vector<size_t>& fromFile, std::vector<TransportParam>& legs) {
    Body text = peer.text(peer.connectionApi + "/senders/" + id + "/transportfile");
    nmos::Sdp sdp(text.get(), sdpMediaType(mediaType));
    if (!text || !sdp.parse()) {
        if (!peer.outOfTime) VTL_ERROR("%s Could not parse SDP file\n", "GetRemoteResourceInfo");
        return;
    }
    for (size_t index : fromFile) {
        if (index < sdp.streams.size() && index < legs.size()) {
            legs[index].destination_ip = sdp.streams[index].address;
            legs[index].destination_port = sdp.streams[index].port;
        } else {
            VTL_ERROR("%s Invalid transport param index\n", "GetRemoteResourceInfo");
        }
    }
}

// What one sender or receiver read gave besides its record.
struct ResourceExtras {
    int mediaType = 0;
    bool hasTags = false;  // its own document was read
    std::string tags;
    size_t legsDropped = 0;
};

// One sender or receiver of the peer; what cannot be read stays unset.
void GetRemoteResourceInfo(const Requests& peer, const std::string& id, bool isSender, System::ResourceInfo& resource,
                           ResourceExtras& extras) {
    const std::string kind = isSender ? "/senders/" : "/receivers/";
    nmos::JsonTree staged = peer.object(peer.connectionApi + kind + id + "/staged");
    const cJSON* legs = staged ? nmos::vtl_json_get_array(staged.get(), "transport_params") : nullptr;
    if (!legs) {
        unreadable();
        return;
    }
    std::vector<size_t> fromFile;  // legs whose address or port the transport file gives
    const cJSON* leg = nullptr;
    cJSON_ArrayForEach(leg, legs) {
        if (resource.transportParams.size() == kMaxPeerLegs) {
            ++extras.legsDropped;
            continue;
        }
        TransportParam param = legFromStaged(leg, isSender);
        if (param.destination_ip == "auto" || param.destination_port == -1)
            fromFile.push_back(resource.transportParams.size());
        resource.transportParams.push_back(std::move(param));
    }

    nmos::JsonTree own = peer.object(peer.nodeApi + kind + id);
    if (!own) {
        unreadable();
        return;
    }
    resource.deviceId = vtl_json_get_str(own.get(), "device_id", "");
    if (!isSender) {
        extras.mediaType = mediaTypeFromFormat(vtl_json_get_str(own.get(), "format", ""));
        extras.tags = GetTags(own.get());
        extras.hasTags = true;
        return;
    }
    // A sender without a flow ("flow_id" null) has no format to read.
    const char* flowId = vtl_json_get_str(own.get(), "flow_id", "");
    if (nmos::isUuidText(flowId)) {
        nmos::JsonTree flow = peer.object(peer.nodeApi + "/flows/" + flowId);
        if (!flow) {
            unreadable();
            return;
        }
        extras.mediaType = mediaTypeFromFormat(vtl_json_get_str(flow.get(), "format", ""));
        resource.flowMediaType = vtl_json_get_str(flow.get(), "media_type", "");
    }
    extras.tags = GetTags(own.get());
    extras.hasTags = true;
    if (!fromFile.empty()) legsFromTransportFile(peer, id, extras.mediaType, fromFile, resource.transportParams);
}

}  // namespace

std::string peerKey(const ServiceInfo& service) { return service.address + ":" + std::to_string(service.port); }

std::string nodeApiPath(const std::string& version) { return "/x-nmos/node/" + version; }

std::string connectionSinglePath(const std::string& version) { return "/x-nmos/connection/" + version + "/single"; }

// The first match wins, in the order video, audio, data. "urn:x-nmos:format:audio" gives 2, while
// "urn:x-nmos:format:mux" contains none of the words and gives 0.
int mediaTypeFromFormat(const std::string& format) {
    if (format.find("video") != std::string::npos) return 1;
    if (format.find("audio") != std::string::npos) return 2;
    if (format.find("data") != std::string::npos) return 3;
    return 0;
}

PeerHref parsePeerHref(const std::string& href) {
    PeerHref parsed;
    const size_t scheme = href.find("://");
    const size_t colon = href.rfind(':');
    // Without a port the last colon is the scheme's own, at the same position as "://". The host
    // then stays empty; without this test the length would wrap below zero.
    if (scheme != std::string::npos && colon != std::string::npos && colon > scheme)
        parsed.host = href.substr(scheme + 3, colon - scheme - 3);
    const size_t slash = href.rfind('/');
    if (colon == std::string::npos || slash == std::string::npos || slash < colon) return parsed;
    if (const std::optional<long> port = nmos::leadingDecimal(href.substr(colon + 1, slash - colon - 1))) {
        // A number out of range, such as 70000, clears usable and leaves port at -1.
        parsed.usable = *port >= 1 && *port <= kMaxTcpPort;
        if (parsed.usable) parsed.port = static_cast<int>(*port);
    }
    return parsed;
}

std::string GetTags(const cJSON* object) {
    const cJSON* tags = cJSON_GetObjectItemCaseSensitive(object, "tags");
    if (!cJSON_IsObject(tags)) {
        VTL_LOG(0, "Json parse error, the data may be corrupted\n");
        return "";
    }
    // The printed text is owned by a temporary holder, so it is copied into the returned string; a
    // failed print gives "".
    nmos::JsonText printed = nmos::vtl_json_to_str(tags);
    return printed ? printed.get() : "";
}

PeerRead::PeerRead(ServiceInfo service) : mService(std::move(service)) {}

bool PeerRead::fits(size_t bytes) {
    if (bytes > kMaxPeerRecordBytes - std::min(mRecordBytes, kMaxPeerRecordBytes)) return false;
    mRecordBytes += bytes;
    return true;
}

// The ids of the peer's Connection API list, up to `limit`, appended to the
// ones to read.
bool PeerRead::readIds(const Requests& peer, bool isSender, size_t limit) {
    nmos::JsonTree list = peer.array(peer.connectionApi + (isSender ? "/senders/" : "/receivers/"));
    if (!list) return unreadable();
    size_t& listed = isSender ? mSendersListed : mReceiversListed;
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, list.get()) {
        if (!cJSON_IsString(element) || element->valuestring[0] == '\0') continue;
        std::string id(element->valuestring);
        id.pop_back();  // the "/" after the id
        if (!nmos::isUuidText(id.c_str())) {
            VTL_WARN("Peer %s lists %s, which is no id: skipped\n", peer.hostPort.c_str(), element->valuestring);
            continue;
        }
        if (listed++ < limit) mPending.emplace_back(std::move(id), isSender);
    }
    return true;
}

// Self, devices and the two lists, kept only when all four were read.
PeerRead::Outcome PeerRead::readHead(const Requests& peer) {
    const auto failed = [&] { return peer.outOfTime ? Outcome::OutOfTime : (unreadable(), Outcome::Unreadable); };
    nmos::JsonTree self = peer.object(peer.nodeApi + "/self");
    if (!self) return failed();
    const std::string href = vtl_json_get_str(self.get(), "href", "");
    const PeerHref parsed = parsePeerHref(href);
    if (!parsed.usable) {
        VTL_ERROR("Peer %s gives no usable port in its href %s: skipped\n", peer.hostPort.c_str(), href.c_str());
        return Outcome::Unreadable;
    }
    nmos::JsonTree devices = peer.array(peer.nodeApi + "/devices");
    if (!devices) return failed();

    mRecord = System::NodeServiceInfo();
    mRecordBytes = sizeof(System::NodeServiceInfo) + kEntryBytes;
    mPending.clear();
    mSendersListed = mReceiversListed = mDevicesListed = 0;
    mResourcesOverRecord = mLegsDropped = mTagsDropped = 0;
    mRecord.host = parsed.host;
    mRecord.port = parsed.port;
    mRecord.label = vtl_json_get_str(self.get(), "label", "");
    mRecordBytes += textBytes(mRecord.host) + textBytes(mRecord.label) - 2 * sizeof(std::string);
    const cJSON* device = nullptr;
    cJSON_ArrayForEach(device, devices.get()) {
        const char* id = vtl_json_get_str(device, "id", nullptr);
        if (!id) continue;  // not a device
        if (mDevicesListed++ >= kMaxPeerDevices) continue;
        std::string tags = GetTags(device);
        if (tags.size() > kMaxPeerTagsBytes) {
            ++mTagsDropped;
            tags.clear();
        }
        const std::string deviceId(id);
        if (!fits(textBytes(deviceId) + tagsEntryBytes(deviceId, tags))) {
            ++mResourcesOverRecord;
            continue;
        }
        mRecord.deviceIds.push_back(deviceId);
        mRecord.tags[deviceId] = std::move(tags);
    }
    if (!readIds(peer, true, kMaxPeerSenders) || !readIds(peer, false, kMaxPeerReceivers)) return failed();
    mHeadRead = true;
    mNext = 0;
    return Outcome::Read;
}

bool PeerRead::keep(System::ResourceInfo resource, std::string tags, bool hasTags) {
    if (tags.size() > kMaxPeerTagsBytes) {
        ++mTagsDropped;
        tags.clear();
    }
    size_t bytes = resourceBytes(resource);
    if (hasTags) bytes += tagsEntryBytes(resource.id, tags);
    if (!fits(bytes)) return false;
    const std::string id = resource.id;
    if (hasTags) mRecord.tags[id] = std::move(tags);
    ++(resource.isSender ? mRecord.numSenders : mRecord.numReceivers);
    mRecord.resources[id] = std::move(resource);
    return true;
}

void PeerRead::reportDropped() const {
    const std::string key = peerKey(mService);
    const char* peer = key.c_str();
    if (mSendersListed > kMaxPeerSenders)
        VTL_WARN("Peer %s lists %zu senders: only the first %zu are kept\n", peer, mSendersListed, kMaxPeerSenders);
    if (mReceiversListed > kMaxPeerReceivers)
        VTL_WARN("Peer %s lists %zu receivers: only the first %zu are kept\n", peer, mReceiversListed,
                 kMaxPeerReceivers);
    if (mDevicesListed > kMaxPeerDevices)
        VTL_WARN("Peer %s lists %zu devices: only the first %zu are kept\n", peer, mDevicesListed, kMaxPeerDevices);
    if (mResourcesOverRecord > 0)
        VTL_WARN("Peer %s: its record reached %zu bytes: %zu more devices, senders and receivers not kept\n", peer,
                 kMaxPeerRecordBytes, mResourcesOverRecord);
    if (mLegsDropped > 0)
        VTL_WARN("Peer %s: %zu legs beyond the first %zu of a sender or receiver not kept\n", peer, mLegsDropped,
                 kMaxPeerLegs);
    if (mTagsDropped > 0)
        VTL_WARN("Peer %s: tags of %zu resources over %zu bytes not kept\n", peer, mTagsDropped, kMaxPeerTagsBytes);
}

PeerRead::Outcome PeerRead::run(nmos::Node* node, Clock::time_point deadline) {
    const Requests peer(node, mService, deadline);
    if (!mHeadRead) {
        const Outcome head = readHead(peer);
        if (head != Outcome::Read) return head;
    }
    for (; mNext < mPending.size(); ++mNext) {
        const auto& [id, isSender] = mPending[mNext];
        System::ResourceInfo resource;
        resource.id = id;
        resource.isSender = isSender;
        ResourceExtras extras;
        GetRemoteResourceInfo(peer, id, isSender, resource, extras);
        // Cut short by the deadline: read again whole at the next run.
        if (peer.outOfTime) return Outcome::OutOfTime;
        resource.mediaType = extras.mediaType;
        mLegsDropped += extras.legsDropped;
        if (!keep(std::move(resource), std::move(extras.tags), extras.hasTags)) {
            mResourcesOverRecord += mPending.size() - mNext;
            break;
        }
    }
    mNext = mPending.size();
    reportDropped();
    return Outcome::Read;
}

}  // namespace vantrel
