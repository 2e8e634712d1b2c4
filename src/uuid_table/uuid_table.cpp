// The UUID table. In random mode the table lives in a JSON file that must never
// be replaced by anything but a complete, newer table: a file that is there but
// cannot be used is refused rather than renewed, since a new table would give
// every resource a new id. In deterministic mode the ids come from the names
// and a MAC address, and the issued set guards against two names sharing one.
#include "uuid_table/uuid_table.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include <cjson/cJSON.h>
#include <uuid/uuid.h>

#include "util/file_util.h"
#include "util/log.h"
#include "util/string_util.h"
#include "vtl_json/vtl_json.h"

using vantrel::nmos::isUuidText;
using vantrel::nmos::JsonText;

struct UuidTableState {
    std::string filePath;                   // empty in deterministic mode
    cJSON* table = nullptr;                 // name -> UUID text; null when the file was refused
    vantrel::nmos::JsonMemberIndex byName;  // the members of table
    bool changed = false;
    bool deterministic = false;
    uint8_t mac[6] = {};
    std::unordered_set<std::string> issued;  // deterministic mode
};

namespace {

const size_t kUuidTextLength = 36;

// Null (logged) when the tree is not an object of UUID texts.
cJSON* checkedTable(cJSON* tree, const char* path) {
    if (!cJSON_IsObject(tree)) {
        VTL_ERROR("uuid_table %s is not a JSON object, not using it\n", path);
        cJSON_Delete(tree);
        return nullptr;
    }
    for (const cJSON* member = tree->child; member; member = member->next) {
        if (!cJSON_IsString(member) || !isUuidText(member->valuestring)) {
            VTL_ERROR("uuid_table %s member %s is not a UUID text, not using the table\n", path, member->string);
            cJSON_Delete(tree);
            return nullptr;
        }
    }
    return tree;
}

// The table held by the file, an empty table when there is no file, or null
// (logged) when the file is there but holds no usable table.
cJSON* readTableFile(const char* path) {
    if (!vantrel::nmos::file_exists(path)) {
        VTL_INFO("uuid_table %s creating new table\n", path);
        return cJSON_CreateObject();
    }
    JsonText text(vantrel::nmos::read_file_to_memory(path));
    if (!text) {
        VTL_ERROR("uuid_table %s cannot be read, not using it\n", path);
        return nullptr;
    }
    cJSON* tree = vantrel::nmos::vtl_json_create_from_buffer(text.get());
    if (!tree) {
        VTL_ERROR("uuid_table %s is not valid JSON, not using it\n", path);
        return nullptr;
    }
    cJSON* table = checkedTable(tree, path);
    if (table) VTL_INFO("uuid_table %s using existing table: %s\n", path, text.get());
    return table;
}

// djb2 of the name (64 bits, least significant byte first), two zero bytes and
// the MAC address; then the version digit '1' and the variant digit 'a'.
void makeDeterministicUuid(const char* name, const uint8_t mac[6], char text[kUuidTextLength + 1]) {
    uint64_t hash = 5381;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) hash = hash * 33 + *p;
    uuid_t bytes;
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(hash >> (8 * i));
    bytes[8] = 0;
    bytes[9] = 0;
    std::memcpy(bytes + 10, mac, 6);
    uuid_unparse_lower(bytes, text);
    text[14] = '1';
    text[19] = 'a';
}

}  // namespace

UuidTable::UuidTable(const char* filePath) : state(new UuidTableState) {
    state->filePath = filePath ? filePath : "";
    state->table = readTableFile(state->filePath.c_str());
    state->byName = vantrel::nmos::JsonMemberIndex(state->table);
}

UuidTable::UuidTable(const uint8_t mac[6]) : state(new UuidTableState) {
    VTL_INFO("Using deterministic uuids. Skipping reading from file\n");
    std::memcpy(state->mac, mac, sizeof state->mac);
    state->table = cJSON_CreateObject();
    state->deterministic = true;
}

UuidTable::~UuidTable() {
    cJSON_Delete(state->table);
    delete state;
}

bool UuidTable::valid() const { return state->table != nullptr; }

const char* UuidTable::get(const char* name) const {
    const cJSON* entry = state->byName.find(name);
    return cJSON_IsString(entry) ? entry->valuestring : nullptr;
}

bool UuidTable::usesDeterministicUuids() const { return state->deterministic; }

const char* UuidTable::createOrGet(const char* name) {
    if (!name || !valid()) return nullptr;
    if (const char* stored = get(name)) return stored;

    char uuid[kUuidTextLength + 1];
    if (usesDeterministicUuids()) {
        makeDeterministicUuid(name, state->mac, uuid);
        VTL_INFO("uuid_table deterministic entry key: %s uuid: %s\n", name, uuid);
        // Two names with equal hashes would share one id.
        if (state->issued.count(uuid)) {
            VTL_ERROR("uuid_table deterministic uuid %s for %s was already issued to another name\n", uuid, name);
            return nullptr;
        }
    } else {
        uuid_t bytes;
        uuid_generate(bytes);
        uuid_unparse_lower(bytes, uuid);
        VTL_INFO("uuid_table %s new entry key: %s uuid: %s\n", state->filePath.c_str(), name, uuid);
    }

    const cJSON* entry = cJSON_AddStringToObject(state->table, name, uuid);
    if (!entry) return nullptr;
    state->byName.add(entry);
    state->changed = true;
    if (usesDeterministicUuids()) state->issued.insert(uuid);
    return entry->valuestring;
}

bool UuidTable::persistIfChanged() {
    if (usesDeterministicUuids() || !state->changed) return true;
    VTL_INFO("uuid_table %s persisting because changed\n", state->filePath.c_str());
    if (vantrel::nmos::vtl_json_write_to_file(state->table, state->filePath.c_str()) != 0) return false;
    state->changed = false;
    return true;
}
