// JSON access over cJSON: configuration paths, files, typed getters with
// defaults, in-place member edits and printing.
#include "vtl_json/vtl_json.h"

#include <cerrno>
#include <cstring>

#include "util/file_util.h"

namespace vantrel {
namespace nmos {

const char* const kConfigDirectory = "/var/opt/vantrel/config/json/";

void JsonDeleter::operator()(cJSON* tree) const { vtl_json_delete(tree); }

std::string vtl_json_get_file_path(const char* name) { return std::string(kConfigDirectory) + "/" + name; }

cJSON* vtl_json_create_from_buffer(const char* text) { return text ? cJSON_Parse(text) : nullptr; }

cJSON* vtl_json_create_from_file(const char* path) {
    char* text = read_file_to_memory(path);
    if (!text) return nullptr;
    cJSON* tree = vtl_json_create_from_buffer(text);
    free(text);
    return tree;
}

cJSON* vtl_json_create_from_default_path(const char* name) {
    return vtl_json_create_from_file(vtl_json_get_file_path(name).c_str());
}

int vtl_json_write_to_file(const cJSON* tree, const char* path) {
    if (!tree || !path || !*path) return -1;
    char* text = cJSON_Print(tree);
    if (!text) return -1;
    const bool written = replace_file(path, text, std::strlen(text));
    const int cause = errno;
    free(text);
    errno = cause;  // why the write failed, for the caller's message
    return written ? 0 : -1;
}

void vtl_json_delete(cJSON* tree) {
    if (tree) cJSON_Delete(tree);
}

cJSON* vtl_json_get(const cJSON* tree, const std::vector<std::string>& path) {
    if (path.empty()) return nullptr;
    cJSON* current = const_cast<cJSON*>(tree);
    for (const std::string& piece : path) {
        if (cJSON_IsArray(current)) {
            // strtol: leading blanks and a sign are allowed, no digits reads 0,
            // and an index too large for a long saturates (and so is too large).
            long index = std::strtol(piece.c_str(), nullptr, 10);
            if (index < 0 || index >= cJSON_GetArraySize(current)) return nullptr;
            current = cJSON_GetArrayItem(current, static_cast<int>(index));
        } else if (cJSON_IsObject(current)) {
            current = cJSON_GetObjectItemCaseSensitive(current, piece.c_str());
        } else {
            return nullptr;
        }
        if (!current) return nullptr;
    }
    return current;
}

int vtl_json_get_bool(const cJSON* object, const char* key, int defaultValue) {
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(object, key);
    if (!cJSON_IsBool(member)) return defaultValue;
    return cJSON_IsTrue(member) ? 1 : 0;
}

int vtl_json_get_int(const cJSON* object, const char* key, int defaultValue) {
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsNumber(member) ? member->valueint : defaultValue;
}

const char* vtl_json_get_str(const cJSON* object, const char* key, const char* defaultValue) {
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(member) && member->valuestring ? member->valuestring : defaultValue;
}

cJSON* vtl_json_get_array(const cJSON* object, const char* key) {
    cJSON* member = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsArray(member) ? member : nullptr;
}

JsonMemberIndex::JsonMemberIndex(const cJSON* object) {
    if (!cJSON_IsObject(object)) return;
    for (const cJSON* member = object->child; member; member = member->next) add(member);
}

void JsonMemberIndex::add(const cJSON* member) {
    if (member && member->string) members.emplace(member->string, member);
}

const cJSON* JsonMemberIndex::find(const char* name) const {
    if (!name) return nullptr;
    auto found = members.find(name);
    return found == members.end() ? nullptr : found->second;
}

namespace {

const cJSON* arrayElement(const cJSON* array, int index) {
    if (!cJSON_IsArray(array) || index < 0 || index >= cJSON_GetArraySize(array)) return nullptr;
    return cJSON_GetArrayItem(array, index);
}

}  // namespace

const char* vtl_json_get_string_element_from_array(const cJSON* array, int index) {
    const cJSON* element = arrayElement(array, index);
    return cJSON_IsString(element) ? element->valuestring : nullptr;
}

int vtl_json_get_number_element_from_array(const cJSON* array, int index) {
    const cJSON* element = arrayElement(array, index);
    return cJSON_IsNumber(element) ? element->valueint : -1;
}

namespace {

// ASCII letters only, byte for byte otherwise: the locale must not decide
// whether two member names collide.
bool equalsIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

// The member that a new `key` takes the place of: the first one named exactly
// `key`, else the first one whose name differs from it only in letter case.
cJSON* memberToReplace(const cJSON* object, const char* key) {
    cJSON* exact = cJSON_GetObjectItemCaseSensitive(object, key);
    if (exact) return exact;
    for (cJSON* child = object->child; child; child = child->next) {
        if (child->string && equalsIgnoringCase(child->string, key)) return child;
    }
    return nullptr;
}

// Whether a member other than `keep` has a name equal to `key` ignoring case.
bool hasOtherCaseMatch(const cJSON* object, const char* key, const cJSON* keep) {
    for (const cJSON* child = object->child; child; child = child->next) {
        if (child != keep && child->string && equalsIgnoringCase(child->string, key)) return true;
    }
    return false;
}

// Gives `item` the name `key` in cJSON's allocator, as cJSON_AddItemToObject would.
bool setName(cJSON* item, const char* key) {
    size_t length = std::strlen(key) + 1;
    char* name = static_cast<char*>(cJSON_malloc(length));
    if (!name) return false;
    std::memcpy(name, key, length);
    if (!(item->type & cJSON_StringIsConst) && item->string) cJSON_free(item->string);
    item->string = name;
    item->type &= ~cJSON_StringIsConst;
    return true;
}

}  // namespace

// cJSON's own replace-in-object matches names ignoring case while every lookup
// here is exact, so it could replace "Label" for "label" or leave both. One
// member per name ignoring case remains: the replaced one, in its old place.
cJSON* vtl_json_add_or_replace(cJSON* object, const char* key, cJSON* item) {
    if (!item) return nullptr;
    if (!cJSON_IsObject(object) || !key) {
        cJSON_Delete(item);
        return nullptr;
    }
    cJSON* target = memberToReplace(object, key);
    for (cJSON* child = object->child; child;) {
        cJSON* next = child->next;
        if (child != target && child->string && equalsIgnoringCase(child->string, key))
            cJSON_Delete(cJSON_DetachItemViaPointer(object, child));
        child = next;
    }
    bool inserted = target ? setName(item, key) && cJSON_ReplaceItemViaPointer(object, target, item)
                           : cJSON_AddItemToObject(object, key, item);
    if (!inserted) {
        cJSON_Delete(item);
        return nullptr;
    }
    return item;
}

int vtl_json_compare_add_or_replace(cJSON* object, const char* key, cJSON* item) {
    if (!item) return 0;
    const cJSON* existing = cJSON_IsObject(object) && key ? cJSON_GetObjectItemCaseSensitive(object, key) : nullptr;
    if (existing && cJSON_Compare(existing, item, 1) && !hasOtherCaseMatch(object, key, existing)) {
        cJSON_Delete(item);
        return 0;
    }
    return vtl_json_add_or_replace(object, key, item) ? 1 : 0;
}

JsonText vtl_json_to_str(const cJSON* tree) { return JsonText(tree ? cJSON_Print(tree) : nullptr); }

std::string vtl_json_string_content(const std::string& text) {
    std::string content;
    cJSON* item = cJSON_CreateString(text.c_str());
    JsonText quoted(item ? cJSON_PrintUnformatted(item) : nullptr);
    cJSON_Delete(item);
    if (quoted) content.assign(quoted.get() + 1, std::strlen(quoted.get()) - 2);
    return content;
}

JsonArray vtl_json_create_array(const std::vector<std::string>& values) {
    JsonArray array(cJSON_CreateArray());
    if (!array) return array;
    for (const std::string& value : values) {
        cJSON* element = cJSON_CreateString(value.c_str());
        if (!element || !cJSON_AddItemToArray(array.get(), element)) {
            cJSON_Delete(element);
            return JsonArray();
        }
    }
    return array;
}

}  // namespace nmos
}  // namespace vantrel
