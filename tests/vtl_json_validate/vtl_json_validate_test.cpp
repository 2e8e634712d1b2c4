// JSON Schema validation, of texts and of trees against schema files kept
// compiled, with referenced schema files in the configuration directory's
// "schemas/" of the test's private /var/opt.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "support/isolation.h"
#include "support/log_capture.h"
#include "vtl_json/vtl_json.h"

namespace {

using vantrel::nmos::vtl_json_validate;
using vantrel::nmos::vtl_json_validate_file;
using vantrel_test::LogCapture;

// Used as a plain prefix, so the file name follows directly after "schemas/". Tests write through
// this path, while expected log lines are built from the library's spelling of it below.
const std::string kSchemaDir = std::string(vantrel_test::kConfigDir) + "schemas/";
// The path as the library spells it, with the doubled slash after "json".
const std::string kLibrarySchemaDir = "/var/opt/vantrel/config/json//schemas/";

// Takes a name relative to the schema directory. Two tests write defs.json with different
// definitions, so a test has to write the files it depends on itself. The names missing.json and
// absent.json must stay unwritten here, because tests rely on those files not existing.
void writeSchema(const std::string& name, const std::string& text) { vantrel_test::writeFile(kSchemaDir + name, text); }

// A schema without keywords constrains nothing, so scalars, null and nested containers must pass
// at the root just as objects do.
TEST(VtlJsonValidate, EmptySchemaAcceptsEveryValue) {
    for (const char* json :
         {"null", "true", "0", "-1.5e3", "\"text\"", "[]", "[1, \"a\", {}]", "{}", "{\"a\": {\"b\": [null]}}"})
        EXPECT_EQ(1, vtl_json_validate(json, "{}")) << json;
}

// One input pair where either the document or the schema cannot be parsed. Both texts may be null.
// The name becomes part of a test name, so it must be unique and made of letters, digits and
// underscores.
struct UnparsableCase {
    const char* name;
    const char* json;
    const char* schema;
    const char* message;  // the level-3 line expected
};

// Each row spoils one side and leaves the other as "{}", so the message shows which parse failed.
// The message repeats the refused text in full, with a null pointer shown as "(null)" and an empty
// text as nothing before the period. Comments and a second value after the first are refused as
// well.
const UnparsableCase kUnparsable[] = {
    {"json_truncated", "{\"a\":", "{}", "Error parsing JSON {\"a\":.\n\n"},
    {"json_trailing_comma", "[1,]", "{}", "Error parsing JSON [1,].\n\n"},
    {"json_comment", "// note\n{}", "{}", "Error parsing JSON // note\n{}.\n\n"},
    {"json_two_values", "{} {}", "{}", "Error parsing JSON {} {}.\n\n"},
    {"json_empty", "", "{}", "Error parsing JSON .\n\n"},
    {"json_null", nullptr, "{}", "Error parsing JSON (null).\n\n"},
    {"schema_empty", "{}", "", "Error parsing schema .\n\n"},
    {"schema_truncated", "{}", "{\"type\":", "Error parsing schema {\"type\":.\n\n"},
    {"schema_null", "{}", nullptr, "Error parsing schema (null).\n\n"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct; otherwise a failure would show the raw bytes of the case. Null texts are replaced
// because streaming a null char pointer is undefined.
void PrintTo(const UnparsableCase& c, std::ostream* out) {
    *out << c.name << ": json " << (c.json ? c.json : "(null)") << ", schema " << (c.schema ? c.schema : "(null)");
}

class UnparsableText : public ::testing::TestWithParam<UnparsableCase> {};

TEST_P(UnparsableText, IsRejectedWithItsMessage) {
    const UnparsableCase& c = GetParam();
    // The capture must exist before the call, since the message is logged during validation.
    LogCapture errors(vantrel::logger::error);
    EXPECT_EQ(-1, vtl_json_validate(c.json, c.schema));
    // Compares the whole captured text, so an additional error line fails the case too.
    EXPECT_EQ(c.message, errors.text());
}

INSTANTIATE_TEST_SUITE_P(VtlJsonValidate, UnparsableText, ::testing::ValuesIn(kUnparsable),
                         [](const auto& info) { return std::string(info.param.name); });

// A document that parses but breaks kObjectSchema, with the report expected for it. Both
// references are JSON pointers in fragment form, "#" being the root: schemaRef leads to the
// subschema holding the broken keyword, instanceRef to the value that broke it.
struct ViolationCase {
    const char* name;
    const char* json;
    const char* keyword;
    const char* schemaRef;
    const char* instanceRef;
};

// "legs" is optional and "port" may have any type, so a leg breaks the schema by not being an
// object or by lacking "port". The tree form's test writes this same text to object.json.
const char* const kObjectSchema =
    "{\"type\": \"object\", \"required\": [\"id\"],"
    " \"properties\": {\"id\": {\"type\": \"string\"},"
    "                  \"legs\": {\"type\": \"array\", \"items\": {\"type\": \"object\", \"required\": [\"port\"]}}}}";

// For a missing member the instance reference names the object that lacks it. In nested_required,
// leg 0 has a port and leg 1 is {}, so the instance is #/legs/1, while the schema reference has no
// index because one "items" subschema covers all legs.
const ViolationCase kViolations[] = {
    {"missing_required", "{\"other\": 1}", "required", "#", "#"},
    {"wrong_root_type", "[]", "type", "#", "#"},
    {"wrong_member_type", "{\"id\": 5}", "type", "#/properties/id", "#/id"},
    {"nested_required", "{\"id\": \"x\", \"legs\": [{\"port\": 1}, {}]}", "required", "#/properties/legs/items",
     "#/legs/1"},
};

void PrintTo(const ViolationCase& c, std::ostream* out) { *out << c.name << ": " << c.json; }

class SchemaViolation : public ::testing::TestWithParam<ViolationCase> {};

TEST_P(SchemaViolation, IsRejectedWithAReport) {
    const ViolationCase& c = GetParam();
    LogCapture errors(vantrel::logger::error);
    EXPECT_EQ(-1, vtl_json_validate(c.json, kObjectSchema));

    const std::string logged = errors.text();
    const std::string prefix = "Error: ";
    // Fatal on purpose: the lines below call back() and cut at fixed offsets, which needs a log
    // that is not empty and starts with the prefix.
    ASSERT_EQ(0u, logged.find(prefix)) << logged;
    EXPECT_EQ(1u, errors.occurrences(prefix)) << logged;
    EXPECT_EQ('\n', logged.back());
    // Cuts off the prefix in front and the one newline at the end, leaving the JSON report alone.
    const std::string report = logged.substr(prefix.size(), logged.size() - prefix.size() - 1);
    EXPECT_EQ(0u, report.find("{\n    \"keyword\": ")) << report;  // pretty, four spaces

    cJSON* tree = cJSON_Parse(report.c_str());
    ASSERT_NE(nullptr, tree) << report;
    // A member absent from the report gives a null string here, which EXPECT_STREQ reports as a
    // mismatch instead of crashing.
    EXPECT_STREQ(c.keyword, cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(tree, "keyword"))) << report;
    EXPECT_STREQ(c.schemaRef, cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(tree, "schemaRef"))) << report;
    EXPECT_STREQ(c.instanceRef, cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(tree, "instanceRef"))) << report;
    cJSON_Delete(tree);
}

INSTANTIATE_TEST_SUITE_P(VtlJsonValidate, SchemaViolation, ::testing::ValuesIn(kViolations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VtlJsonValidate, AcceptsADocumentThatMeetsTheSchema) {
    EXPECT_EQ(1, vtl_json_validate("{\"id\": \"x\", \"legs\": [{\"port\": 1}]}", kObjectSchema));
}

// Covers both kinds of reference: a definition inside a file, picked by its fragment, and a file
// used as a whole.
TEST(VtlJsonValidate, AppliesReferencedFilesAndTheirFragments) {
    writeSchema("defs.json",
                "{\"definitions\": {\"leg\": {\"type\": \"object\", \"required\": [\"port\"]},"
                "                   \"count\": {\"type\": \"integer\", \"minimum\": 0}}}");
    writeSchema("whole.json", "{\"required\": [\"z\"]}");
    const char* const schema =
        "{\"properties\": {\"leg\": {\"$ref\": \"defs.json#/definitions/leg\"},"
        "                  \"count\": {\"$ref\": \"defs.json#/definitions/count\"},"
        "                  \"whole\": {\"$ref\": \"whole.json\"}}}";
    // The first row satisfies all three references at once. The others hold a single member, and
    // since no member is required at the root, a failure comes from that member's reference: -1 is
    // an integer but below the minimum 0, while "two" already fails on its type.
    struct {
        const char* json;
        int expected;
    } rows[] = {
        {"{\"leg\": {\"port\": 5}, \"count\": 2, \"whole\": {\"z\": 1}}", 1},
        {"{\"leg\": {}}", -1},
        {"{\"count\": -1}", -1},
        {"{\"count\": \"two\"}", -1},
        {"{\"whole\": {}}", -1},
    };
    LogCapture errors(vantrel::logger::error);
    for (const auto& row : rows) EXPECT_EQ(row.expected, vtl_json_validate(row.json, schema)) << row.json;
    // The failing rows log their reports into this capture, so it cannot be expected empty. What
    // must not appear is a load error, which would mean that a reference was left without effect.
    EXPECT_FALSE(errors.contains("GetRemoteDocument")) << errors.text();
}

TEST(VtlJsonValidate, MissingReferencedFileIsLoggedOncePerValidationAndConstrainsNothing) {
    // Two references name the same missing file, which is what lets the test tell one message per
    // validation from one per reference.
    const char* const schema =
        "{\"properties\": {\"a\": {\"$ref\": \"missing.json#/definitions/a\"},"
        "                  \"b\": {\"$ref\": \"missing.json#/definitions/b\"},"
        "                  \"c\": {\"type\": \"string\"}}}";
    const std::string message = "GetRemoteDocument Error loading file " + kLibrarySchemaDir + "missing.json\n";
    LogCapture errors(vantrel::logger::error);
    EXPECT_EQ(1, vtl_json_validate("{\"a\": 1, \"b\": [true]}", schema));
    EXPECT_EQ(1u, errors.occurrences(message)) << errors.text();
    // "c" has no reference, so its type check still rejects the number 1. This second call logs
    // the missing file again, bringing the total to 2: the text form does not carry the failed
    // load over from the first call.
    EXPECT_EQ(-1, vtl_json_validate("{\"c\": 1}", schema));  // the rest of the schema still holds
    EXPECT_EQ(2u, errors.occurrences(message)) << errors.text();
}

// The file exists but its text is cut short. The message then says "parsing" where a missing file
// gives "loading"; in both cases the reference constrains nothing and the document passes.
TEST(VtlJsonValidate, ReferencedFileThatIsNotJsonIsALoadFailure) {
    writeSchema("broken.json", "{\"definitions\": {\"a\": {\"type\": ");
    LogCapture errors(vantrel::logger::error);
    EXPECT_EQ(1,
              vtl_json_validate("{\"a\": 1}", "{\"properties\": {\"a\": {\"$ref\": \"broken.json#/definitions/a\"}}}"));
    EXPECT_EQ(1u, errors.occurrences("GetRemoteDocument Error parsing file " + kLibrarySchemaDir + "broken.json\n"))
        << errors.text();
}

// The tree form answers as the text form does for the same document, with
// the same report, and reads the schema from its file.
TEST(VtlJsonValidateFile, AnswersAsTheTextFormDoes) {
    writeSchema("object.json", kObjectSchema);
    // The large bounds lie outside the 32-bit int range. cJSON caps its integer field at
    // 2147483647, so a check reading that field would see 5000000000 as less than the minimum
    // 4000000000 and reject a valid document. The rows 3999999999 and -2999999999 miss their
    // bounds by one.
    writeSchema("numbers.json",
                "{\"properties\": {\"small\": {\"type\": \"integer\", \"minimum\": -5, \"maximum\": 5},"
                "                  \"large\": {\"type\": \"integer\", \"minimum\": 4000000000},"
                "                  \"negative\": {\"type\": \"integer\", \"maximum\": -3000000000},"
                "                  \"any\": {\"type\": \"number\"}, \"text\": {\"pattern\": \"^a[0-9]$\"},"
                "                  \"flag\": {\"enum\": [true, null]}}}");
    // Rows carry no expected answer, because the text form's result and report serve as the
    // reference for the tree form.
    const struct {
        const char* schema;
        const char* json;
    } rows[] = {
        {"object.json", "{\"id\": \"x\", \"legs\": [{\"port\": 1}]}"},
        {"object.json", "{\"other\": 1}"},
        {"object.json", "[]"},
        {"object.json", "{\"id\": 5}"},
        {"object.json", "{\"id\": \"x\", \"legs\": [{\"port\": 1}, {}]}"},
        {"numbers.json", "{\"small\": 5, \"large\": 5000000000, \"negative\": -4000000000, \"any\": 0.5}"},
        {"numbers.json", "{\"small\": -6}"},
        {"numbers.json", "{\"small\": 2.5}"},
        {"numbers.json", "{\"large\": 3999999999}"},
        {"numbers.json", "{\"negative\": -2999999999}"},
        {"numbers.json", "{\"text\": \"a1\", \"flag\": null}"},
        {"numbers.json", "{\"text\": \"a10\"}"},
        {"numbers.json", "{\"flag\": false}"},
        {"numbers.json", "\"not an object\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.schema) + ": " + row.json);
        // Reads back the file the tree form will use, so both forms work from the same schema
        // text.
        const std::string schemaText = vantrel_test::readFile(kSchemaDir + row.schema);
        LogCapture textErrors(vantrel::logger::error);
        const int byText = vtl_json_validate(row.json, schemaText.c_str());
        // Copied before the tree form runs, so it holds the text form's lines alone.
        const std::string textReport = textErrors.text();
        LogCapture treeErrors(vantrel::logger::error);
        cJSON* tree = cJSON_Parse(row.json);
        ASSERT_NE(nullptr, tree);
        // The schema path is given relative to the configuration directory, unlike the full path
        // used to write the file.
        EXPECT_EQ(byText, vtl_json_validate_file(tree, ("schemas/" + std::string(row.schema)).c_str()));
        cJSON_Delete(tree);
        EXPECT_EQ(textReport, treeErrors.text());
    }
}

// A file that was rewritten is compiled again, even with the same size in
// the same second; one that cannot be read is a schema that does not parse.
TEST(VtlJsonValidateFile, FollowsTheSchemaFile) {
    // The same string is validated throughout, so a changed answer can come only from the schema
    // files.
    cJSON* text = cJSON_CreateString("x");
    writeSchema("kind.json", "{\"type\":\"object\"}");
    EXPECT_EQ(-1, vtl_json_validate_file(text, "schemas/kind.json"));
    // Both versions are 17 bytes long, so the file size cannot reveal the rewrite.
    writeSchema("kind.json", "{\"type\":\"string\"}");
    EXPECT_EQ(1, vtl_json_validate_file(text, "schemas/kind.json"));
    writeSchema("defs.json", "{\"definitions\": {\"kind\": {\"type\": \"string\"}}}");
    writeSchema("kind.json", "{\"$ref\": \"defs.json#/definitions/kind\"}");
    EXPECT_EQ(1, vtl_json_validate_file(text, "schemas/kind.json"));
    // Here kind.json itself stays untouched. The answer turns only if the files it refers to are
    // checked for changes too.
    writeSchema("defs.json", "{\"definitions\": {\"kind\": {\"type\": \"number\"}}}");
    EXPECT_EQ(-1, vtl_json_validate_file(text, "schemas/kind.json")) << "a referenced file changed";
    ASSERT_EQ(0, unlink((kSchemaDir + "kind.json").c_str()));
    // Starts after the earlier rejections, so their reports stay out of the exact comparison
    // below.
    LogCapture errors(vantrel::logger::error);
    EXPECT_EQ(-1, vtl_json_validate_file(text, "schemas/kind.json"));
    EXPECT_EQ("Error parsing schema (null).\n\n", errors.text());
    cJSON_Delete(text);
}

// Once its files are older than the grain of file times, a schema is
// compiled once and kept: a missing referenced file is looked for once, and
// again only after a file changed.
TEST(VtlJsonValidateFile, KeepsTheCompiledSchemaWhileItsFilesStay) {
    // The missing reference works as a compile counter: the load error is logged when the schema
    // is compiled, so the number of messages tells how often that happened.
    writeSchema("kept.json", "{\"properties\": {\"a\": {\"$ref\": \"absent.json#/definitions/a\"}}}");
    const std::string path = kSchemaDir + "kept.json";
    struct stat status {};
    ASSERT_EQ(0, stat(path.c_str(), &status));
    // Bounded wait for the file to age past the grain (2 s).
    for (int wait = 0; wait < 60 && time(nullptr) <= status.st_ctim.tv_sec + 2; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Stops the test if the wait ran out, since the counts below hold only for an aged file. With
    // a change time of 100, the clock must have reached 103.
    ASSERT_GT(time(nullptr), status.st_ctim.tv_sec + 2);
    cJSON* document = cJSON_Parse("{\"a\": 1}");
    const std::string message = "GetRemoteDocument Error loading file " + kLibrarySchemaDir + "absent.json\n";
    LogCapture errors(vantrel::logger::error);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(1, vtl_json_validate_file(document, "schemas/kept.json"));
    // Three validations but one message: the second and third used the kept schema.
    EXPECT_EQ(1u, errors.occurrences(message)) << errors.text();
    writeSchema("kept.json", "{\"properties\": {\"a\": {\"$ref\": \"absent.json#/definitions/b\"}}}");
    // Validated once only before counting, because the rewritten file is young again and further
    // calls could compile it anew.
    EXPECT_EQ(1, vtl_json_validate_file(document, "schemas/kept.json"));
    EXPECT_EQ(2u, errors.occurrences(message)) << errors.text();
    cJSON_Delete(document);
}

// A kept schema serves validations on several threads at once, each with its
// own answer (a "pattern" keeps match state inside the compiled schema).
TEST(VtlJsonValidateFile, KeptSchemaServesSeveralThreadsAtOnce) {
    // Both documents below carry 40 digits and differ in the last letter alone, so the matcher
    // goes through the whole run before the answers part.
    writeSchema("shared.json", "{\"properties\": {\"a\": {\"pattern\": \"^x[0-9]+y$\"}}}");
    const std::string path = kSchemaDir + "shared.json";
    struct stat status {};
    ASSERT_EQ(0, stat(path.c_str(), &status));
    // Bounded wait for the file to age past the grain (2 s), so that it is kept.
    for (int wait = 0; wait < 60 && time(nullptr) <= status.st_ctim.tv_sec + 2; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GT(time(nullptr), status.st_ctim.tv_sec + 2);
    cJSON* matching = cJSON_Parse("{\"a\": \"x0123456789012345678901234567890123456789y\"}");
    cJSON* failing = cJSON_Parse("{\"a\": \"x0123456789012345678901234567890123456789z\"}");
    // Validates once before the threads start, so they meet a schema that is already compiled and
    // kept.
    ASSERT_EQ(1, vtl_json_validate_file(matching, "schemas/shared.json"));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Even threads expect 1 and odd ones -1, which mixes both answers on one schema over 4 × 300 =
    // 1200 calls; match state leaking between threads would show as a wrong answer. The index is
    // captured by value because it changes while threads run.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const cJSON* document = t % 2 == 0 ? matching : failing;
            const int expected = t % 2 == 0 ? 1 : -1;
            for (int i = 0; i < 300; ++i)
                if (vtl_json_validate_file(document, "schemas/shared.json") != expected) ++wrong;
        });
    }
    // All threads must have ended before the counter is read and the two documents they share are
    // deleted.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, wrong.load());
    cJSON_Delete(matching);
    cJSON_Delete(failing);
}

}  // namespace
