// Marker slicing, URL ids, splitting and blank removal, as tables of cases.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "util/string_util.h"

using vantrel::nmos::extractFromString;
using vantrel::nmos::extractFromStringReverse;
using vantrel::nmos::extractIdFromUrl;
using vantrel::nmos::removeSpaces;
using vantrel::nmos::splitString;

namespace {

// Drives the string helpers from tables: each row becomes one test, named after its `name` field,
// and a TEST_P body compares the helper's result with `expected`. A new case is therefore just a
// new row. The in-place removeSpaces is tested separately with plain TESTs, since it edits a
// caller's buffer instead of returning a result.
struct ExtractCase {
    const char* name;
    std::string start, end, text, expected;
};

// Tests are listed by case name, not by the bytes of the case.
void PrintTo(const ExtractCase& c, std::ostream* out) { *out << c.name; }

// gtest takes letters, digits and underscores in these names and wants them unique within an
// instantiation, which limits what a row's `name` may be.
std::string caseName(const testing::TestParamInfo<ExtractCase>& info) { return info.param.name; }

// The piece starts after the first start marker and ends at the first end marker from there on. In
// "ab b" with "ab" and "b" it starts at index 2 and ends at 3, giving " "; a search from index 0
// would have met the b inside the start marker. A missing marker gives empty text, while an empty
// end marker means the end of the text.
const ExtractCase kForward[] = {
    {"start_once_end_twice", "<", ">", "a<b>c>d", "b"},
    {"empty_end_runs_to_text_end", "id=", "", "x id=42&y", "42&y"},
    {"start_missing", "[", "]", "abc]", ""},
    {"end_only_before_start", "[", "]", "]abc[def", ""},
    {"empty_piece", "[", "]", "a[]b", ""},
    {"end_searched_from_piece_start", "ab", "b", "ab b", " "},
    {"first_start_used", "=", ";", "a=1;b=2;", "1"},
    {"empty_text", "a", "b", "", ""},
};

// Holds no state; it gives the suite its name and its parameter type.
class ExtractFromString : public testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractFromString, GivesPiece) {
    const ExtractCase& c = GetParam();
    EXPECT_EQ(c.expected, extractFromString(c.start, c.end, c.text))
        << "start '" << c.start << "' end '" << c.end << "' text '" << c.text << "'";
}

// Binds the table to the suite; without it the TEST_P body has no cases to run.
INSTANTIATE_TEST_SUITE_P(StringUtil, ExtractFromString, testing::ValuesIn(kForward), caseName);

// Works from the back: the last end marker is found first, then the last start marker before it.
// In "/a/x/b/x" the last "/x" is at index 6 and the "/" before it at 4, which leaves "b". The
// start search must stop short of the end marker, because "/staged" itself begins with "/".
const ExtractCase kReverse[] = {
    {"id_before_staged", "/", "/staged", "/x-nmos/connection/v1.0/single/receivers/abc-123/staged", "abc-123"},
    {"end_only_at_text_start", "/", "/staged", "/staged/abc", ""},
    {"empty_text", "/", "", "", ""},
    {"end_missing", "/", "/active", "/a/b/staged", ""},
    {"empty_end_gives_last_piece", "/", "", "/a/b/c", "c"},
    {"last_end_used", "/", "/x", "/a/x/b/x", "b"},
    {"start_missing", "#", "/staged", "abc/staged", ""},
    {"start_right_before_end", "/", "/staged", "a//staged", ""},
};

class ExtractFromStringReverse : public testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractFromStringReverse, GivesPiece) {
    const ExtractCase& c = GetParam();
    EXPECT_EQ(c.expected, extractFromStringReverse(c.start, c.end, c.text))
        << "start '" << c.start << "' end '" << c.end << "' text '" << c.text << "'";
}

INSTANTIATE_TEST_SUITE_P(StringUtil, ExtractFromStringReverse, testing::ValuesIn(kReverse), caseName);

struct UrlCase {
    const char* name;
    std::string url, expected;
};

// gtest finds this overload through the namespace of UrlCase, so it has to stay in the same
// namespace as the type.
void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.name; }

// One trailing slash is dropped, then the text after the last remaining slash is the id. "a/b//"
// becomes "a/b/" and so gives empty text, as does a text without a slash.
const UrlCase kUrls[] = {
    {"one_trailing_slash", "http://host/x-nmos/node/v1.3/senders/id1/", "id1"},
    {"no_trailing_slash", "http://host/senders/id2", "id2"},
    {"no_slash", "abc", ""},
    {"empty", "", ""},
    {"only_slash", "/", ""},
    {"two_trailing_slashes", "a/b//", ""},
};

class ExtractIdFromUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(ExtractIdFromUrl, GivesLastPiece) {
    EXPECT_EQ(GetParam().expected, extractIdFromUrl(GetParam().url)) << "url '" << GetParam().url << "'";
}

INSTANTIATE_TEST_SUITE_P(StringUtil, ExtractIdFromUrl, testing::ValuesIn(kUrls),
                         [](const testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

// A delimiter closes a piece, and what follows the last one counts only when it is not empty. So
// "," gives one empty piece, ",," gives two, and "alpha,,beta," has no fourth.
const SplitCase kSplits[] = {
    {"double_and_trailing_delimiter", "alpha,,beta,", {"alpha", "", "beta"}},
    {"empty_text", "", {}},
    {"leading_delimiter", ",a", {"", "a"}},
    {"no_delimiter", "abc", {"abc"}},
    {"only_delimiter", ",", {""}},
    {"two_delimiters", ",,", {"", ""}},
};

class SplitString : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitString, GivesPieces) {
    EXPECT_EQ(GetParam().expected, splitString(GetParam().text, ',')) << "text '" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P(StringUtil, SplitString, testing::ValuesIn(kSplits),
                         [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(RemoveSpaces, ClosesUpEveryBlank) {
    // An array and not a pointer to a literal, because the text is changed in place. Spaces go,
    // but the tab stays.
    char text[] = " a b  c\t d ";
    removeSpaces(text);
    EXPECT_STREQ("abc\td", text);
}

TEST(RemoveSpaces, LeavesTextWithoutBlanksAndCopesWithEmptyAndNull) {
    char plain[] = "abc";
    removeSpaces(plain);
    EXPECT_STREQ("abc", plain);
    char empty[] = "";
    removeSpaces(empty);
    EXPECT_STREQ("", empty);
    // Nothing to compare: the call passes by returning.
    removeSpaces(nullptr);
}

}  // namespace
