// Outside text in JSON: request bodies refused past the nesting limit before
// any parser sees them, their values and elements counted on the text, their
// elements parsed one at a time as the whole parse gives them, and texts
// escaped for a JSON body.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/json_text.h"
#include "vtl_json/vtl_json.h"

using namespace vantrel::nmos;

namespace {

// Checks that text from outside is handled safely on its way into and out of JSON: deep nesting is
// refused, and special characters are escaped. `arrays` builds the deep inputs, so `arrays(3)` is
// `[[[]]]`.
std::string arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Depth counts levels open at once: an object around 64 arrays makes 65 and is refused, while
// siblings of 60 inside one array reach just 61. Brackets inside a string do not count, even after
// an escaped quote.
TEST(VtlJsonRequest, NestingUpToTheLimitParses) {
    const struct {
        const char* name;
        std::string text;
        bool parses;
    } cases[] = {
        {"64 arrays", arrays(kMaxRequestNesting), true},
        {"65 arrays", arrays(kMaxRequestNesting + 1), false},
        {"64 levels mixed", "{\"a\": " + arrays(kMaxRequestNesting - 1) + ", \"b\": [{}]}", true},
        {"65 levels mixed", "{\"a\": " + arrays(kMaxRequestNesting) + ", \"b\": [{}]}", false},
        {"brackets in strings", "[\"" + std::string(200, '[') + "\\\"" + std::string(200, '{') + "\"]", true},
        {"siblings do not add up", "[" + arrays(60) + "," + arrays(60) + "," + arrays(60) + "]", true},
        {"a million levels", arrays(1000000), false},
        {"not JSON", "{\"a\": ", false},
        {"empty", "", false},
    };
    for (const auto& entry : cases) {
        cJSON* tree = vtl_json_create_from_request(entry.text.c_str());
        EXPECT_EQ(entry.parses, tree != nullptr) << entry.name;
        // Accepts null, so refused cases need no branch.
        cJSON_Delete(tree);
    }
    EXPECT_EQ(nullptr, vtl_json_create_from_request(nullptr));
}

// What cJSON made of a text: its items, and per element of the outermost
// array or object.
size_t items(const cJSON* item) {
    size_t count = 1;
    for (const cJSON* child = item->child; child; child = child->next) count += items(child);
    return count;
}

TEST(VtlJsonRequest, CountsOnTheTextAreWhatTheParserBuilds) {
    const std::string valid[] = {
        "5",
        "\"a\"",
        "[]",
        "{}",
        "[1, \"a\", true, null, -2.5e3]",
        "{\"a\": 1, \"b\": [2, 3], \"c\": {\"d\": \"e\"}}",
        "[{\"id\": \"x\", \"params\": {\"master_enable\": true}}, {}]",
        "[\"a,b:[{\", \"\\\"]\\\\\", {\"k,\\\":[\": \"v}\"}]",  // structure inside strings and names
        "{\"a\":{\"b\":{\"c\":[]}},\"d\":[[[]],[]]}",
        "\x01[\x1f"
        "1 ,\t2\r\n]",  // cJSON's whitespace: any byte up to 32
        arrays(kMaxRequestNesting),
    };
    for (const std::string& text : valid) {
        SCOPED_TRACE(text);
        vantrel_test::Json tree = vantrel_test::parse(text.c_str());
        ASSERT_TRUE(tree);
        const JsonTextCounts counts = vtl_json_count_request(text.c_str());
        EXPECT_FALSE(counts.nestsTooDeep());
        EXPECT_EQ(items(tree.get()), counts.values);
        size_t elements = 0;
        size_t largest = 0;
        for (const cJSON* element = tree->child; element; element = element->next) {
            ++elements;
            largest = std::max(largest, items(element));
        }
        EXPECT_EQ(elements, counts.elements);
        EXPECT_EQ(largest, counts.largestElement);
    }
    const struct {
        const char* name;
        std::string text;
        int depth;
        size_t values;
        size_t elements;
    } others[] = {
        {"empty", "", 0, 0, 0},
        {"nested", "[[1],{\"a\":[{}]}]", 4, 6, 2},
        // What follows the body's value counts too (cJSON ignores it).
        {"trailing text", "[1] 2, [3]", 1, 5, 2},
        {"not JSON", "{\"a\" 1 2 3", 1, 4, 3},
        {"65 levels: counted up to there", arrays(kMaxRequestNesting + 1), kMaxRequestNesting + 1,
         kMaxRequestNesting + 1, 1},
    };
    for (const auto& entry : others) {
        const JsonTextCounts counts = vtl_json_count_request(entry.text.c_str());
        EXPECT_EQ(entry.depth, counts.depth) << entry.name;
        EXPECT_EQ(entry.values, counts.values) << entry.name;
        EXPECT_EQ(entry.elements, counts.elements) << entry.name;
        EXPECT_EQ(entry.depth > kMaxRequestNesting, counts.nestsTooDeep()) << entry.name;
    }
    EXPECT_EQ(0u, vtl_json_count_request(nullptr).values);
}

// Walked one at a time, the elements are those of the whole parse, and a
// text is refused exactly when the whole parse refuses it, before any
// element is used.
TEST(VtlJsonRequest, ElementsOneAtATimeAreThoseOfTheWholeParse) {
    const std::string texts[] = {
        // JSON
        "[]",
        " { } ",
        "[1]",
        "[1, [2, {\"a\": [3]}], \"x,]}\", null]",
        "{\"a\": {\"id\": \"1\"}, \"b\" : 2}",
        "{\"a\\\"\\u0041\": 1}",
        "[\"a\\\\\"]",
        "\x01[\x1f"
        "1 ,\t2 ]\r\n",
        "5",
        "\"text\"",
        "null",
        arrays(kMaxRequestNesting),
        // What cJSON takes beyond JSON: a byte-order mark first, text after the value, digits it reads as a number
        "\xEF\xBB\xBF[1,2]",
        "\xEF\xBB\xBF {\"a\": 1}",
        "[1] xyz",
        "{\"a\": 1}}",
        "[1,2]]",
        "[01]",
        "[1.]",
        // Not JSON
        "",
        "[",
        "{",
        "[1,]",
        "[,1]",
        "[1 2]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{a:1}",
        "{\"a\":1]",
        "[1}",
        "[1,2",
        "[\"a]",
        "{\"a\"",
        "{\"a\":",
        "{\"\\x\":1}",
        "[\"\\q\"]",
        "[\xEF\xBB\xBF"
        "12]",
        "[1, \xEF\xBB\xBF"
        "23]",
        "[-]",
        "[tru]",
        "[truex]",
        "[1e5x]",
        "[\"a\\\"]",
        "\"open",
        arrays(kMaxRequestNesting + 1),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        vantrel_test::Json whole(vtl_json_create_from_request(text.c_str()));
        std::vector<std::string> expected;
        if (whole && (cJSON_IsArray(whole.get()) || cJSON_IsObject(whole.get())))
            for (const cJSON* element = whole->child; element; element = element->next)
                expected.push_back(vantrel_test::compact(element));
        std::vector<std::string> walked;
        const bool json = vtl_json_for_each_request_element(
            text.c_str(), [&](cJSON* element) { walked.push_back(vantrel_test::compact(element)); });
        EXPECT_EQ(whole != nullptr, json);
        EXPECT_EQ(expected, walked);
    }
    EXPECT_FALSE(vtl_json_for_each_request_element(nullptr, [](cJSON*) {}));
}

TEST(VtlJsonRequest, StringContentIsEscaped) {
    EXPECT_EQ("2d6a03f1-4732-4477-9bc4-8c62fa0f9664", vtl_json_string_content("2d6a03f1-4732-4477-9bc4-8c62fa0f9664"));
    EXPECT_EQ("a\\\"b\\\\c\\n", vtl_json_string_content("a\"b\\c\n"));
    EXPECT_EQ("", vtl_json_string_content(""));
    // Unescaped, this text would close the "id" string and add the members "code" and "x"; the
    // size of 1 below shows it stayed a value.
    const std::string hostile = "\",\"code\":200,\"x\":\"";
    vantrel_test::Json tree = vantrel_test::parse(("{\"id\":\"" + vtl_json_string_content(hostile) + "\"}").c_str());
    ASSERT_TRUE(tree);
    EXPECT_EQ(1, cJSON_GetArraySize(tree.get()));
    EXPECT_EQ(hostile, cJSON_GetStringValue(cJSON_GetObjectItem(tree.get(), "id")));
}

}  // namespace
