// JSON Merge Patch (RFC 7396) over cJSON trees, with the member order that
// cJSON's utilities give: a member the patch sets is taken out of its object,
// merged, and added again at the end. Names match byte for byte.
//
// The patch is applied to a copy of the target, which takes the target's place
// only when the whole patch has been applied: a failure part-way (no memory)
// leaves the caller's tree exactly as it was.
#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

namespace {

bool mergeInto(cJSON* object, const cJSON* patch);

// Deletes every member of `object` named exactly `name`.
void deleteMembers(cJSON* object, const char* name) {
    while (cJSON* member = cJSON_DetachItemFromObjectCaseSensitive(object, name)) cJSON_Delete(member);
}

// MergePatch(old, patch) of the RFC; consumes `old` (which may be null) and
// returns the new value, or null when memory ran out.
cJSON* mergeValue(cJSON* old, const cJSON* patch) {
    if (!cJSON_IsObject(patch)) {
        cJSON_Delete(old);
        return cJSON_Duplicate(patch, 1);
    }
    if (!cJSON_IsObject(old)) {
        cJSON_Delete(old);
        old = cJSON_CreateObject();
        if (!old) return nullptr;
    }
    if (!mergeInto(old, patch)) {
        cJSON_Delete(old);
        return nullptr;
    }
    return old;
}

// Applies the members of the object `patch` to the object `object` in place;
// false when memory ran out (`object` is then half-patched).
bool mergeInto(cJSON* object, const cJSON* patch) {
    for (const cJSON* change = patch->child; change; change = change->next) {
        if (!change->string) return false;
        if (cJSON_IsNull(change)) {
            deleteMembers(object, change->string);
            continue;
        }
        cJSON* old = cJSON_DetachItemFromObjectCaseSensitive(object, change->string);
        deleteMembers(object, change->string);  // duplicates of the name, if any
        cJSON* value = mergeValue(old, change);
        if (!value) return false;
        if (!cJSON_AddItemToObject(object, change->string, value)) {
            cJSON_Delete(value);
            return false;
        }
    }
    return true;
}

}  // namespace

cJSON* vtl_json_patch(cJSON* target, const cJSON* patch) {
    if (!patch) return nullptr;
    cJSON* result = nullptr;
    if (!cJSON_IsObject(patch)) {
        result = cJSON_Duplicate(patch, 1);
    } else {
        result = cJSON_IsObject(target) ? cJSON_Duplicate(target, 1) : cJSON_CreateObject();
        if (result && !mergeInto(result, patch)) {
            cJSON_Delete(result);
            result = nullptr;
        }
    }
    if (!result) return nullptr;
    vtl_json_delete(target);
    return result;
}

}  // namespace nmos
}  // namespace vantrel
