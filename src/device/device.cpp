/*
 * Builds a device's registration body and keeps the addresses in its controls current.
 * initRegistration has the base class go first, adds the control entries without an href, lets
 * updateConnectionUrls fill the hrefs in, and finally lists the senders and receivers found below
 * the device. updateConnectionUrls can also run alone later; it changes only entries that exist,
 * so their number stays as it was when the registration was built.
 */
#include "device/device.h"

#include "node_facts/node_facts.h"
#include "util/log.h"
#include "util/string_util.h"
#include "vtl_json/vtl_json.h"

// The sorted order of this set is the order of the control entries, on which the slots in
// updateConnectionUrls depend.
const std::set<std::string> gIS05SupportedVersions = {"v1.0", "v1.1"};
const std::set<std::string> gIS08SupportedVersions = {"v1.0"};

namespace vantrel {
namespace nmos {

namespace {

// Depth first below `resource`; senders and receivers are not descended into.
void collectSendersAndReceivers(const Resource* resource, cJSON* senders, cJSON* receivers) {
    for (const Resource* child : resource->children) {
        if (child->type() == Resource::Type::Sender)
            cJSON_AddItemToArray(senders, cJSON_CreateString(child->id.c_str()));
        else if (child->type() == Resource::Type::Receiver)
            cJSON_AddItemToArray(receivers, cJSON_CreateString(child->id.c_str()));
        else
            collectSendersAndReceivers(child, senders, receivers);
    }
}

// Two addresses on a single control interface are not enough: both addresses and a second
// interface are needed.
bool hasRedundantControlInterface(const NodeFacts& node) {
    return !node.primaryIp().empty() && !node.redundantIp().empty() && node.numControlInterfaces() >= 2;
}

}  // namespace

Device::Device(Resource* parentResource, const char* resourceName, const cJSON* config) {
    init(parentResource->node, parentResource, resourceName, config, vtl_json_get_file_path("device.json").c_str());
}

bool Device::initRegistration(const cJSON* config) {
    if (!Resource::initRegistration(config)) return false;
    cJSON* body = data();
    // The parent must be the node, as its id is written here as "node_id".
    vtl_json_add_or_replace(body, "node_id", cJSON_CreateString(parent->id.c_str()));
    // A cJSON item belongs to one tree, so the body gets a deep copy and the configuration keeps
    // its own.
    if (const cJSON* type = vtl_json_get(config, {"data", "type"}))
        vtl_json_add_or_replace(body, "type", cJSON_Duplicate(type, true));

    if (const cJSON* configured = cJSON_GetObjectItemCaseSensitive(config, "controls")) {
        cJSON* controls = vtl_json_add_or_replace(body, "controls", cJSON_CreateArray());
        const cJSON* control = nullptr;
        cJSON_ArrayForEach(control, configured) {
            const char* type = vtl_json_get_str(control, "type", nullptr);
            // One control without a type fails the whole registration, while a type other than
            // "connection_manager" is merely passed over.
            if (!type) {
                JsonText printed = vtl_json_to_str(configured);
                VTL_ERROR("Control does not have type %s\n", printed ? printed.get() : "");
                return false;
            }
            if (std::string(type) != "connection_manager") continue;
            for (const std::string& version : gIS05SupportedVersions) {
                std::string urn = "urn:x-nmos:control:sr-ctrl/" + version;
                // Both entries of a pair are alike at this point; only their position later
                // decides which host each one gets.
                int copies = hasRedundantControlInterface(*facts) ? 2 : 1;
                for (int i = 0; i < copies; ++i) {
                    cJSON* entry = cJSON_CreateObject();
                    cJSON_AddStringToObject(entry, "type", urn.c_str());
                    cJSON_AddItemToArray(controls, entry);
                }
            }
        }
    }
    // Must follow the loop above, since it sets hrefs only on entries already in the body.
    updateConnectionUrls();

    cJSON* senders = cJSON_CreateArray();
    cJSON* receivers = cJSON_CreateArray();
    collectSendersAndReceivers(this, senders, receivers);
    vtl_json_add_or_replace(body, "senders", senders);
    vtl_json_add_or_replace(body, "receivers", receivers);
    return true;
}

void Device::updateConnectionUrls() {
    bool changed = false;
    {
        // updateConnectionUrls must not be called with this mutex held, as std::mutex is not
        // recursive. `changed` carries the result out of the block, so registrationUpdated is
        // called after the lock is released.
        std::lock_guard<std::mutex> lock(registrationMutex);
        cJSON* controls = cJSON_GetObjectItemCaseSensitive(data(), "controls");
        if (!controls) return;
        const bool paired = hasRedundantControlInterface(*facts);
        // On a secure node both slots get the host name, so the two entries of a pair end up with
        // the same href.
        const std::string firstHost = facts->secure() ? facts->hostName() : facts->primaryIp();
        const std::string secondHost = facts->secure() ? facts->hostName() : facts->redundantIp();
        int pairedCount = 0;
        cJSON* control = nullptr;
        cJSON_ArrayForEach(control, controls) {
            const char* type = vtl_json_get_str(control, "type", nullptr);
            if (!type) continue;
            // A type ending in "sr-ctrl/v1.1" gives "v1.1" and the path "x-nmos/connection/v1.1/".
            std::string version = extractFromStringReverse("/", "", type);
            if (std::string(type).find("sr-ctrl") == std::string::npos) continue;
            bool supported = gIS05SupportedVersions.count(version) != 0;
            std::string path = "x-nmos/connection/" + version + "/";
            std::string href;
            if (paired) {
                // Even slots take the first host, odd ones the second. With one configured
                // manager, slots 0 and 1 are v1.0 and slots 2 and 3 are v1.1.
                int slot = pairedCount++;
                // The slot is counted before this test, so an unsupported version uses one up too.
                // Entries from slot 4 on are left as they are.
                if (!supported || slot >= 4) continue;
                href = createUrl(*facts, slot % 2 == 0 ? firstHost : secondHost, path);
            } else {
                if (!supported) continue;
                href = createUrl(*facts, path);
            }
            if (vtl_json_compare_add_or_replace(control, "href", cJSON_CreateString(href.c_str()))) changed = true;
        }
    }
    if (changed) registrationUpdated(false);
}

// Reports an update on each call, without comparing anything first.
void Device::is08StateChanged() { registrationUpdated(false); }

}  // namespace nmos
}  // namespace vantrel
