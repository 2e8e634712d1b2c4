// JSON files: reading, and writing that replaces a file only with a complete one.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "support/isolation.h"
#include "util/file_util.h"
#include "util/scoped_mount.h"
#include "support/json_text.h"
#include "vtl_json/vtl_json.h"

using namespace vantrel::nmos;
using vantrel_test::compact;
using vantrel_test::Json;
using vantrel_test::parse;

namespace {

// The formatted text that the written files are compared with. cJSON allocates it with malloc by
// default, hence free(). The tree must be printable, because a null text cannot become a
// std::string.
std::string printed(const cJSON* tree) {
    char* text = cJSON_Print(tree);
    std::string result = text;
    free(text);
    return result;
}

// The names in `directory`, without "." and "..".
std::set<std::string> entries(const char* directory) {
    std::set<std::string> names;
    DIR* dir = opendir(directory);
    // A directory that cannot be opened looks like an empty one to the caller.
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
    return names;
}

TEST(VtlJsonWriteToFile, WritesTheFormattedTreeAndReadsBack) {
    ASSERT_EQ(0, system("rm -rf /tmp/json && mkdir -p /tmp/json"));
    Json tree = parse(R"({"a":[1,"two",{"b":null}]})");
    ASSERT_EQ(0, vtl_json_write_to_file(tree.get(), "/tmp/json/out.json"));
    EXPECT_EQ(printed(tree.get()), vantrel_test::readFile("/tmp/json/out.json"));
    Json back(vtl_json_create_from_file("/tmp/json/out.json"));
    EXPECT_EQ(compact(tree.get()), compact(back.get()));
    // The listing must hold the result alone: a temporary file left beside it would appear here.
    EXPECT_EQ(std::set<std::string>{"out.json"}, entries("/tmp/json"));
}

// Links planted where a temporary file could be expected: the old fixed name,
// and the old name of an empty path. Neither target is touched.
TEST(VtlJsonWriteToFile, LinksBesideThePathAreNeverWrittenThrough) {
    ASSERT_EQ(0, system("rm -rf /tmp/json /tmp/victim && mkdir -p /tmp/json /tmp/victim"));
    vantrel_test::writeFile("/tmp/victim/table", "precious");
    // Opening this name for writing would follow the link and overwrite the victim's text.
    ASSERT_EQ(0, symlink("/tmp/victim/table", "/tmp/json/uuid.json.tmp"));
    Json tree = parse(R"({"node":"id"})");
    ASSERT_EQ(0, vtl_json_write_to_file(tree.get(), "/tmp/json/uuid.json"));
    EXPECT_EQ(printed(tree.get()), vantrel_test::readFile("/tmp/json/uuid.json"));
    EXPECT_EQ("precious", vantrel_test::readFile("/tmp/victim/table"));
    // entries() lists the link itself, so this shows that it was neither removed nor used as the
    // new file.
    EXPECT_EQ((std::set<std::string>{"uuid.json", "uuid.json.tmp"}), entries("/tmp/json"));
}

TEST(VtlJsonWriteToFile, EmptyPathIsRefusedAndTouchesNothing) {
    ASSERT_EQ(0, system("rm -rf /tmp/json && mkdir -p /tmp/json"));
    // Appending ".tmp" to an empty path gives this name in the working directory, which is why the
    // test moves there before the call.
    vantrel_test::writeFile("/tmp/json/.tmp", "kept");
    char previous[4096];
    ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
    ASSERT_EQ(0, chdir("/tmp/json"));
    Json tree = parse("{}");
    int result = vtl_json_write_to_file(tree.get(), "");
    // The working directory belongs to the whole process, so it is restored before the checks; a
    // failure there cannot leave later tests in /tmp/json.
    ASSERT_EQ(0, chdir(previous));
    EXPECT_EQ(-1, result);
    EXPECT_EQ("kept", vantrel_test::readFile("/tmp/json/.tmp"));
    EXPECT_EQ(std::set<std::string>{".tmp"}, entries("/tmp/json"));
}

TEST(VtlJsonWriteToFile, ReplacesAnOldFileKeepingItsPermissions) {
    // The longer old text would leave a tail behind if the new text were written over it without
    // truncation.
    vantrel_test::writeFile("/tmp/json/old.json", "an old text that is longer than the new one");
    ASSERT_EQ(0, chmod("/tmp/json/old.json", 0600));
    Json tree = parse("[1]");
    ASSERT_EQ(0, vtl_json_write_to_file(tree.get(), "/tmp/json/old.json"));
    EXPECT_EQ(printed(tree.get()), vantrel_test::readFile("/tmp/json/old.json"));
    struct stat status;
    ASSERT_EQ(0, stat("/tmp/json/old.json", &status));
    // The mask drops the file type bits of st_mode and keeps the permission, set-ID and sticky
    // bits.
    EXPECT_EQ(0600u, status.st_mode & 07777);
}

TEST(VtlJsonWriteToFile, MissingDirectoryGivesMinusOneAndCreatesNothing) {
    Json tree = parse("{}");
    EXPECT_EQ(-1, vtl_json_write_to_file(tree.get(), "/tmp/no-such-dir/out.json"));
    // The writer must not create missing parent directories either.
    EXPECT_FALSE(file_exists("/tmp/no-such-dir"));
}

TEST(VtlJsonWriteToFile, NoTreeGivesMinusOne) {
    EXPECT_EQ(-1, vtl_json_write_to_file(nullptr, "/tmp/json/none.json"));
    EXPECT_FALSE(file_exists("/tmp/json/none.json"));
}

TEST(VtlJsonWriteToFile, FullDiskGivesMinusOneAndKeepsTheOldFile) {
    // The mount needs its own scope object: it is detached when the test ends, also when an
    // assertion returns early.
    vantrel_test::ScopedMount disk = vantrel_test::ScopedMount::tmpfs("/tmp/full", "size=16k");
    ASSERT_TRUE(disk.ok()) << disk.error();
    Json old = parse(R"({"old":true})");
    ASSERT_EQ(0, vtl_json_write_to_file(old.get(), "/tmp/full/config.json"));
    const std::string oldText = vantrel_test::readFile("/tmp/full/config.json");

    Json big(cJSON_CreateObject());
    // 64 * 1024 = 65536 characters are four times the 16384 bytes of the disk, so the write must
    // fail however little the old file uses.
    cJSON_AddStringToObject(big.get(), "big", std::string(64 * 1024, 'x').c_str());
    EXPECT_EQ(-1, vtl_json_write_to_file(big.get(), "/tmp/full/config.json"));
    EXPECT_EQ(oldText, vantrel_test::readFile("/tmp/full/config.json"));
    EXPECT_EQ(std::set<std::string>{"config.json"}, entries("/tmp/full"));

    // Nothing of the failed attempt stays behind to hold the space.
    EXPECT_EQ(0, vtl_json_write_to_file(old.get(), "/tmp/full/again.json"));
}

TEST(VtlJsonWriteToFile, PathThatIsADirectoryGivesMinusOne) {
    ASSERT_EQ(0, system("mkdir -p /tmp/json/dir.json"));
    Json tree = parse("{}");
    EXPECT_EQ(-1, vtl_json_write_to_file(tree.get(), "/tmp/json/dir.json"));
    EXPECT_EQ(std::set<std::string>{}, entries("/tmp/json/dir.json"));
    // Other tests leave their files in this directory, so the names are searched for a temporary
    // one instead of being compared with an exact set.
    for (const std::string& name : entries("/tmp/json")) EXPECT_EQ(std::string::npos, name.find(".tmp-")) << name;
}

TEST(VtlJsonCreateFromFile, NullWhenUnreadableOrNotJson) {
    // The four paths fail in different ways: JSON cut off after a colon, a comment that JSON does
    // not allow, a file that is missing, and a directory, which has no text to read.
    vantrel_test::writeFile("/tmp/json/bad.json", "{\"a\":");
    vantrel_test::writeFile("/tmp/json/commented.json", "// comment\n{}");
    ASSERT_EQ(0, system("mkdir -p /tmp/json/directory"));
    for (const char* path :
         {"/tmp/json/bad.json", "/tmp/json/commented.json", "/tmp/json/missing.json", "/tmp/json/directory"})
        EXPECT_EQ(nullptr, vtl_json_create_from_file(path)) << path;
}

TEST(VtlJsonCreateFromDefaultPath, ReadsFromTheConfigurationDirectory) {
    // The name is appended directly, so kConfigDir has to end with a slash.
    vantrel_test::writeFile(std::string(vantrel_test::kConfigDir) + "vtl_json_test.json", R"({"here":1})");
    Json tree(vtl_json_create_from_default_path("vtl_json_test.json"));
    EXPECT_EQ(R"({"here":1})", compact(tree.get()));
    EXPECT_EQ(nullptr, vtl_json_create_from_default_path("no_such_file.json"));
}

}  // namespace
