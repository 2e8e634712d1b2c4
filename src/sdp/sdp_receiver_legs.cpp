// The receiver's reading of a transport file, from the parser's tree.
#include "sdp/sdp_receiver_legs_internal.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include <cjson/cJSON.h>

#include "util/number_text.h"
#include "util/string_util.h"

namespace vantrel {
namespace nmos {

namespace {

using Address = SdpReceiverLeg::Address;

// Gives null for an absent key, for a value that is not a string and for a null `object`, so calls
// can be chained on a failed lookup. The characters belong to the tree and last only as long as it
// does.
const char* text(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// An empty array counts as absent, so an empty "sourceFilters" in a section still falls back to
// the session's.
const cJSON* nonEmptyArray(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsArray(item) && item->child ? item : nullptr;
}

// The blank-separated words of `list`, empty ones left out.
std::vector<std::string> words(const char* list) {
    std::vector<std::string> all;
    if (!list) return all;
    for (std::string& word : splitString(list, ' '))
        if (!word.empty()) all.push_back(std::move(word));
    return all;
}

// Data accepts two section types because such a receiver may be fed by either. An Unknown receiver
// takes nothing, so its file ends in the general refusal of kindRefusal().
bool takes(Sdp::MediaType receiver, const char* sectionType) {
    if (!sectionType) return false;
    const std::string type = sectionType;
    switch (receiver) {
        case Sdp::MediaType::Video:
            return type == "video";
        case Sdp::MediaType::Audio:
            return type == "audio";
        case Sdp::MediaType::Data:
            return type == "video" || type == "application";
        case Sdp::MediaType::Unknown:
            break;
    }
    return false;
}

const char* kindRefusal(Sdp::MediaType receiver) {
    switch (receiver) {
        case Sdp::MediaType::Video:
            return "transport_file data has no m=video section for this video receiver";
        case Sdp::MediaType::Audio:
            return "transport_file data has no m=audio section for this audio receiver";
        case Sdp::MediaType::Data:
            return "transport_file data has no m=video or m=application section for this data receiver";
        case Sdp::MediaType::Unknown:
            break;
    }
    return "transport_file data has no media section for this receiver";
}

Address addressKind(const std::string& address) {
    unsigned char bytes[16];
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
        if ((bytes[0] & 0xF0) == 0xE0) return Address::Multicast;  // 224.0.0.0/4
        return std::all_of(bytes, bytes + 4, [](unsigned char b) { return b == 0; }) ? Address::Unspecified
                                                                                     : Address::Unicast;
    }
    if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
        if (bytes[0] == 0xFF) return Address::Multicast;  // ff00::/8
        return std::all_of(bytes, bytes + 16, [](unsigned char b) { return b == 0; }) ? Address::Unspecified
                                                                                      : Address::Unicast;
    }
    return Address::None;
}

// The sources of the first "incl" filter for `address` among the section's
// filters, or the session's when the section has none.
std::vector<std::string> includedSources(const cJSON* section, const cJSON* session, const std::string& address) {
    const cJSON* filters = nonEmptyArray(section, "sourceFilters");
    // The fallback is all or nothing: once the section has filters, the session's are not
    // consulted, even if none of the section's matches.
    if (!filters) filters = nonEmptyArray(session, "sourceFilters");
    const cJSON* filter = nullptr;
    cJSON_ArrayForEach(filter, filters) {
        const char* mode = text(filter, "filterMode");
        const char* destination = text(filter, "destAddress");
        if (!mode || std::strcmp(mode, "incl") != 0 || !destination) continue;
        // With an empty `address` only a "*" filter can match. The comparison is on text, so two
        // spellings of one IPv6 address count as different.
        if (std::strcmp(destination, "*") != 0 && (address.empty() || address != destination)) continue;
        // The first match ends the search even when its list is missing or empty, and the caller
        // then sees no sources, which means any source.
        return words(text(filter, "srcList"));
    }
    return {};
}

// Leg values from `section`, with source `sourceIndex` of its filter.
SdpReceiverLeg legFrom(const cJSON* section, const cJSON* session, size_t sourceIndex) {
    SdpReceiverLeg leg;
    const cJSON* connection = cJSON_GetObjectItemCaseSensitive(section, "connection");
    // The session's connection stands in only when the section has no such member; a section
    // connection without an "ip" text leaves the leg at None.
    if (!connection) connection = cJSON_GetObjectItemCaseSensitive(session, "connection");
    if (const char* written = text(connection, "ip")) {
        leg.address.assign(written, std::strcspn(written, "/"));
        leg.kind = addressKind(leg.address);
        if (leg.kind == Address::None) leg.address.clear();
    }
    // Must follow the address handling above, since filters are matched against the stripped
    // address, or against an empty one when it was not an IP address.
    const std::vector<std::string> sources = includedSources(section, session, leg.address);
    // An index past the list leaves the source empty rather than failing.
    if (sourceIndex < sources.size()) leg.sourceIp = sources[sourceIndex];
    const cJSON* port = cJSON_GetObjectItemCaseSensitive(section, "port");
    if (cJSON_IsNumber(port)) leg.port = clampToInt(port->valuedouble);
    const cJSON* rtp = cJSON_GetObjectItemCaseSensitive(section, "rtp");
    // cJSON lookups accept a null object, so a missing or empty "rtp" array simply yields no
    // payload and leads to the fallback below.
    const cJSON* payload = cJSON_GetObjectItemCaseSensitive(cJSON_IsArray(rtp) ? rtp->child : nullptr, "payload");
    if (cJSON_IsNumber(payload)) {
        leg.payload = clampToInt(payload->valuedouble);
    } else {
        // A static payload type needs no rtpmap line.
        const std::vector<std::string> formats = words(text(section, "payloads"));
        // With payloads "0 8" and no rtpmap entry, the leg gets payload type 0. A first format
        // that does not pass the check leaves -1, and later formats are not tried.
        if (!formats.empty() && leadingDecimal(formats[0])) leg.payload = decimalToInt(formats[0]);
    }
    return leg;
}

// The section of the receiver's kind DUP-grouped with `first`, or null.
const cJSON* duplicateOf(const cJSON* first, const std::vector<const cJSON*>& sections, const cJSON* session) {
    const char* mid = text(first, "mid");
    if (!mid) return nullptr;
    const cJSON* group = nullptr;
    cJSON_ArrayForEach(group, cJSON_GetObjectItemCaseSensitive(session, "groups")) {
        const char* type = text(group, "type");
        if (!type || std::strcmp(type, "DUP") != 0) continue;
        const std::vector<std::string> mids = words(text(group, "mids"));
        if (std::find(mids.begin(), mids.end(), mid) == mids.end()) continue;
        // The order of the names in the group decides, not the order of the sections. A name
        // without a section of the receiver's kind is passed over: for a group "a b c" with
        // `first` as "a" and "b" of another kind, "c" is returned. If nothing in this group fits,
        // the next DUP group is tried.
        for (const std::string& other : mids) {
            if (other == mid) continue;
            for (const cJSON* section : sections) {
                const char* sectionMid = text(section, "mid");
                if (section != first && sectionMid && other == sectionMid) return section;
            }
        }
    }
    return nullptr;
}

// One section carrying its own duplicate, delayed (RFC 7104 temporal redundancy).
bool duplicatesItself(const cJSON* section, const cJSON* session) {
    // The delay may stand at either level, but the ssrc group is looked for in the section alone.
    // Both are needed.
    if (!text(section, "duplicationDelay") && !text(session, "duplicationDelay")) return false;
    const cJSON* group = nullptr;
    cJSON_ArrayForEach(group, cJSON_GetObjectItemCaseSensitive(section, "ssrcGroups")) {
        const char* semantics = text(group, "semantics");
        if (semantics && std::strcmp(semantics, "DUP") == 0) return true;
    }
    return false;
}

}  // namespace

SdpReceiverFile readReceiverLegs(const Sdp& sdp, bool parsed, size_t legCount) {
    SdpReceiverFile file;
    const cJSON* session = sdp.json;
    if (!parsed || !session) {
        file.refusal = "transport_file data could not be read as SDP";
        return file;
    }
    if (!cJSON_GetObjectItemCaseSensitive(session, "version")) {
        file.refusal = "transport_file data is not SDP: it has no v= line";
        return file;
    }
    const cJSON* media = nonEmptyArray(session, "media");
    if (!media) {
        file.refusal = "transport_file data has no media section (m= line)";
        return file;
    }
    std::vector<const cJSON*> sections;
    const cJSON* section = nullptr;
    cJSON_ArrayForEach(section, media) {
        if (takes(sdp.mediaType, text(section, "type"))) sections.push_back(section);
    }
    if (sections.empty()) {
        file.refusal = kindRefusal(sdp.mediaType);
        return file;
    }
    // Placed after the refusals, so an unsuitable file is still reported to a receiver without
    // legs.
    if (legCount == 0) return file;

    const cJSON* first = sections[0];
    file.legs.push_back(legFrom(first, session, 0));
    if (legCount < 2) return file;
    // The cases are tried from the most explicit to the least: a grouped second section wins over
    // self-duplication, and that over a second source. If none applies, a receiver with two legs
    // gets one entry only.
    if (const cJSON* duplicate = duplicateOf(first, sections, session)) {
        // Index 0 because the second section brings its own filter, whose first source belongs to
        // this leg.
        file.legs.push_back(legFrom(duplicate, session, 0));
    } else if (duplicatesItself(first, session)) {
        file.legs.push_back(file.legs[0]);
    } else if (!file.legs[0].sourceIp.empty() && includedSources(first, session, file.legs[0].address).size() >= 2) {
        file.legs.push_back(legFrom(first, session, 1));
    }
    return file;
}

}  // namespace nmos
}  // namespace vantrel
