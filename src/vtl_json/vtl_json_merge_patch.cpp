// JSON Merge Patch (RFC 7396) over cJSON trees, with the member order that
// cJSON's utilities give: a member the patch sets is taken out of its object,
// merged, and added again at the end. Names match byte for byte.
//
// The patch is applied to a copy of the target, which takes the target's place
// only when the whole patch has been applied: a failure part-way (no memory)
// leaves the caller's tree exactly as it was.
//
// Cost: linear in the sizes of the target and the patch. An object that a
// patch of more than a few members changes is indexed by name once, so that
// tens of thousands of new names do not each search the whole object.
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vtl_json/vtl_json.h"

namespace vantrel {
namespace nmos {

namespace {

// What a null member of the patch does.
enum class NullMember { Removes, IsAValue };

// A patch of at most this many members looks names up by walking the object.
constexpr int kMembersWithoutIndex = 8;

// The members of one object by name, duplicates in object order. Keys point
// into the members' own names: an entry is taken out before its members go.
class MemberIndex {
public:
    explicit MemberIndex(cJSON* object) {
        for (cJSON* member = object->child; member; member = member->next)
            if (member->string) byName[member->string].push_back(member);
    }
    // Every member named `name`, taken out of the index.
    std::vector<cJSON*> take(const char* name) {
        std::vector<cJSON*> members;
        auto found = byName.find(name);
        if (found == byName.end()) return members;
        members = std::move(found->second);
        byName.erase(found);
        return members;
    }
    void add(cJSON* member) { byName[member->string].push_back(member); }

private:
    std::unordered_map<std::string_view, std::vector<cJSON*>> byName;
};

// The members of `object` named `name`, in object order, found by walking it.
std::vector<cJSON*> membersNamed(cJSON* object, const char* name) {
    std::vector<cJSON*> members;
    for (cJSON* member = object->child; member; member = member->next)
        if (member->string && std::string_view(member->string) == name) members.push_back(member);
    return members;
}

bool mergeInto(cJSON* object, const cJSON* patch, NullMember nulls);

// MergePatch(old, patch) of the RFC; consumes `old` (which may be null) and
// returns the new value, or null when memory ran out.
cJSON* mergeValue(cJSON* old, const cJSON* patch, NullMember nulls) {
    if (!cJSON_IsObject(patch)) {
        cJSON_Delete(old);
        return cJSON_Duplicate(patch, 1);
    }
    if (!cJSON_IsObject(old)) {
        cJSON_Delete(old);
        old = cJSON_CreateObject();
        if (!old) return nullptr;
    }
    if (!mergeInto(old, patch, nulls)) {
        cJSON_Delete(old);
        return nullptr;
    }
    return old;
}

// Applies the members of the object `patch` to the object `object` in place;
// false when memory ran out (`object` is then half-patched).
bool mergeInto(cJSON* object, const cJSON* patch, NullMember nulls) {
    std::unique_ptr<MemberIndex> index;
    if (cJSON_GetArraySize(patch) > kMembersWithoutIndex) index = std::make_unique<MemberIndex>(object);
    for (const cJSON* change = patch->child; change; change = change->next) {
        if (!change->string) return false;
        std::vector<cJSON*> members = index ? index->take(change->string) : membersNamed(object, change->string);
        // The first member of the name is merged; duplicates of it go.
        cJSON* old = nullptr;
        for (cJSON* member : members) {
            cJSON_DetachItemViaPointer(object, member);
            if (old)
                cJSON_Delete(member);
            else
                old = member;
        }
        if (cJSON_IsNull(change) && nulls == NullMember::Removes) {
            cJSON_Delete(old);
            continue;
        }
        cJSON* value = mergeValue(old, change, nulls);
        if (!value) return false;
        if (!cJSON_AddItemToObject(object, change->string, value)) {
            cJSON_Delete(value);
            return false;
        }
        if (index) index->add(value);
    }
    return true;
}

cJSON* patchTree(cJSON* target, const cJSON* patch, NullMember nulls) {
    if (!patch) return nullptr;
    cJSON* result = nullptr;
    if (!cJSON_IsObject(patch)) {
        result = cJSON_Duplicate(patch, 1);
    } else {
        result = cJSON_IsObject(target) ? cJSON_Duplicate(target, 1) : cJSON_CreateObject();
        bool merged = false;
        try {
            merged = result && mergeInto(result, patch, nulls);
        } catch (const std::bad_alloc&) {
            merged = false;
        }
        if (!merged) {
            cJSON_Delete(result);
            result = nullptr;
        }
    }
    if (!result) return nullptr;
    vtl_json_delete(target);
    return result;
}

}  // namespace

cJSON* vtl_json_patch(cJSON* target, const cJSON* patch) { return patchTree(target, patch, NullMember::Removes); }

cJSON* vtl_json_patch_keeping_nulls(cJSON* target, const cJSON* patch) {
    return patchTree(target, patch, NullMember::IsAValue);
}

}  // namespace nmos
}  // namespace vantrel
