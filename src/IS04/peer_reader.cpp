// Reading one peer node over HTTP into the host's record of it.
//
// Every URL is made by the HTTP client (https with certificate checks when the
// node runs secure, http otherwise) from the service's host and port and a
// path of our own. Ids that go into a path must be NMOS ids (UUID texts).
#include "IS04/peer_reader_internal.h"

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

// Runs in step with kPrivacyFields: entry i here is the JSON name of the field at index i there.
// Adding, removing or moving a name needs the same change in the other table, since legFromStaged
// pairs them by index alone.
const char* const kPrivacyMembers[] = {
    "ext_privacy_protocol",      "ext_privacy_mode",
    "ext_privacy_iv",            "ext_privacy_key_generator",
    "ext_privacy_key_version",   "ext_privacy_key_id",
    "ext_privacy_ecdh_sender_public_key", "ext_privacy_ecdh_receiver_public_key",
    "ext_privacy_ecdh_curve",
};
// Pointers to members, so one loop can fill the std::string fields of a leg. The loop's bound
// comes from kPrivacyMembers, so this table must not be the shorter one.
std::string TransportParam::* const kPrivacyFields[] = {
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

// The GETs of one peer.
class PeerRequests {
public:
    // The node path uses the version the peer was discovered with, while the Connection API path
    // is fixed at "v1.1" whatever that version is.
    PeerRequests(nmos::Node* node, const ServiceInfo& service)
        : stopping(node->is04->mStopping),
          client(node->httpClient()),
          hostPort(service.urlHost()),
          nodeApi(nodeApiPath(service.apiVersion)),
          connectionApi(connectionSinglePath("v1.1")) {}

    // The answer as text; null when none came or it was too large, and once
    // IS-04 stops (so that a stop waits for one request at most).
    Body text(const std::string& path) const {
        if (stopping) return nullptr;
        const std::string url = http_client_make_url(client, hostPort, path);
        Body body(http_client_get(client, url.c_str(), "text", kMaxPeerAnswerBytes));
        VTL_TRACE("httpRes = %s\n", body ? body.get() : "(none)");
        return body;
    }

    // The answer as a JSON object or array; null when it is none.
    nmos::JsonTree object(const std::string& path) const { return json(path, cJSON_IsObject); }
    nmos::JsonTree array(const std::string& path) const { return json(path, cJSON_IsArray); }

    // A reference, not a copy: text() has to see the flag turn true while a peer is still being
    // read.
    const std::atomic<bool>& stopping;
    HttpClient* const client;
    const std::string hostPort;
    const std::string nodeApi;
    const std::string connectionApi;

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

// Takes the numbers mediaTypeFromFormat gives, so the two switch together. A 0, meaning no format
// was recognised or read, ends up as Unknown.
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
void legsFromTransportFile(const PeerRequests& peer, const std::string& id, int mediaType,
                           const std::vector<size_t>& fromFile, std::vector<TransportParam>& legs) {
    Body text = peer.text(peer.connectionApi + "/senders/" + id + "/transportfile");
    nmos::Sdp sdp(text.get(), sdpMediaType(mediaType));
    // On failure the legs keep their staged values, such as "auto" or -1, and the sender is still
    // recorded.
    if (!text || !sdp.parse()) {
        VTL_ERROR("%s Could not parse SDP file\n", "GetRemoteResourceInfo");
        return;
    }
    for (size_t index : fromFile) {
        // Leg n takes stream n, so a file with one stream can fill leg 0 but not leg 1. A leg
        // without a stream is logged and left as staged, and the remaining ones are still tried.
        if (index < sdp.streams.size() && index < legs.size()) {
            // Address and port are both replaced even if only one was open: a leg staged as "auto"
            // with port 5004 takes the file's port as well.
            legs[index].destination_ip = sdp.streams[index].address;
            legs[index].destination_port = sdp.streams[index].port;
        } else {
            VTL_ERROR("%s Invalid transport param index\n", "GetRemoteResourceInfo");
        }
    }
}

// One sender or receiver of the peer; what cannot be read stays unset.
void GetRemoteResourceInfo(const PeerRequests& peer, const std::string& id, bool isSender,
                           System::ResourceInfo& resource, int& mediaType, System::NodeServiceInfo& info) {
    const std::string kind = isSender ? "/senders/" : "/receivers/";
    // The staged document comes first. If it has no "transport_params" array, nothing else is
    // read, and the resource keeps an empty deviceId and media type 0.
    nmos::JsonTree staged = peer.object(peer.connectionApi + kind + id + "/staged");
    const cJSON* legs = staged ? nmos::vtl_json_get_array(staged.get(), "transport_params") : nullptr;
    if (!legs) {
        unreadable();
        return;
    }
    std::vector<size_t> fromFile;  // legs whose address or port the transport file gives
    const cJSON* leg = nullptr;
    cJSON_ArrayForEach(leg, legs) {
        TransportParam param = legFromStaged(leg, isSender);
        // The size before the push_back is the index this leg is about to get. The list is
        // collected for receivers as well, but only the sender path uses it.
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
    // Receivers carry their format themselves and finish here; a sender's format has to be fetched
    // from its flow.
    if (!isSender) {
        mediaType = mediaTypeFromFormat(vtl_json_get_str(own.get(), "format", ""));
        info.tags[id] = GetTags(own.get());
        return;
    }
    // A sender without a flow ("flow_id" null) has no format to read.
    const char* flowId = vtl_json_get_str(own.get(), "flow_id", "");
    // Anything but a UUID text skips the request, so mediaType stays 0 and a transport file is
    // then parsed as Unknown.
    if (nmos::isUuidText(flowId)) {
        nmos::JsonTree flow = peer.object(peer.nodeApi + "/flows/" + flowId);
        if (!flow) {
            unreadable();
            return;
        }
        mediaType = mediaTypeFromFormat(vtl_json_get_str(flow.get(), "format", ""));
        resource.flowMediaType = vtl_json_get_str(flow.get(), "media_type", "");
    }
    info.tags[id] = GetTags(own.get());
    // Has to come last: it needs the media type from the flow to parse the file, and the legs
    // already in place to overwrite them. A sender whose legs are all explicit costs no extra
    // request.
    if (!fromFile.empty()) legsFromTransportFile(peer, id, mediaType, fromFile, resource.transportParams);
}

// The peer's senders or receivers, from its Connection API list.
bool readResources(const PeerRequests& peer, bool isSender, System::NodeServiceInfo& info) {
    // Only an unreadable list makes this false. An empty array is a valid answer and simply adds
    // nothing.
    nmos::JsonTree list = peer.array(peer.connectionApi + (isSender ? "/senders/" : "/receivers/"));
    if (!list) return unreadable();
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, list.get()) {
        // The empty text must be skipped here, because pop_back below is undefined on an empty
        // string.
        if (!cJSON_IsString(element) || element->valuestring[0] == '\0') continue;
        std::string id(element->valuestring);
        id.pop_back();  // the "/" after the id
        if (!nmos::isUuidText(id.c_str())) {
            VTL_WARN("Peer %s lists %s, which is no id: skipped\n", peer.hostPort.c_str(), element->valuestring);
            continue;
        }
        System::ResourceInfo resource;
        resource.id = id;
        resource.isSender = isSender;
        int mediaType = 0;
        // Gives no result to test: the resource is stored and counted below however much of it
        // could be read.
        GetRemoteResourceInfo(peer, id, isSender, resource, mediaType, info);
        resource.mediaType = mediaType;
        info.resources[id] = std::move(resource);
        ++(isSender ? info.numSenders : info.numReceivers);
    }
    return true;
}

}  // namespace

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

// Fills info as it goes, so a false result can leave it partly filled. The peer loop passes a
// local record and moves it into the shared map only on true, which lets all the requests run
// without the lock.
bool readPeerNode(nmos::Node* node, const ServiceInfo& service, System::NodeServiceInfo& info) {
    const PeerRequests peer(node, service);
    nmos::JsonTree self = peer.object(peer.nodeApi + "/self");
    if (!self) return unreadable();
    const std::string href = vtl_json_get_str(self.get(), "href", "");
    const PeerHref parsed = parsePeerHref(href);
    // Rejects only a port number out of range. An href without a port passes, and info.port
    // becomes -1.
    if (!parsed.usable) {
        VTL_ERROR("Peer %s gives no usable port in its href %s: skipped\n", peer.hostPort.c_str(), href.c_str());
        return false;
    }
    info.host = parsed.host;
    info.port = parsed.port;
    info.label = vtl_json_get_str(self.get(), "label", "");

    nmos::JsonTree devices = peer.array(peer.nodeApi + "/devices");
    if (!devices) return unreadable();
    const cJSON* device = nullptr;
    cJSON_ArrayForEach(device, devices.get()) {
        const char* id = vtl_json_get_str(device, "id", nullptr);
        if (!id) continue;  // not a device
        info.deviceIds.emplace_back(id);
        // Device tags share one map with sender and receiver tags, keyed by id. The id text
        // belongs to the devices tree and is copied into the record.
        info.tags[id] = GetTags(device);
    }
    // Senders go first, and if their list can't be read the receivers aren't requested.
    return readResources(peer, true, info) && readResources(peer, false, info);
}

}  // namespace vantrel
