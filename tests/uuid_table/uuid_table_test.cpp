// The UUID table in both modes, against real files in the test's private
// /var/opt and /tmp, including a file system that runs full.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "support/isolation.h"
#include "support/log_capture.h"
#include "support/thread_cpu_time.h"
#include "uuid_table/uuid_table.h"

namespace {

using vantrel_test::LogCapture;
using vantrel_test::readFile;
using vantrel_test::writeFile;

// The MAC fills the last group of a deterministic UUID, so these bytes come back as 001122334455
// in the text expected below.
const uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const char* const kTablePath = "/var/opt/vantrel/uuid_table.json";
const char* const kNodeUuid = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
const char* const kUnusedUuid = "9b1deb4d-3b7d-4bad-9bdd-2b0d7b3dcb6d";

// Owns a parsed document for the length of a test. Text that does not parse leaves a null tree,
// which the cJSON calls here accept: size() is then 0, member() gives an empty string and the
// destructor does nothing.
struct JsonTree {
    cJSON* tree;
    explicit JsonTree(const std::string& text) : tree(cJSON_Parse(text.c_str())) {}
    ~JsonTree() { cJSON_Delete(tree); }
    std::string member(const char* name) const {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(tree, name);
        // A missing member and one that is not a string both give "", so a comparison with an
        // expected UUID fails instead of reading a null pointer. When a name occurs twice, the
        // lookup finds the first.
        return cJSON_IsString(item) ? item->valuestring : "";
    }
    int size() const { return cJSON_GetArraySize(tree); }
};

// Accepts the lower-case 8-4-4-4-12 form with version digit 4. A deterministic UUID such as
// 06b60200-0000-1000-a000-001122334455 has a 1 at index 14 and is turned down.
bool looksLikeRandomUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Catches a dash missing from one of the four places as well as a dash anywhere else.
        if (dash != (text[i] == '-')) return false;
        if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
        if (std::isupper(static_cast<unsigned char>(text[i]))) return false;
    }
    return text[14] == '4';
}

// Every path under the private /var/opt and /tmp with its size and
// modification time, but the project's trees bound into them, which other
// tests change meanwhile.
std::map<std::string, std::string> fileListing() {
    std::map<std::string, std::string> listing;
    std::string prune;
    // Each bound tree becomes a clause that keeps find from descending into it; the -o after it
    // leaves only the other paths to -printf.
    for (const std::string& tree : vantrel_test::treesBoundIn()) prune += "-path '" + tree + "' -prune -o ";
    std::unique_ptr<FILE, int (*)(FILE*)> find(
        popen(("find /var/opt /tmp " + prune + "-printf '%p %s %T@\\n'").c_str(), "r"), pclose);
    char line[4096];
    while (find && fgets(line, sizeof line, find.get())) {
        std::string entry(line);
        // The key is the text up to the first space, the path. The value keeps the whole line, so
        // a changed size or time makes two listings differ even when the paths are the same.
        listing[entry.substr(0, entry.find(' '))] = entry;
    }
    return listing;
}

TEST(DeterministicUuidTable, DerivesTheUuidFromNameAndMac) {
    UuidTable table(kMac);
    EXPECT_TRUE(table.valid());
    EXPECT_TRUE(table.usesDeterministicUuids());
    EXPECT_EQ(nullptr, table.get("a"));
    const char* uuid = table.createOrGet("a");
    ASSERT_NE(nullptr, uuid);
    // The first group is the djb2 hash of the name with its low byte first: 5381 * 33 + 97 =
    // 177670 = 0x0002b606, written 06b60200. The last group is the MAC.
    EXPECT_STREQ("06b60200-0000-1000-a000-001122334455", uuid);
    // This compares addresses, not text: later calls must hand out the very string that was issued
    // first.
    EXPECT_EQ(uuid, table.get("a"));
    EXPECT_EQ(uuid, table.createOrGet("a"));

    UuidTable sameInputs(kMac);
    EXPECT_STREQ(uuid, sameInputs.createOrGet("a"));
    const uint8_t otherMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x56};
    UuidTable otherDevice(otherMac);
    EXPECT_STREQ("06b60200-0000-1000-a000-001122334456", otherDevice.createOrGet("a"));
    EXPECT_STRNE(uuid, table.createOrGet("b"));
}

TEST(DeterministicUuidTable, TouchesNoFile) {
    const auto before = fileListing();
    {
        // The table is destroyed before the second listing is taken, so a write made by its
        // destructor would show as well.
        UuidTable table(kMac);
        ASSERT_NE(nullptr, table.createOrGet("node"));
        EXPECT_TRUE(table.persistIfChanged());
    }
    EXPECT_EQ(before, fileListing());
}

TEST(DeterministicUuidTable, RefusesAUuidAlreadyIssuedToAnotherName) {
    // djb2: 'a' * 33 + 'a' == 'b' * 33 + '@', so both names hash alike.
    UuidTable table(kMac);
    const char* first = table.createOrGet("aa");
    ASSERT_NE(nullptr, first);
    {
        LogCapture errors(vantrel::logger::error);
        EXPECT_EQ(nullptr, table.createOrGet("b@"));
        EXPECT_TRUE(errors.contains("b@")) << errors.text();
        EXPECT_TRUE(errors.contains(first)) << errors.text();
    }
    // The refusal must leave no entry behind, and the first name keeps its UUID at the same
    // address.
    EXPECT_EQ(nullptr, table.get("b@"));
    EXPECT_EQ(first, table.createOrGet("aa"));
}

// CPU seconds to issue, then look up, a deterministic UUID for each name.
double issueAndLookUpSeconds(const std::vector<std::string>& names) {
    LogCapture quiet(vantrel::logger::error);  // one line per new entry otherwise
    UuidTable table(kMac);
    const double start = vantrel_test::threadCpuSeconds();
    size_t found = 0;
    for (const std::string& name : names) found += table.createOrGet(name.c_str()) != nullptr;
    for (const std::string& name : names) found += table.get(name.c_str()) != nullptr;
    const double seconds = vantrel_test::threadCpuSeconds() - start;
    // Both passes must succeed for each name. Two names with the same hash would make one call
    // return null and lower the count.
    EXPECT_EQ(2 * names.size(), found);
    return seconds;
}

// 32 times the names cost at most twice 32 times the time (a walk of the
// table per name: up to 32 times more again). The best of three runs each,
// in turn, so that a change of the machine's pace falls on both.
TEST(DeterministicUuidTable, CostGrowsInProportionToTheNames) {
    std::vector<std::string> few;
    std::vector<std::string> many;
    // The first 1000 names go to few and the other 31000 to many; adding few to many afterwards
    // makes 32000, exactly 32 times as many.
    for (size_t i = 0; i < 32000; ++i) (i < 1000 ? few : many).push_back("resource" + std::to_string(i));
    many.insert(many.end(), few.begin(), few.end());
    double small = 1e9;
    double large = 1e9;
    for (int run = 0; run < 3; ++run) {
        small = std::min(small, issueAndLookUpSeconds(few));
        large = std::min(large, issueAndLookUpSeconds(many));
    }
    // The factor is 32 for the names times 2 for tolerance: if 1000 names take 1 ms, 32000 may
    // take just under 64 ms.
    EXPECT_LT(large, 64 * small) << "1000 names: " << small << " s, 32000 names: " << large << " s";
}

// Each case starts without a table file, also when one process runs them all.
class RandomUuidTable : public ::testing::Test {
protected:
    // remove_all also clears a directory standing at the path, as the "directory" case below
    // creates, and does not fail when nothing is there.
    void SetUp() override { std::filesystem::remove_all(kTablePath); }
};

TEST_F(RandomUuidTable, MissingFileGivesAnEmptyTableThatIsPersistedWhole) {
    LogCapture log(vantrel::logger::info);
    UuidTable table(kTablePath);
    EXPECT_TRUE(log.contains(std::string("uuid_table ") + kTablePath + " creating new table\n")) << log.text();
    EXPECT_TRUE(table.valid());
    EXPECT_FALSE(table.usesDeterministicUuids());

    const std::vector<std::string> names = {"node", "device", "sender"};
    std::map<std::string, std::string> issued;
    for (const auto& name : names) {
        const char* uuid = table.createOrGet(name.c_str());
        ASSERT_NE(nullptr, uuid) << name;
        EXPECT_TRUE(looksLikeRandomUuid(uuid)) << uuid;
        issued[name] = uuid;
    }
    EXPECT_NE(issued["node"], issued["device"]);
    ASSERT_TRUE(table.persistIfChanged());

    JsonTree saved(readFile(kTablePath));
    ASSERT_NE(nullptr, saved.tree);
    EXPECT_EQ(static_cast<int>(names.size()), saved.size());
    for (const auto& name : names) EXPECT_EQ(issued[name], saved.member(name.c_str())) << name;
}

TEST_F(RandomUuidTable, ExistingFileKeepsItsUuidsAndUnusedMembers) {
    writeFile(kTablePath, std::string("{\"node\": \"") + kNodeUuid + "\", \"unused\": \"" + kUnusedUuid + "\"}");
    LogCapture log(vantrel::logger::info);
    UuidTable table(kTablePath);
    ASSERT_TRUE(table.valid());
    EXPECT_TRUE(log.contains(std::string("uuid_table ") + kTablePath + " using existing table: ")) << log.text();
    EXPECT_STREQ(kNodeUuid, table.createOrGet("node"));
    const std::string sender = table.createOrGet("sender");
    EXPECT_TRUE(looksLikeRandomUuid(sender)) << sender;
    ASSERT_TRUE(table.persistIfChanged());

    JsonTree saved(readFile(kTablePath));
    EXPECT_EQ(3, saved.size());
    EXPECT_EQ(kNodeUuid, saved.member("node"));
    EXPECT_EQ(kUnusedUuid, saved.member("unused"));
    EXPECT_EQ(sender, saved.member("sender"));

    // get() does not create entries, so a second table can know this UUID only from the file just
    // written.
    UuidTable reread(kTablePath);
    EXPECT_EQ(sender, reread.get("sender"));
}

TEST_F(RandomUuidTable, NameTheFileHoldsTwiceKeepsItsFirstUuidAndBothMembers) {
    writeFile(kTablePath, std::string("{\"node\": \"") + kNodeUuid + "\", \"node\": \"" + kUnusedUuid + "\"}");
    UuidTable table(kTablePath);
    ASSERT_TRUE(table.valid());
    EXPECT_STREQ(kNodeUuid, table.get("node"));
    EXPECT_STREQ(kNodeUuid, table.createOrGet("node"));
    // A new name marks the table as changed; without it persistIfChanged() would not rewrite the
    // file and the order check below would prove nothing.
    ASSERT_NE(nullptr, table.createOrGet("sender"));
    ASSERT_TRUE(table.persistIfChanged());
    const std::string saved = readFile(kTablePath);
    EXPECT_LT(saved.find(kNodeUuid), saved.find(kUnusedUuid)) << saved;
    // Needed beside the order check: if the second UUID were lost, find() would give npos, the
    // largest value, and the comparison above would still pass.
    EXPECT_NE(std::string::npos, saved.find(kUnusedUuid)) << saved;
}

TEST_F(RandomUuidTable, UnchangedTableWritesNothing) {
    const std::string text = std::string("{\"node\":\"") + kNodeUuid + "\"}";
    writeFile(kTablePath, text);
    // A time far in the past makes a rewrite visible even within the second in which the test
    // created the file.
    const utimbuf old{1000000000, 1000000000};
    ASSERT_EQ(0, utime(kTablePath, &old));
    struct stat before {};
    ASSERT_EQ(0, stat(kTablePath, &before));

    UuidTable table(kTablePath);
    EXPECT_STREQ(kNodeUuid, table.createOrGet("node"));
    EXPECT_TRUE(table.persistIfChanged());

    struct stat after {};
    ASSERT_EQ(0, stat(kTablePath, &after));
    // A file replaced by renaming another over it has a new inode, even if its text and time were
    // carried over.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtime, after.st_mtime);
    EXPECT_EQ(text, readFile(kTablePath));
}

struct BadTableCase {
    const char* name;
    const char* content;  // null: a directory stands at the path
};

// Each row breaks one rule. The misplaced dash keeps the length at 36, so only its position is
// wrong, and the case with one good member shows that a single bad one refuses the whole file.
const BadTableCase kBadTables[] = {
    {"root_array", "[\"3f2504e0-4f89-41d3-9a0c-0305e82c3301\"]"},
    {"root_string", "\"3f2504e0-4f89-41d3-9a0c-0305e82c3301\""},
    {"member_number", "{\"node\": 5}"},
    {"member_null", "{\"node\": null}"},
    {"member_not_uuid", "{\"node\": \"not-a-uuid\"}"},
    {"member_upper_case", "{\"node\": \"3F2504E0-4F89-41D3-9A0C-0305E82C3301\"}"},
    {"member_too_long", "{\"node\": \"3f2504e0-4f89-41d3-9a0c-0305e82c33010\"}"},
    {"member_misplaced_dash", "{\"node\": \"3f2504e04-f89-41d3-9a0c-0305e82c3301\"}"},
    {"one_bad_member_among_good", "{\"node\": \"3f2504e0-4f89-41d3-9a0c-0305e82c3301\", \"device\": \"\"}"},
    {"invalid_json", "{\"node\": \"3f2504e0-4f89-41d3-9a0c-0305e82c3301\""},
    {"empty_file", ""},
    {"directory", nullptr},
};

// GoogleTest finds this by argument type and uses it to print the parameter. The null content of
// the directory case needs its own branch, as it cannot become a std::string.
void PrintTo(const BadTableCase& c, std::ostream* out) {
    *out << c.name << ": " << (c.content ? std::string("file ") + c.content : std::string("a directory"));
}

// Takes the cleaning SetUp() from RandomUuidTable and GetParam() from the interface, so each bad
// file starts from an empty path.
class BadTableFile : public RandomUuidTable, public ::testing::WithParamInterface<BadTableCase> {};

TEST_P(BadTableFile, IsRefusedAndLeftAlone) {
    const BadTableCase& c = GetParam();
    if (c.content)
        writeFile(kTablePath, c.content);
    else
        ASSERT_EQ(0, mkdir(kTablePath, 0755));

    LogCapture errors(vantrel::logger::error);
    UuidTable table(kTablePath);
    EXPECT_FALSE(table.valid());
    // Counting line ends shows that the refusal is reported once, not once per bad member or per
    // later call.
    EXPECT_EQ(1u, errors.occurrences("\n")) << errors.text();
    EXPECT_TRUE(errors.contains(kTablePath)) << errors.text();
    EXPECT_EQ(nullptr, table.createOrGet("node"));
    EXPECT_EQ(nullptr, table.createOrGet("sender"));
    EXPECT_EQ(nullptr, table.get("node"));
    // A refused table has no change to save, so this reports success and must not overwrite the
    // file it could not use.
    EXPECT_TRUE(table.persistIfChanged());

    if (c.content) {
        EXPECT_EQ(c.content, readFile(kTablePath));
    } else {
        struct stat st {};
        ASSERT_EQ(0, stat(kTablePath, &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
}

INSTANTIATE_TEST_SUITE_P(UuidTable, BadTableFile, ::testing::ValuesIn(kBadTables),
                         [](const auto& info) { return std::string(info.param.name); });

// Fills the file system that holds `path` to the last byte.
void fillFileSystem(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    const std::string block(4096, 'x');
    // Whole blocks go first for speed; when no more fit, single bytes use up what is left of the
    // last page.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    // errno still belongs to the write that failed, so it has to be checked before close() can
    // change it.
    EXPECT_EQ(ENOSPC, errno);
    close(fd);
}

TEST_F(RandomUuidTable, FullDiskKeepsTheOldFileAndTheChange) {
    const char* const dir = "/tmp/small";
    const std::string path = std::string(dir) + "/uuid_table.json";
    ASSERT_EQ(0, mkdir(dir, 0755));
    // With 4096-byte pages, 8k gives two: one for the old table file and one for the filler, which
    // leaves no room for a new copy.
    ASSERT_EQ(0, mount("tmpfs", dir, "tmpfs", 0, "size=8k")) << strerror(errno);
    const std::string oldText = std::string("{\"node\":\"") + kNodeUuid + "\"}";
    writeFile(path, oldText);
    const std::string filler = std::string(dir) + "/filler";
    fillFileSystem(filler.c_str());

    UuidTable table(path.c_str());
    ASSERT_TRUE(table.valid());
    const std::string sender = table.createOrGet("sender");
    EXPECT_FALSE(table.persistIfChanged());
    EXPECT_EQ(oldText, readFile(path));

    ASSERT_EQ(0, unlink(filler.c_str()));
    EXPECT_TRUE(table.persistIfChanged());  // still marked as changed
    JsonTree saved(readFile(path));
    EXPECT_EQ(kNodeUuid, saved.member("node"));
    EXPECT_EQ(sender, saved.member("sender"));
    // A plain umount fails with EBUSY while a file there is open, so this also shows that the
    // table left no descriptor behind.
    EXPECT_EQ(0, umount(dir));
}

}  // namespace
