// JSON access over cJSON trees: configuration paths, files, comment stripping,
// typed getters with defaults, in-place edits, JSON Merge Patch and printing.
//
// Ownership: trees returned by the create functions belong to the caller
// (vtl_json_delete). Getters return pointers into the tree they were given,
// valid while that tree is unchanged. Inserting functions take ownership of the
// item passed in. None of these functions logs or locks.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <cjson/cJSON.h>

namespace vantrel {
namespace nmos {

// The directory that holds registration templates, staged templates,
// "patch_configs" files and "schemas/".
extern const char* const kConfigDirectory;  // "/var/opt/vantrel/config/json/"

struct StringDeleter {
    void operator()(char* text) const { free(text); }
};
using JsonText = std::unique_ptr<char, StringDeleter>;

struct JsonDeleter {
    void operator()(cJSON* tree) const;
};
using JsonArray = std::unique_ptr<cJSON, JsonDeleter>;
using JsonTree = std::unique_ptr<cJSON, JsonDeleter>;  // an owned tree of any kind

// kConfigDirectory + "/" + name (the doubled slash is kept).
std::string vtl_json_get_file_path(const char* name);

cJSON* vtl_json_create_from_buffer(const char* text);        // null: not JSON
cJSON* vtl_json_create_from_file(const char* path);          // null: unreadable or not JSON
cJSON* vtl_json_create_from_default_path(const char* name);  // from the configuration directory

// 0 when the whole file reached the disk; -1 on any failure (no tree, an empty
// path, printing, or any failure of replace_file, util/file_util.h, which
// replaces `path` only by a complete new file written beside it); errno then
// tells why.
int vtl_json_write_to_file(const cJSON* tree, const char* path);

void vtl_json_delete(cJSON* tree);  // null is ignored

// Walks objects by member name and arrays by decimal index; empty path: null.
cJSON* vtl_json_get(const cJSON* tree, const std::vector<std::string>& path);

int vtl_json_get_bool(const cJSON* object, const char* key, int defaultValue);
int vtl_json_get_int(const cJSON* object, const char* key, int defaultValue);
const char* vtl_json_get_str(const cJSON* object, const char* key, const char* defaultValue);
cJSON* vtl_json_get_array(const cJSON* object, const char* key);
const char* vtl_json_get_string_element_from_array(const cJSON* array, int index);
int vtl_json_get_number_element_from_array(const cJSON* array, int index);  // -1 when absent

// The members of an object by name, for many lookups in a large object: the
// first member of each name, the one cJSON_GetObjectItemCaseSensitive finds.
// The keys are the members' own names, so the index holds while the indexed
// members stay in their object.
class JsonMemberIndex {
public:
    JsonMemberIndex() = default;
    explicit JsonMemberIndex(const cJSON* object);  // empty for anything but an object
    // Indexes a member added to the object; an earlier one of its name stays.
    void add(const cJSON* member);
    const cJSON* find(const char* name) const;  // null when absent (or null)

private:
    std::unordered_map<std::string_view, const cJSON*> members;
};

// Sets the member `key` to `item`. The member named exactly `key` is replaced
// in its place; failing that, one whose name differs only in letter case is
// replaced in its place (taking the name `key`); otherwise `item` is added at
// the end. Every other member whose name equals `key` ignoring case is removed,
// so no case-only duplicates remain. Takes ownership of `item` in every case;
// returns it, or null (with `item` deleted) when `object` is not an object,
// `key` is null or memory ran out.
cJSON* vtl_json_add_or_replace(cJSON* object, const char* key, cJSON* item);
// As vtl_json_add_or_replace, but only when the document would change: 0 when
// the member named exactly `key` equals `item` (cJSON_Compare, case-sensitive
// names) and no other member matches `key` ignoring case; `item` is then
// deleted. Otherwise 1 after the replacement (0 when it failed). Takes
// ownership of `item` in every case.
int vtl_json_compare_add_or_replace(cJSON* object, const char* key, cJSON* item);

// Drops comments that stand at the start of a line ("//" to the line end with
// its line break, "/*" through "*/"). Null for an empty text; caller frees.
char* vtl_json_strip_comments(const char* text);

// JSON Merge Patch (RFC 7396): null members delete, a non-object patch replaces
// the target whole, member names match case-sensitively, and a member that the
// patch sets moves to the end of its object. `target` may be null.
// Ownership: on success the returned tree takes the place of `target`, which
// has been freed: the caller owns the result and must no longer use `target`
// (cJSON* merged = vtl_json_patch(config, patch); if (merged) config = merged;).
// On failure (null: `patch` is null, or memory ran out) nothing has changed:
// `target` is untouched and still the caller's. `patch` is only read and stays
// the caller's.
cJSON* vtl_json_patch(cJSON* target, const cJSON* patch);
// As vtl_json_patch, except that a null member of the patch sets the member to
// null instead of deleting it: the merge of documents, such as the IS-05 ones,
// in which null is a value of its own.
cJSON* vtl_json_patch_keeping_nulls(cJSON* target, const cJSON* patch);

JsonText vtl_json_to_str(const cJSON* tree);  // formatted; empty when printing fails
// `text` as the inside of a JSON string (escaped, without the quotes), for
// outside text written into a JSON body; "" when memory ran out.
std::string vtl_json_string_content(const std::string& text);
// One string element per value, in order; empty handle when memory ran out.
JsonArray vtl_json_create_array(const std::vector<std::string>& values);

// Outside bodies (requests) are refused when arrays and objects nest deeper
// than this: the schema validator and the printers recurse once per level.
constexpr int kMaxRequestNesting = 64;

// What a request body's text holds, counted on the text in one pass that
// allocates nothing, so that a body can be refused before its tree is built.
// Exact for JSON text; of other text, cJSON builds no more before it gives up
// (but for the one item it fails in). Values are what cJSON makes one item of each: strings,
// numbers, literals, arrays and objects (member names are not values).
struct JsonTextCounts {
    int depth = 0;              // the deepest nesting of arrays and objects
    size_t values = 0;          // of the whole text
    size_t elements = 0;        // of the outermost array, or members of the outermost object
    size_t largestElement = 0;  // values of the largest of those elements (or member values)

    // Refused as not JSON; counting stopped at the level over the limit.
    bool nestsTooDeep() const { return depth > kMaxRequestNesting; }
};
JsonTextCounts vtl_json_count_request(const char* text);  // null counts nothing

// The tree of a request body; null when it is not JSON or nests deeper than
// kMaxRequestNesting (checked before parsing). The caller owns the tree.
cJSON* vtl_json_create_from_request(const char* text);

// Calls `use` with each element of the outermost array of request body
// `text`, or the value of each member of its outermost object, in order, as
// cJSON_Parse of the whole text would give them; each is parsed alone and
// deleted after the call, so that no more than one element's tree exists at
// a time. `use` may change the element it gets. The whole text is checked
// first: false, and `use` is never called, when vtl_json_create_from_request
// would refuse it. A body that is neither an array nor an object has no
// elements. An element that cannot be parsed for want of memory ends the walk.
bool vtl_json_for_each_request_element(const char* text, const std::function<void(cJSON* element)>& use);

// Validates `json` against `schema` (both JSON texts). 1 valid; -1 when either
// does not parse or the document is invalid (the reason is logged).
int vtl_json_validate(const char* json, const char* schema);
// Validates the tree `document` against the schema file `schemaName` of the
// configuration directory (e.g. "schemas/v1.0-sender-stage-schema.json"), with
// the same results and messages; a file that cannot be read counts as a
// schema that does not parse. The compiled schema is kept and used again until
// that file, or a file its "$ref"s name, changes. Any thread.
int vtl_json_validate_file(const cJSON* document, const char* schemaName);

}  // namespace nmos
}  // namespace vantrel
