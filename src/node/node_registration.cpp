// The node's own registration document: interfaces, API endpoints, host name,
// href and clocks.
#include <algorithm>
#include <cctype>

#include "device/device.h"
#include "node/node_private.h"
#include "sender/sender.h"
#include "util/log.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

namespace {

std::string lowerCase(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Returns a new array that the caller must attach to a document or delete. Both identifiers of an
// entry carry the same lower-case MAC, and an interface without one gets empty texts.
cJSON* buildInterfaces(const std::vector<Node::Interface>& interfaces) {
    cJSON* list = cJSON_CreateArray();
    for (const Node::Interface& interface : interfaces) {
        std::string mac = lowerCase(interface.mac);
        cJSON* entry = cJSON_CreateObject();
        cJSON_AddStringToObject(entry, "chassis_id", mac.c_str());
        cJSON_AddStringToObject(entry, "port_id", mac.c_str());
        cJSON_AddStringToObject(entry, "name", interface.name.c_str());
        cJSON_AddItemToArray(list, entry);
    }
    return list;
}

// Sets port and protocol but not the host, which setHostName fills in later. Values already in the
// template are replaced, not doubled.
void setEndpoint(cJSON* endpoint, int port, bool secure) {
    vtl_json_add_or_replace(endpoint, "port", cJSON_CreateNumber(port));
    vtl_json_add_or_replace(endpoint, "protocol", cJSON_CreateString(secure ? "https" : "http"));
}

// A PTP clock starts out unlocked with an all-zero gmid; updateClockResource overwrites both once
// the host reports its clock. Any other ref_type is written as "internal", with no lock state.
cJSON* buildClock(const node_internal::Clock& clock) {
    cJSON* object = cJSON_CreateObject();
    cJSON_AddStringToObject(object, "name", clock.name.c_str());
    if (clock.ptp) {
        cJSON_AddStringToObject(object, "ref_type", "ptp");
        cJSON_AddTrueToObject(object, "traceable");
        cJSON_AddStringToObject(object, "version", "IEEE1588-2008");
        cJSON_AddStringToObject(object, "gmid", "00-00-00-00-00-00-00-00");
        cJSON_AddFalseToObject(object, "locked");
    } else {
        cJSON_AddStringToObject(object, "ref_type", "internal");
    }
    return object;
}

void setStringIfDifferent(cJSON* object, const char* key, const std::string& value) {
    vtl_json_compare_add_or_replace(object, key, cJSON_CreateString(value.c_str()));
}

}  // namespace

bool Node::initRegistration(const cJSON* config) {
    if (!Resource::initRegistration(config)) return false;
    cJSON* body = data();
    vtl_json_add_or_replace(body, "interfaces", buildInterfaces(interfaces));

    cJSON* endpoints = vtl_json_get(body, {"api", "endpoints"});
    if (!cJSON_IsArray(endpoints)) {
        VTL_ERROR("Node template has no \"api\" \"endpoints\" array\n");
        return false;
    }
    cJSON* endpoint = nullptr;
    cJSON_ArrayForEach(endpoint, endpoints) {
        if (!cJSON_IsObject(endpoint)) {
            VTL_ERROR("Node template has an \"api\" endpoint that is not an object\n");
            return false;
        }
        setEndpoint(endpoint, port, secure);
    }
    if (!primaryIp().empty() && !redundantIp().empty() && numControlInterfaces >= 2) {
        cJSON* redundant = cJSON_CreateObject();
        setEndpoint(redundant, port, secure);
        cJSON_AddItemToArray(endpoints, redundant);
    }

    setHostName(body, vtl_json_get_str(config, "host_name", "host"));

    cJSON* clockList = cJSON_GetObjectItemCaseSensitive(body, "clocks");
    const cJSON* configured = nullptr;
    cJSON_ArrayForEach(configured, cJSON_GetObjectItemCaseSensitive(config, "clocks")) {
        node_internal::Clock clock;
        clock.ptp = std::string(vtl_json_get_str(configured, "ref_type", "")) == "ptp";
        clock.name = vtl_json_get_str(configured, "name", "");
        impl->clocks.push_back(clock);
        if (cJSON_IsArray(clockList)) cJSON_AddItemToArray(clockList, buildClock(clock));
    }

    vtl_json_add_or_replace(body, "href", cJSON_CreateString(createUrl(*facts, "").c_str()));
    return true;
}

// Joins host and domain: "host" with the domain "local" gives "host.local", and without a domain
// the name stays "host". May be called again later, as it rewrites values in place.
void Node::setHostName(cJSON* body, const char* host) {
    impl->hostName = host;
    if (!impl->dnsDomain.empty()) impl->hostName += "." + impl->dnsDomain;
    // A secure node is reached by name, because TLS clients check the certificate against the host
    // name. Otherwise the primary address is used, or the redundant one if the primary is empty.
    if (secure)
        impl->hostEndpoint = impl->hostName;
    else
        impl->hostEndpoint = !primaryIp().empty() ? primaryIp() : redundantIp();
    setStringIfDifferent(body, "hostname", impl->hostName);

    // Must follow the assignments above, so that devices and senders asking for hostName() or
    // hostEndpoint() get the new values.
    for (Device* device : devices()) device->updateConnectionUrls();
    for (Sender* sender : senders()) sender->updateManifestHref();

    cJSON* endpoints = vtl_json_get(body, {"api", "endpoints"});
    if (cJSON* first = cJSON_GetArrayItem(endpoints, 0))
        setStringIfDifferent(first, "host", secure ? impl->hostName : impl->hostEndpoint);
    if (numControlInterfaces >= 2) {
        if (cJSON* second = cJSON_GetArrayItem(endpoints, 1))
            setStringIfDifferent(second, "host", secure ? impl->hostName : redundantIp());
    }
}

// Writes the same gmid and lock state into every PTP clock of the document. A list entry that is
// not an object ends the update early, without announcing a change.
void Node::updateClockResource(std::string gmid, bool locked) {
    gmid = lowerCase(gmid);
    {
        std::lock_guard<std::mutex> lock(registrationMutex);
        const cJSON* clockList = cJSON_GetObjectItemCaseSensitive(data(), "clocks");
        cJSON* clock = nullptr;
        cJSON_ArrayForEach(clock, clockList) {
            if (!cJSON_IsObject(clock)) {
                VTL_ERROR("Error parsing 'clocks' array from node registration resource.\n");
                return;
            }
            // An entry without a ref_type reads as an empty text and is skipped like an internal
            // clock.
            if (std::string(vtl_json_get_str(clock, "ref_type", "")) != "ptp") continue;
            vtl_json_add_or_replace(clock, "locked", cJSON_CreateBool(locked));
            vtl_json_add_or_replace(clock, "gmid", cJSON_CreateString(gmid.c_str()));
        }
    }
    // Called after the inner block has released registrationMutex, so the lock covers the document
    // edit alone.
    registrationUpdated(false);
}

const std::string& Node::hostName() const { return impl->hostName; }
const std::string& Node::hostEndpoint() const { return impl->hostEndpoint; }

}  // namespace nmos
}  // namespace vantrel
