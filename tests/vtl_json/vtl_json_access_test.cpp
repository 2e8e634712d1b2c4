// Path walks, typed getters, member replacement and the small builders.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/json_text.h"
#include "vtl_json/vtl_json.h"

using namespace vantrel::nmos;
using vantrel_test::compact;
using vantrel_test::Json;
using vantrel_test::parse;

namespace {

// Checks how JSON trees are read and changed in memory: path walks, typed getters, array elements,
// member replacement, and the small builders and printers. Inputs are mostly parsed from literal
// text into a `Json` owner, passed to the function as a raw pointer, and judged either by compact
// text or by pointer identity where it matters that a node or string is the tree's own. Three
// tables drive parameterized tests whose case names become the test names. Items handed to the
// replace functions change owner, so these tests do not delete them afterwards.
TEST(VtlJsonFilePath, KeepsTheDoubledSlash) {
    // The directory constant already ends in a slash and the join adds another. The literal pins
    // that exact text; inside a path the system resolves `//` like a single slash.
    EXPECT_EQ("/var/opt/vantrel/config/json//node.json", vtl_json_get_file_path("node.json"));
    EXPECT_STREQ("/var/opt/vantrel/config/json/", kConfigDirectory);
}

// One walk through `kPathDocument`. Each piece of `path` is a member name or an array index,
// depending on the node reached so far.
struct PathCase {
    const char* name;
    std::vector<std::string> path;
    const char* expected;  // compact text of the node found; null: nothing found
};

// Tests are listed by case name, not by the bytes of the case.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

// Holds a nested array of three elements, a null, a string and an empty array, so a walk can end
// at or try to pass through different node types.
const char kPathDocument[] = R"({"a":{"list":[10,{"x":"y"},30]},"n":null,"s":"str","e":[]})";

// At an array, a piece is read as a leading number with the rest ignored: "word" gives 0 and so
// 10, "2abc" gives 2 and so 30, and " +1" gives 1, the object whose "x" is "y". Valid indexes for
// the three elements are 0 to 2, so "3" and "-1" find nothing, and a number too large for a long
// must not wrap into a valid index. A JSON null at the end of a path is a found node, unlike a
// null pointer.
const PathCase kPaths[] = {
    {"empty_path", {}, nullptr},
    {"member", {"s"}, R"("str")"},
    {"nested_member", {"a", "list"}, R"([10,{"x":"y"},30])"},
    {"word_index_reads_zero", {"a", "list", "word"}, "10"},
    {"index_equal_to_size", {"a", "list", "3"}, nullptr},
    {"negative_index", {"a", "list", "-1"}, nullptr},
    {"blank_and_sign_before_index", {"a", "list", " +1", "x"}, R"("y")"},
    {"digits_then_text", {"a", "list", "2abc"}, "30"},
    {"index_too_large_for_a_long", {"a", "list", "99999999999999999999999"}, nullptr},
    {"empty_array", {"e", "0"}, nullptr},
    {"names_are_case_sensitive", {"A"}, nullptr},
    {"missing_member", {"a", "nope"}, nullptr},
    {"through_a_string", {"s", "0"}, nullptr},
    {"through_null", {"n", "x"}, nullptr},
    {"ends_at_null", {"n"}, "null"},
};

class VtlJsonGet : public testing::TestWithParam<PathCase> {};

TEST_P(VtlJsonGet, WalksThePath) {
    Json document = parse(kPathDocument);
    // The node found still belongs to `document`, so it is not deleted here and is valid while
    // that owner lives.
    const cJSON* found = vtl_json_get(document.get(), GetParam().path);
    std::string path;
    // Joins the pieces as `[a][list][3]` for the failure message, where a blank or a sign inside a
    // piece stays visible.
    for (const std::string& piece : GetParam().path) path += "[" + piece + "]";
    if (!GetParam().expected)
        EXPECT_EQ(nullptr, found) << path << " found " << compact(found);
    else
        EXPECT_EQ(GetParam().expected, compact(found)) << path;
}

// The prefix makes these cases a suite called `VtlJson/VtlJsonGet`, apart from the plain tests
// that use `VtlJsonGet` as their suite name.
INSTANTIATE_TEST_SUITE_P(VtlJson, VtlJsonGet, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST(VtlJsonGet, NullTreeGivesNull) { EXPECT_EQ(nullptr, vtl_json_get(nullptr, {"a"})); }

TEST(VtlJsonGet, ReturnsANodeOfTheTree) {
    Json document = parse(kPathDocument);
    // Compares pointers, not text: a walk that returned a copy would fail here.
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(document.get(), "s"), vtl_json_get(document.get(), {"s"}));
}

// Has one member for each kind of JSON value, shared by the getter tests. The real 7.9 shows how a
// fraction is cut, and the number 1 tells a number from a boolean.
const char kTyped[] = R"({"t":true,"f":false,"one":1,"real":7.9,"text":"hi","null":null,"list":[1],"obj":{}})";

TEST(VtlJsonGetBool, OnlyTrueAndFalseCount) {
    Json document = parse(kTyped);
    // The default -5 differs from both 0 and 1, so a fallback cannot be mistaken for a stored
    // false or true.
    EXPECT_EQ(1, vtl_json_get_bool(document.get(), "t", -5));
    EXPECT_EQ(0, vtl_json_get_bool(document.get(), "f", -5));
    // The number 1 and the text "hi" are not converted to a truth value; a wrong type is answered
    // like a missing member.
    for (const char* key : {"one", "text", "null", "list", "missing"})
        EXPECT_EQ(-5, vtl_json_get_bool(document.get(), key, -5)) << key;
    EXPECT_EQ(-5, vtl_json_get_bool(nullptr, "t", -5));
    // "T" must not find "t", because the lookup respects case.
    EXPECT_EQ(-5, vtl_json_get_bool(document.get(), "T", -5));
}

TEST(VtlJsonGetInt, NumbersGiveTheirIntegerValue) {
    Json document = parse(kTyped);
    EXPECT_EQ(1, vtl_json_get_int(document.get(), "one", -5));
    // The fraction is dropped, not rounded: 7.9 gives 7.
    EXPECT_EQ(7, vtl_json_get_int(document.get(), "real", -5));
    // A boolean is no number here, so "t" gives the default and not 1.
    for (const char* key : {"t", "text", "null", "list", "missing"})
        EXPECT_EQ(-5, vtl_json_get_int(document.get(), key, -5)) << key;
    EXPECT_EQ(-5, vtl_json_get_int(nullptr, "one", -5));
}

TEST(VtlJsonGetStr, StringsGiveTheirTextOtherwiseTheDefaultPointer) {
    Json document = parse(kTyped);
    // Both sides are pointers, so this requires the tree's own buffer and not a copy. A caller
    // must not free the text or use it after the tree is deleted.
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(document.get(), "text")->valuestring,
              vtl_json_get_str(document.get(), "text", nullptr));
    const char* fallback = "fallback";
    // The fallback comes back as the very pointer passed in, which lets a caller pass null and
    // test for it.
    EXPECT_EQ(fallback, vtl_json_get_str(document.get(), "one", fallback));
    EXPECT_EQ(nullptr, vtl_json_get_str(document.get(), "one", nullptr));
    EXPECT_EQ(fallback, vtl_json_get_str(document.get(), "missing", fallback));
    EXPECT_EQ(fallback, vtl_json_get_str(nullptr, "text", fallback));
}

TEST(VtlJsonGetArray, OnlyArrays) {
    Json document = parse(kTyped);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(document.get(), "list"), vtl_json_get_array(document.get(), "list"));
    // An empty object is refused although cJSON keeps the children of objects and arrays in the
    // same kind of list.
    EXPECT_EQ(nullptr, vtl_json_get_array(document.get(), "obj"));
    EXPECT_EQ(nullptr, vtl_json_get_array(document.get(), "missing"));
    EXPECT_EQ(nullptr, vtl_json_get_array(nullptr, "list"));
}

TEST(VtlJsonArrayElements, TypedByIndex) {
    Json array = parse(R"(["a", 42, null])");
    // `cJSON_GetArrayItem` does not check the type and would hand out the first member of this
    // object, so the element getters have to reject it themselves.
    Json object = parse(R"({"0":"a"})");
    EXPECT_STREQ("a", vtl_json_get_string_element_from_array(array.get(), 0));
    EXPECT_EQ(nullptr, vtl_json_get_string_element_from_array(array.get(), 1));
    EXPECT_EQ(nullptr, vtl_json_get_string_element_from_array(array.get(), 3));
    EXPECT_EQ(nullptr, vtl_json_get_string_element_from_array(array.get(), -1));
    EXPECT_EQ(nullptr, vtl_json_get_string_element_from_array(object.get(), 0));
    EXPECT_EQ(nullptr, vtl_json_get_string_element_from_array(nullptr, 0));

    EXPECT_EQ(42, vtl_json_get_number_element_from_array(array.get(), 1));
    // Text, null, an index outside 0 to 2 and a non-array share the result -1, so a caller cannot
    // tell them from a stored -1.
    EXPECT_EQ(-1, vtl_json_get_number_element_from_array(array.get(), 0));
    EXPECT_EQ(-1, vtl_json_get_number_element_from_array(array.get(), 2));
    EXPECT_EQ(-1, vtl_json_get_number_element_from_array(array.get(), 3));
    EXPECT_EQ(-1, vtl_json_get_number_element_from_array(array.get(), -1));
    EXPECT_EQ(-1, vtl_json_get_number_element_from_array(object.get(), 0));
}

// One call that sets `key` to the string "new"; `before` and `after` are compact texts, so member
// order counts.
struct ReplaceCase {
    const char* name;
    const char* before;
    const char* key;
    const char* after;
};

void PrintTo(const ReplaceCase& c, std::ostream* out) { *out << c.name; }

// The new item takes the place of the first exact match, or else of the first match that ignores
// case, or else goes to the end. Other members whose names differ from the key at most by case are
// removed. With "Label", "a", "label", "LABEL" and the key "label", the exact third member sets
// the place, giving "a" and then "label".
const ReplaceCase kReplacements[] = {
    {"adds_at_the_end", R"({"a":1})", "b", R"({"a":1,"b":"new"})"},
    {"replaces_in_place", R"({"a":1,"b":2,"c":3})", "b", R"({"a":1,"b":"new","c":3})"},
    {"removes_case_duplicates", R"({"Label":"x","a":1,"label":"y","LABEL":"z"})", "label", R"({"a":1,"label":"new"})"},
    {"takes_the_place_of_a_case_match", R"({"a":1,"Label":"x","b":2})", "label", R"({"a":1,"label":"new","b":2})"},
    {"first_case_match_kept_in_place", R"({"LABEL":1,"a":1,"Label":2})", "label", R"({"label":"new","a":1})"},
    {"removes_exact_duplicates", R"({"k":1,"x":0,"k":2})", "k", R"({"k":"new","x":0})"},
    {"empty_object", R"({})", "k", R"({"k":"new"})"},
};

class VtlJsonAddOrReplace : public testing::TestWithParam<ReplaceCase> {};

TEST_P(VtlJsonAddOrReplace, LeavesOneMemberOfTheName) {
    Json object = parse(GetParam().before);
    cJSON* item = cJSON_CreateString("new");
    // The same pointer comes back because the item itself is linked in. From here `object` owns
    // it, and deleting it separately would free it twice.
    EXPECT_EQ(item, vtl_json_add_or_replace(object.get(), GetParam().key, item));
    EXPECT_EQ(GetParam().after, compact(object.get())) << GetParam().before << " + " << GetParam().key;
}

INSTANTIATE_TEST_SUITE_P(VtlJson, VtlJsonAddOrReplace, testing::ValuesIn(kReplacements),
                         [](const testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

// A detached item keeps its former name. "old" is a heap string that has to be freed, while
// "const" was added by reference and is flagged so that cJSON does not free it. Renaming must
// handle both, including the flag, or it would leak a name or free a literal.
TEST(VtlJsonAddOrReplace, RenamesAnItemThatHadAName) {
    Json source = parse(R"({"old":1})");
    Json constName(cJSON_CreateObject());
    cJSON_AddItemToObjectCS(constName.get(), "const", cJSON_CreateNumber(2));
    Json object = parse(R"({"a":0,"b":0})");
    vtl_json_add_or_replace(object.get(), "a", cJSON_DetachItemFromObject(source.get(), "old"));
    vtl_json_add_or_replace(object.get(), "b", cJSON_DetachItemFromObject(constName.get(), "const"));
    EXPECT_EQ(R"({"a":1,"b":2})", compact(object.get()));
}

TEST(VtlJsonAddOrReplace, NotAnObjectTakesTheItemAndGivesNull) {
    Json array = parse("[1]");
    // The item is consumed on failure too, so a caller has nothing to clean up after a null
    // result.
    EXPECT_EQ(nullptr, vtl_json_add_or_replace(array.get(), "k", cJSON_CreateTrue()));
    EXPECT_EQ(nullptr, vtl_json_add_or_replace(nullptr, "k", cJSON_CreateTrue()));
    EXPECT_EQ("[1]", compact(array.get()));
    // The items are gone; the sanitizer build reports them if they leak.
}

TEST(VtlJsonCompareAddOrReplace, EqualItemLeavesTheDocument) {
    Json object = parse(R"({"a":{"x":[1,"2"]},"b":"text"})");
    // Remembers the node's address before the call, since equal text alone could not show whether
    // the node was swapped.
    const cJSON* member = cJSON_GetObjectItemCaseSensitive(object.get(), "a");
    // The parsed item is consumed even though the document keeps its own equal node.
    EXPECT_EQ(0, vtl_json_compare_add_or_replace(object.get(), "a", cJSON_Parse(R"({"x":[1,"2"]})")));
    EXPECT_EQ(0, vtl_json_compare_add_or_replace(object.get(), "b", cJSON_CreateString("text")));
    EXPECT_EQ(R"({"a":{"x":[1,"2"]},"b":"text"})", compact(object.get()));
    EXPECT_EQ(member, cJSON_GetObjectItemCaseSensitive(object.get(), "a"));  // not even swapped
}

// One change made under the fixed key "k"; `item` is JSON text and may be a value of any type.
struct CompareCase {
    const char* name;
    const char* before;
    const char* item;
    const char* after;
};

void PrintTo(const CompareCase& c, std::ostream* out) { *out << c.name; }

// Besides a changed value or type, the member's name counts as a change. `{"K":1}` with the item 1
// becomes `{"k":1}`, and an equal "k" beside a "K" still reports 1 because the duplicate is
// removed.
const CompareCase kChanges[] = {
    {"other_value", R"({"k":1,"z":0})", "2", R"({"k":2,"z":0})"},
    {"other_type", R"({"k":1,"z":0})", R"("1")", R"({"k":"1","z":0})"},
    {"missing_member", R"({"z":0})", "1", R"({"z":0,"k":1})"},
    {"member_names_compared_by_case", R"({"k":{"A":1}})", R"({"a":1})", R"({"k":{"a":1}})"},
    {"equal_but_case_duplicate", R"({"k":1,"K":1})", "1", R"({"k":1})"},
    {"only_a_case_match", R"({"K":1})", "1", R"({"k":1})"},
};

class VtlJsonCompareAddOrReplaceChange : public testing::TestWithParam<CompareCase> {};

TEST_P(VtlJsonCompareAddOrReplaceChange, GivesOne) {
    Json object = parse(GetParam().before);
    // The result 1 tells the caller that the document differs from before.
    EXPECT_EQ(1, vtl_json_compare_add_or_replace(object.get(), "k", cJSON_Parse(GetParam().item)));
    EXPECT_EQ(GetParam().after, compact(object.get())) << GetParam().before << " + k: " << GetParam().item;
}

INSTANTIATE_TEST_SUITE_P(VtlJson, VtlJsonCompareAddOrReplaceChange, testing::ValuesIn(kChanges),
                         [](const testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.name); });

TEST(VtlJsonCompareAddOrReplace, NotAnObjectGivesZero) {
    // Zero also stands for "nothing could be stored", so it does not prove that the member exists.
    EXPECT_EQ(0, vtl_json_compare_add_or_replace(nullptr, "k", cJSON_CreateTrue()));
}

TEST(VtlJsonCreateArray, OneStringPerValueInOrder) {
    // The returned owner is a temporary that lives to the end of the full expression, long enough
    // for `compact` to read the tree.
    EXPECT_EQ("[]", compact(vtl_json_create_array({}).get()));
    EXPECT_EQ(R"(["b","a",""])", compact(vtl_json_create_array({"b", "a", ""}).get()));
}

TEST(VtlJsonToStr, FormattedText) {
    Json tree = parse(R"({"a":[1,2]})");
    char* expected = cJSON_Print(tree.get());
    JsonText text = vtl_json_to_str(tree.get());
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ(expected, text.get());
    // A line break shows the formatted layout, which the compact form of this tree would not have.
    EXPECT_NE(nullptr, std::strchr(text.get(), '\n'));
    // `cJSON_Print` allocates with malloc under the default hooks, so plain `free` matches it;
    // `text` releases itself.
    free(expected);
    EXPECT_EQ(nullptr, vtl_json_to_str(nullptr));
}

TEST(VtlJsonCreateFromBuffer, NullForWhatIsNotJson) {
    Json tree(vtl_json_create_from_buffer(R"({"a":1})"));
    EXPECT_EQ(R"({"a":1})", compact(tree.get()));
    EXPECT_EQ(nullptr, vtl_json_create_from_buffer("{\"a\":"));
    // Comments are not stripped on this route, so commented text fails like any other text that is
    // not JSON.
    EXPECT_EQ(nullptr, vtl_json_create_from_buffer("// comment\n{}"));
    EXPECT_EQ(nullptr, vtl_json_create_from_buffer(""));
    EXPECT_EQ(nullptr, vtl_json_create_from_buffer(nullptr));
    // Deleting a null tree has to be harmless, so callers can clean up without a check.
    vtl_json_delete(nullptr);
}

}  // namespace
