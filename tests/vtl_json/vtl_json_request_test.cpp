// Outside text in JSON: request bodies refused past the nesting limit before
// any parser sees them, and texts escaped for a JSON body.
#include <gtest/gtest.h>

#include <string>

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
