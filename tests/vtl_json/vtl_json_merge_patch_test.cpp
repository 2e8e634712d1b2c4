// JSON Merge Patch: the RFC 7396 examples, member order, exact names, the
// indexed path of large patches, the form in which null is a value, linear
// time, ownership and failure part-way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>

#include "support/json_text.h"
#include "vtl_json/vtl_json.h"

using vantrel::nmos::vtl_json_patch;
using vantrel_test::compact;
using vantrel_test::Json;
using vantrel_test::parse;

namespace {

// One patch as JSON text. Where a test compares a member with compact() output, that text must be
// written without spaces and in the exact member order, or the case fails though the trees are
// equal.
struct PatchCase {
    const char* name;
    const char* target;
    const char* patch;
    const char* result;
};

// Tests are listed by case name, not by the bytes of the case.
void PrintTo(const PatchCase& c, std::ostream* out) { *out << c.name; }

// RFC 7396, Appendix A, every row.
const PatchCase kRfcExamples[] = {
    {"replace_member", R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
    {"add_member", R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
    {"remove_member", R"({"a":"b"})", R"({"a":null})", R"({})"},
    {"remove_one_of_two", R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
    {"array_by_string", R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
    {"string_by_array", R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})"},
    {"nested_object", R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
    {"array_replaced_whole", R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
    {"array_by_array", R"(["a","b"])", R"(["c","d"])", R"(["c","d"])"},
    {"object_by_array", R"({"a":"b"})", R"(["c"])", R"(["c"])"},
    {"object_by_null", R"({"a":"foo"})", "null", "null"},
    {"object_by_string", R"({"a":"foo"})", R"("bar")", R"("bar")"},
    {"null_member_in_target_kept", R"({"e":null})", R"({"a":1})", R"({"e":null,"a":1})"},
    {"array_by_object", R"([1,2])", R"({"a":"b","c":null})", R"({"a":"b"})"},
    {"nested_nulls_leave_empty_objects", R"({})", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
};

class VtlJsonPatchRfc : public testing::TestWithParam<PatchCase> {};

TEST_P(VtlJsonPatchRfc, GivesTheRfcResult) {
    const PatchCase& c = GetParam();
    Json patch = parse(c.patch);
    Json expected = parse(c.result);
    // The target is passed as a bare pointer because a successful patch takes it over; Json then
    // owns only the result.
    Json result(vtl_json_patch(cJSON_Parse(c.target), patch.get()));
    ASSERT_NE(nullptr, result);
    // The last argument makes names case-sensitive. cJSON_Compare ignores the order of object
    // members, so order is left to VtlJsonPatchOrder.
    EXPECT_TRUE(cJSON_Compare(expected.get(), result.get(), 1))
        << c.target << " + " << c.patch << " gave " << compact(result.get()) << ", not " << c.result;
    EXPECT_EQ(c.patch, compact(patch.get()));  // the patch is only read
}

// The case name becomes part of the test name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(VtlJson, VtlJsonPatchRfc, testing::ValuesIn(kRfcExamples),
                         [](const testing::TestParamInfo<PatchCase>& info) { return std::string(info.param.name); });

// Exact member order, as the printed text shows it.
const PatchCase kOrder[] = {
    {"set_member_moves_to_the_end", R"({"a":1,"b":2,"c":3})", R"({"a":9})", R"({"b":2,"c":3,"a":9})"},
    {"merged_object_moves_to_the_end", R"({"a":{"x":1},"b":2})", R"({"a":{"y":2}})", R"({"b":2,"a":{"x":1,"y":2}})"},
    {"new_members_in_patch_order", R"({"z":0})", R"({"b":1,"a":2})", R"({"z":0,"b":1,"a":2})"},
    {"deleted_member_leaves_the_rest", R"({"a":1,"b":2,"c":3})", R"({"b":null})", R"({"a":1,"c":3})"},
    {"names_match_exactly", R"({"A":1})", R"({"a":2})", R"({"A":1,"a":2})"},
    {"null_deletes_only_the_exact_name", R"({"A":1,"a":2})", R"({"a":null})", R"({"A":1})"},
    {"duplicate_names_become_one", R"({"a":1,"b":0,"a":2})", R"({"a":3})", R"({"b":0,"a":3})"},
    {"null_deletes_every_duplicate", R"({"a":1,"b":0,"a":2})", R"({"a":null})", R"({"b":0})"},
    {"empty_patch_changes_nothing", R"({"a":1,"b":2})", R"({})", R"({"a":1,"b":2})"},
};

class VtlJsonPatchOrder : public testing::TestWithParam<PatchCase> {};

// Compares printed text, so a member in the wrong place fails here. For {"a":1,"b":2,"c":3}
// patched with {"a":9}, the old "a" goes and the new one is appended: {"b":2,"c":3,"a":9}.
TEST_P(VtlJsonPatchOrder, GivesTheExactText) {
    const PatchCase& c = GetParam();
    Json patch = parse(c.patch);
    Json result(vtl_json_patch(cJSON_Parse(c.target), patch.get()));
    EXPECT_EQ(c.result, compact(result.get())) << c.target << " + " << c.patch;
}

INSTANTIATE_TEST_SUITE_P(VtlJson, VtlJsonPatchOrder, testing::ValuesIn(kOrder),
                         [](const testing::TestParamInfo<PatchCase>& info) { return std::string(info.param.name); });

// Patches of more than a few members look names up in an index of the object:
// the same results, member order and duplicates included.
const PatchCase kIndexed[] = {
    {"set_members_move_to_the_end", R"({"a":1,"b":2,"c":3})",
     R"({"a":9,"n1":1,"n2":2,"n3":3,"n4":4,"n5":5,"n6":6,"n7":7,"n8":8})",
     R"({"b":2,"c":3,"a":9,"n1":1,"n2":2,"n3":3,"n4":4,"n5":5,"n6":6,"n7":7,"n8":8})"},
    {"duplicates_and_nulls", R"({"a":1,"b":0,"a":2,"c":{"x":1},"A":3})",
     R"({"a":3,"c":{"y":2},"b":null,"n1":1,"n2":2,"n3":3,"n4":4,"n5":5,"n6":6,"a":4})",
     R"({"A":3,"c":{"x":1,"y":2},"n1":1,"n2":2,"n3":3,"n4":4,"n5":5,"n6":6,"a":4})"},
    {"a_name_set_twice_in_the_patch", R"({"a":{"x":1}})",
     R"({"a":{"y":2},"n1":1,"n2":2,"n3":3,"n4":4,"n5":5,"n6":6,"n7":7,"a":{"z":3}})",
     R"({"n1":1,"n2":2,"n3":3,"n4":4,"n5":5,"n6":6,"n7":7,"a":{"x":1,"y":2,"z":3}})"},
};

// Runs the same exact-text test over the large patches; the prefix must differ from the one above.
// In duplicates_and_nulls, "a":3 replaces both old "a" members, "c" is merged and moves to the
// end, "b" goes, and the later "a":4 replaces the 3 and ends up after "n6".
INSTANTIATE_TEST_SUITE_P(VtlJsonIndexed, VtlJsonPatchOrder, testing::ValuesIn(kIndexed),
                         [](const testing::TestParamInfo<PatchCase>& info) { return std::string(info.param.name); });

// Where null is a value: it sets the member, at any depth; the rest merges
// as above.
const PatchCase kKeepingNulls[] = {
    {"null_sets_null", R"({"a":"b","c":1})", R"({"a":null})", R"({"c":1,"a":null})"},
    {"null_adds_a_member", R"({"a":1})", R"({"b":null})", R"({"a":1,"b":null})"},
    {"nested_nulls", R"({"f":{"data":"v=0","type":"application/sdp"}})", R"({"f":{"data":null,"type":null}})",
     R"({"f":{"data":null,"type":null}})"},
    {"null_replaces_an_object", R"({"a":{"b":1}})", R"({"a":null})", R"({"a":null})"},
    {"object_merges_into_null", R"({"a":null})", R"({"a":{"b":null}})", R"({"a":{"b":null}})"},
    {"duplicates_become_one_null", R"({"a":1,"b":0,"a":2})", R"({"a":null})", R"({"b":0,"a":null})"},
    {"indexed", R"({"a":1})", R"({"a":null,"n1":null,"n2":2,"n3":3,"n4":4,"n5":5,"n6":6,"n7":7,"n8":8})",
     R"({"a":null,"n1":null,"n2":2,"n3":3,"n4":4,"n5":5,"n6":6,"n7":7,"n8":8})"},
    {"null_patch_replaces_the_target", R"({"a":1})", "null", "null"},
};

// A fixture of its own, since the same inputs give other results here: {"a":{"b":1}} patched with
// {"a":null} becomes {"a":null}, where vtl_json_patch gives {}.
class VtlJsonPatchKeepingNulls : public testing::TestWithParam<PatchCase> {};

TEST_P(VtlJsonPatchKeepingNulls, GivesTheExactText) {
    const PatchCase& c = GetParam();
    Json patch = parse(c.patch);
    Json result(vantrel::nmos::vtl_json_patch_keeping_nulls(cJSON_Parse(c.target), patch.get()));
    EXPECT_EQ(c.result, compact(result.get())) << c.target << " + " << c.patch;
    EXPECT_EQ(c.patch, compact(patch.get()));  // the patch is only read
}

INSTANTIATE_TEST_SUITE_P(VtlJson, VtlJsonPatchKeepingNulls, testing::ValuesIn(kKeepingNulls),
                         [](const testing::TestParamInfo<PatchCase>& info) { return std::string(info.param.name); });

// Time linear in the patch: a hundred thousand new names into an object that
// holds as many takes well under a second, where a search per name would take
// minutes.
TEST(VtlJsonPatch, ManyNamesMergeInLinearTime) {
    constexpr int kNames = 100000;
    Json target(cJSON_CreateObject());
    Json patch(cJSON_CreateObject());
    for (int i = 0; i < kNames; ++i) {
        // The "old" and "new" names never meet, so each patch member is a name the target lacks,
        // the case in which a search per name would walk the whole object.
        cJSON_AddNumberToObject(target.get(), ("old" + std::to_string(i)).c_str(), i);
        cJSON_AddNumberToObject(patch.get(), ("new" + std::to_string(i)).c_str(), i);
    }
    // One deletion among the additions, which shows that the lookup still finds a member in a
    // large object.
    cJSON_AddNullToObject(patch.get(), "old7");
    // The clock starts after both trees are built, so only the merge is measured.
    const auto begin = std::chrono::steady_clock::now();
    // release() gives the target up to the call; keeping it in the Json as well would delete it
    // twice.
    Json result(vtl_json_patch(target.release(), patch.get()));
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_NE(nullptr, result);
    // 100000 old names plus 100000 new ones, less the deleted "old7", make 199999.
    EXPECT_EQ(2 * kNames - 1, cJSON_GetArraySize(result.get()));
    EXPECT_EQ(nullptr, cJSON_GetObjectItemCaseSensitive(result.get(), "old7"));
    EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(VtlJsonPatch, NoTargetTakesTheObjectPatch) {
    Json patch = parse(R"({"a":{"b":null,"c":1}})");
    Json result(vtl_json_patch(nullptr, patch.get()));
    // A missing target acts as an empty object, and the patch is still merged, not copied: the
    // nested null "b" is dropped and "c" stays.
    EXPECT_EQ(R"({"a":{"c":1}})", compact(result.get()));
}

TEST(VtlJsonPatch, NoPatchFailsAndLeavesTheTarget) {
    Json target = parse(R"({"a":1})");
    // get() and not release(): a failed call does not take the target over, so the Json must go on
    // owning it.
    EXPECT_EQ(nullptr, vtl_json_patch(target.get(), nullptr));
    EXPECT_EQ(R"({"a":1})", compact(target.get()));  // still the caller's, unchanged
}

// cJSON allocations through a counter that refuses every one after a budget.
int gAllocationsLeft = -1;  // -1: no limit
// With a budget of 2, two calls succeed and the third and later ones return null. The counter
// stays at 0 once it gets there; going on to -1 would lift the limit.
void* limitedMalloc(size_t size) {
    if (gAllocationsLeft == 0) return nullptr;
    if (gAllocationsLeft > 0) --gAllocationsLeft;
    return malloc(size);
}

// Puts the budget in force for one scope. Hooks and counter are global to the process, so two of
// these must not overlap, and what is allocated inside may be freed after the scope because both
// sides use the ordinary free.
class LimitedAllocations {
public:
    explicit LimitedAllocations(int budget) {
        gAllocationsLeft = budget;
        cJSON_Hooks hooks{limitedMalloc, free};
        cJSON_InitHooks(&hooks);
    }
    ~LimitedAllocations() {
        // A null argument gives cJSON its default malloc and free back.
        cJSON_InitHooks(nullptr);
        gAllocationsLeft = -1;
    }
};

TEST(VtlJsonPatch, FailurePartWayLeavesTheTargetAsItWas) {
    const char* targetText = R"({"a":{"b":"c","keep":[1,2]},"x":"y","gone":1})";
    const char* patchText = R"({"a":{"b":"d","c":null,"n":{"deep":[1,{"e":"f"}]}},"gone":null,"new":"v"})";
    Json patch = parse(patchText);
    Json expected = parse(R"({"a":{"keep":[1,2],"b":"d","n":{"deep":[1,{"e":"f"}]}},"x":"y","new":"v"})");
    int failures = 0;
    // Each round allows one allocation more than the last, so the failure moves through the merge
    // step by step until the first budget that suffices ends the loop.
    for (int budget = 0; budget < 1000; ++budget) {
        cJSON* target = cJSON_Parse(targetText);
        cJSON* result;
        {
            LimitedAllocations limit(budget);
            // Only the patch call runs under the limit. The target is parsed before it and the
            // results are printed after it, as both need allocations of their own.
            result = vtl_json_patch(target, patch.get());
        }
        if (!result) {
            ++failures;
            // The text must match exactly, member order included, so a merge that was half applied
            // or undone in another order would show.
            EXPECT_EQ(compact(Json(cJSON_Parse(targetText)).get()), compact(target)) << "budget " << budget;
            cJSON_Delete(target);  // still the caller's
            continue;
        }
        EXPECT_TRUE(cJSON_Compare(expected.get(), result, 1)) << compact(result);
        cJSON_Delete(result);
        break;
    }
    EXPECT_GT(failures, 5);  // failures struck at many different points
    // The one patch tree served all the rounds, failed ones included, and must still print as it
    // was written.
    EXPECT_EQ(patchText, compact(patch.get()));
}

TEST(VtlJsonPatch, ConfigurationIdiom) {
    // The caller keeps the returned tree and no longer uses the old pointer.
    cJSON* config = cJSON_Parse(R"({"node":{"node_port":80}})");
    Json patch = parse(R"({"node":{"node_port":8080,"label":"x"}})");
    // The result goes into a second pointer first: on failure it would be null and config would
    // still own the tree.
    cJSON* merged = vtl_json_patch(config, patch.get());
    ASSERT_NE(nullptr, merged);
    config = merged;
    EXPECT_EQ(R"({"node":{"node_port":8080,"label":"x"}})", compact(config));
    // One delete is enough, because the merged tree has taken over the old one.
    cJSON_Delete(config);
}

}  // namespace
