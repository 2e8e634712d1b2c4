// Registration documents of every resource: template loading, base members,
// interface bindings and TAI versioning.
#include "resource/resource.h"

#include "node_facts/node_facts.h"
#include "util/log.h"
#include "util/tai_time.h"
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

namespace {
// Text of the last versionSeconds result; node thread only.
std::string versionInSecs;
}  // namespace

// The tree owns its nodes: init links a child into its parent's list, and this loop deletes it
// along with everything below it, since each child's destructor does the same.
Resource::~Resource() {
    for (Resource* child : children) delete child;
    vtl_json_delete(registration);
}

bool Resource::init(Node* owner, Resource* parentResource, const char* resourceName, const cJSON* /*config*/,
                    const char* filename) {
    node = owner;
    parent = parentResource;
    if (parent) facts = parent->facts;
    cJSON* document = vtl_json_create_from_file(filename);
    if (!document) {
        VTL_ERROR("Error parsing %s\n", filename);
        return false;
    }
    // Take the UUID before linking anything, so a refused UUID leaves the
    // resource outside the tree and the lists.
    const char* uuid = facts ? facts->uuidFor(resourceName) : nullptr;
    if (!uuid) {
        VTL_ERROR("No uuid for resource: %s\n", resourceName);
        vtl_json_delete(document);
        return false;
    }
    vtl_json_delete(registration);
    registration = document;
    if (parent) parent->children.push_back(this);
    name = resourceName;
    id = uuid;
    if (cJSON* body = data()) vtl_json_add_or_replace(body, "id", cJSON_CreateString(id.c_str()));
    facts->addResource(this);  // the node files every resource but itself
    return true;
}

bool Resource::initRegistration(const cJSON* config) {
    if (!config) {
        VTL_ERROR("No configuration found for resource\n");
        return false;
    }
    cJSON* body = data();
    if (!body) {
        VTL_ERROR("Resource does not have data object\n");
        return false;
    }
    const char* label = vtl_json_get_str(config, "label", nullptr);
    const char* description = vtl_json_get_str(config, "description", nullptr);
    if (label) {
        vtl_json_add_or_replace(body, "label", cJSON_CreateString(label));
        vtl_json_add_or_replace(body, "description", cJSON_CreateString(description ? description : label));
    } else if (description) {
        vtl_json_add_or_replace(body, "description", cJSON_CreateString(description));
    }
    if (const cJSON* tags = cJSON_GetObjectItemCaseSensitive(config, "tags"))
        vtl_json_add_or_replace(body, "tags", cJSON_Duplicate(tags, true));
    // Only an array names interfaces (cJSON_GetArraySize counts an object's
    // members too); anything else binds as if nothing were configured.
    const cJSON* bindings = cJSON_GetObjectItemCaseSensitive(config, "interface_bindings");
    if (bindings && !cJSON_IsArray(bindings)) {
        VTL_WARN("Resource %s: \"interface_bindings\" is not an array; every interface with an address is bound\n",
                 name.c_str());
        bindings = nullptr;
    }
    initInterfaceBindings(*facts, body, cJSON_GetArraySize(bindings) > 0 ? bindings : nullptr);
    registrationUpdated(false);
    return true;
}

void Resource::updateRegistration(bool noTxtUpdate) { registrationUpdated(noTxtUpdate); }

void Resource::deleteRegistration() { registrationDeleted(); }

void Resource::registrationUpdated(bool noTxtUpdate) { registrationUpdated(noTxtUpdate, versionNow()); }

void Resource::registrationUpdated(bool noTxtUpdate, const std::string& version) {
    VTL_TRACE("%s\n", name.c_str());
    {
        std::lock_guard<std::mutex> lock(registrationMutex);
        if (cJSON* body = data()) vtl_json_add_or_replace(body, "version", cJSON_CreateString(version.c_str()));
    }
    facts->resourceRegistrationUpdated(this, noTxtUpdate);
}

std::string Resource::versionNow() {
    char version[25];
    get_current_tai_string(version, sizeof version);
    return version;
}

void Resource::registrationDeleted() { facts->resourceRegistrationDeleted(this); }

// Null when there is no document or no "data" member, so callers test one pointer for both. The
// result points into the registration and lasts only as long as that document.
cJSON* Resource::data() { return cJSON_GetObjectItemCaseSensitive(registration, "data"); }

const cJSON* Resource::data() const { return cJSON_GetObjectItemCaseSensitive(registration, "data"); }

// Returns a copy, so the text stays valid after the lock is released.
std::string Resource::version() {
    std::lock_guard<std::mutex> lock(registrationMutex);
    const char* text = vtl_json_get_str(data(), "version", nullptr);
    return text ? text : "";
}

// The result points to text shared by all resources: the next call, on whichever resource,
// overwrites it. Null without a "data" object.
const char* Resource::versionSeconds() {
    std::lock_guard<std::mutex> lock(registrationMutex);
    const cJSON* body = data();
    if (!body) return nullptr;
    std::string full = vtl_json_get_str(body, "version", "");
    // "1700000000:250" gives "1700000000"; without a colon, find returns npos and the whole text
    // is kept.
    versionInSecs = full.substr(0, full.find(':'));
    VTL_TRACE("Version string: %s\n", versionInSecs.c_str());
    return versionInSecs.c_str();
}

// Changes the document only. The version stays the same and the node is not told until
// updateRegistration is called.
bool Resource::setLabel(const std::string& label) {
    if (label.empty()) return false;
    std::lock_guard<std::mutex> lock(registrationMutex);
    cJSON* body = data();
    if (!body) {
        VTL_ERROR("Resource %s does not have data object\n", name.c_str());
        return false;
    }
    vtl_json_add_or_replace(body, "label", cJSON_CreateString(label.c_str()));
    return true;
}

bool Resource::updateTags(const char* tagName, const std::vector<std::string>& values) {
    std::lock_guard<std::mutex> lock(registrationMutex);
    VTL_TRACE("paramName is %s\n", tagName);
    cJSON* tags = cJSON_GetObjectItemCaseSensitive(data(), "tags");
    if (!cJSON_IsObject(tags)) {
        VTL_ERROR("Resource does not have tags object\n");
        return false;
    }
    // Replaces all earlier values of this tag; release() hands the new array over to the tags
    // object. As with setLabel, no new version is stamped.
    vtl_json_add_or_replace(tags, tagName, vtl_json_create_array(values).release());
    return true;
}

void Resource::initInterfaceBindings(const NodeFacts& node, cJSON* body, const cJSON* names) {
    if (!cJSON_GetObjectItemCaseSensitive(body, "interface_bindings")) return;
    cJSON* bindings = cJSON_CreateArray();
    const std::vector<NodeFacts::Interface> interfaces = node.interfaces();
    auto bindAll = [&](const char* wanted) {
        for (const NodeFacts::Interface& interface : interfaces) {
            if (interface.ip.empty()) continue;
            if (wanted && interface.name != wanted) continue;
            cJSON_AddItemToArray(bindings, cJSON_CreateString(interface.name.c_str()));
        }
    };
    if (!names) {
        bindAll(nullptr);
    } else {
        const cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, names) {
            if (cJSON_IsString(entry)) bindAll(entry->valuestring);
        }
    }
    vtl_json_add_or_replace(body, "interface_bindings", bindings);
}

std::string Resource::createUrl(const NodeFacts& node, const std::string& path) {
    return createUrl(node, node.hostEndpoint(), path);
}

std::string Resource::createUrl(const NodeFacts& node, const std::string& host, const std::string& path) {
    return std::string(node.secure() ? "https://" : "http://") + host + ":" + std::to_string(node.port()) + "/" + path;
}

const char* Resource::formatForMediaType(MediaType mediaType) {
    switch (mediaType) {
        case MediaType::Video:
            return "urn:x-nmos:format:video";
        case MediaType::Audio:
            return "urn:x-nmos:format:audio";
        case MediaType::Data:
            break;
    }
    return "urn:x-nmos:format:data";
}

// "sample_mode" is tested first and wins over "frame_width". A width that is 0 or written as a
// string, such as "1920", does not count and gives Data.
Resource::MediaType Resource::mediaTypeFromConfig(const cJSON* config) {
    if (cJSON_IsString(cJSON_GetObjectItemCaseSensitive(config, "sample_mode"))) return MediaType::Audio;
    const cJSON* width = cJSON_GetObjectItemCaseSensitive(config, "frame_width");
    if (cJSON_IsNumber(width) && width->valueint != 0) return MediaType::Video;
    return MediaType::Data;
}

int Resource::mediaTypeToDefaultRtpPayload(MediaType mediaType) {
    switch (mediaType) {
        case MediaType::Video:
            return 96;
        case MediaType::Audio:
            return 97;
        case MediaType::Data:
            return 100;
    }
    // Reached only by a value outside the enumeration, as each named type returns above.
    VTL_ERROR("No default RTP payload for unknown media type\n");
    return 96;
}

// The new object belongs to the caller until it is attached to a document. The fraction is stored
// as given, not reduced.
cJSON* Resource::createRational(int numerator, int denominator) {
    cJSON* value = cJSON_CreateObject();
    cJSON_AddNumberToObject(value, "numerator", numerator);
    cJSON_AddNumberToObject(value, "denominator", denominator);
    return value;
}

}  // namespace nmos
}  // namespace vantrel
