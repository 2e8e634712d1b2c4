// Comment stripping: comments at line starts go, everything else stays byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "support/json_text.h"
#include "vtl_json/vtl_json.h"

using vantrel::nmos::vtl_json_strip_comments;

namespace {

// Checks that the stripper removes comments standing at the start of a line, after blanks or other
// comments at most, and copies the rest unchanged. A table covers the edge cases by exact text,
// and a last test passes stripped configuration text on to cJSON. The result is a separate heap
// text that the caller frees, or null for an empty input.
struct StripCase {
    const char* name;
    const char* text;
    const char* expected;  // null: no text
};

// Tests are listed by case name, not by the bytes of the case.
void PrintTo(const StripCase& c, std::ostream* out) { *out << c.name; }

const StripCase kCases[] = {
    {"empty_text_gives_null", "", nullptr},
    {"one_character_copied", "/", "/"},
    {"first_line_comment_goes_with_its_break", "// note\n{\"a\": 1}\n", "{\"a\": 1}\n"},
    {"blanks_block_blank_content", "  /* note */ {\"a\": 1}\n", "   {\"a\": 1}\n"},
    {"slashes_inside_a_string_value", "{\"url\": \"http://host/x\"}\n", "{\"url\": \"http://host/x\"}\n"},
    {"unclosed_block_drops_the_rest", "{\"a\": 1}\n/* open\n\"b\": 2}\n", "{\"a\": 1}\n"},
    {"comment_after_content_is_content", "{\"a\": 1} // stays\n", "{\"a\": 1} // stays\n"},
    {"slash_star_slash_is_a_whole_comment", "/*/{}", "{}"},
    {"line_comment_without_break_drops_the_rest", "{}\n// end", "{}\n"},
    {"crlf_leaves_the_line_feed", "// c\r\n{}", "\n{}"},
    {"content_crlf_kept", "{\r\n}", "{\r\n}"},
    {"comments_one_after_another", "/* a */ /* b */ x\n", "  x\n"},
    {"block_comment_over_lines", "/* a\n b */\n{}", "\n{}"},
    {"comment_lines_in_a_row", "// a\n// b\n{}", "{}"},
    {"indented_line_comment", "\t// a\n{}", "\t{}"},
    {"lone_slash_at_the_end_kept", "{}\n/", "{}\n/"},
    {"slash_alone_starts_content", "/x // y\n", "/x // y\n"},
    {"block_inside_content_kept", "x /* y */\n", "x /* y */\n"},
    {"only_a_comment", "// all", ""},
    {"comment_then_blank_end", "/**/ ", " "},
};

class VtlJsonStripComments : public testing::TestWithParam<StripCase> {};

TEST_P(VtlJsonStripComments, KeepsAllButLineStartComments) {
    // A text that is one whole comment gives an empty string, not null; null is expected for the
    // empty input.
    char* stripped = vtl_json_strip_comments(GetParam().text);
    if (!GetParam().expected)
        EXPECT_EQ(nullptr, stripped);
    else if (!stripped)
        ADD_FAILURE() << "null for '" << GetParam().text << "'";
    else
        EXPECT_EQ(std::string(GetParam().expected), stripped) << "text '" << GetParam().text << "'";
    // `free` accepts null, so the case without a text needs no branch.
    free(stripped);
}

INSTANTIATE_TEST_SUITE_P(VtlJson, VtlJsonStripComments, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

// Uses two texts that differ in one trailing comment, to show that the stripper's limits decide
// whether the result parses.
TEST(VtlJsonStripComments, CommentedConfigurationParses) {
    const char* text =
        "// node settings\n"
        "{\n"
        "    /* the port */ \"node_port\": 80,\n"
        "    // the registry\n"
        "    \"url\": \"http://registry/x-nmos\" // inline comments are not supported\n"
        "}\n";
    char* stripped = vtl_json_strip_comments(text);
    ASSERT_NE(nullptr, stripped);
    // The trailing comment after content stays, so this text is not JSON...
    EXPECT_EQ(nullptr, cJSON_Parse(stripped));
    // Frees the first result before the pointer is reused for the second text.
    free(stripped);

    const char* valid =
        "// node settings\n"
        "{\n"
        "    /* the port */ \"node_port\": 80,\n"
        "    // the registry\n"
        "    \"url\": \"http://registry/x-nmos\"\n"
        "}\n";
    stripped = vtl_json_strip_comments(valid);
    ASSERT_NE(nullptr, stripped);
    // ...while comments at line starts leave JSON.
    vantrel_test::Json tree(cJSON_Parse(stripped));
    // The "//" in the URL survived although real comments stood on the lines around it.
    EXPECT_EQ(R"({"node_port":80,"url":"http://registry/x-nmos"})", vantrel_test::compact(tree.get()));
    free(stripped);
}

}  // namespace
