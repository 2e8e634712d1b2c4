// Whole-file reading and writing, including files that are not regular and a
// disk that fills up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/isolation.h"
#include "util/file_util.h"
#include "util/scoped_mount.h"

using vantrel::nmos::file_exists;
using vantrel::nmos::read_file_to_memory;
using vantrel::nmos::replace_file;
using vantrel::nmos::write_binary_file;
using vantrel::nmos::write_text_file;

namespace {

// The buffers are released with free(), because unique_ptr's default delete must not be used on
// malloc'ed memory.
struct Freer {
    void operator()(char* p) const { free(p); }
};
using Buffer = std::unique_ptr<char, Freer>;

TEST(ReadFileToMemory, EmptyFileGivesOnlyTheNul) {
    vantrel_test::writeFile("/tmp/read/empty", "");
    // Starts at a wrong value, so that the 0 checked below must have been written by the call.
    size_t size = 99;
    Buffer buffer(read_file_to_memory("/tmp/read/empty", &size));
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ('\0', buffer.get()[0]);
    EXPECT_EQ(0u, size);
}

TEST(ReadFileToMemory, HoldsTheWholeFileAndANul) {
    // The explicit length keeps the bytes behind the embedded NUL: a, NUL, b, newline and c make
    // 5.
    const std::string bytes("a\0b\nc", 5);
    vantrel_test::writeFile("/tmp/read/bytes", bytes);
    size_t size = 0;
    Buffer buffer(read_file_to_memory("/tmp/read/bytes", &size));
    ASSERT_NE(nullptr, buffer);
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes, std::string(buffer.get(), size));
    EXPECT_EQ('\0', buffer.get()[size]);
    // The size argument may be left out; read as a C string, the same buffer then ends at the
    // embedded NUL, which leaves "a".
    Buffer text(read_file_to_memory("/tmp/read/bytes"));
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("a", text.get());
}

TEST(ReadFileToMemory, NullForWhatIsNotAReadableRegularFile) {
    ASSERT_EQ(0, system("mkdir -p /tmp/read/dir"));
    ASSERT_EQ(0, mkfifo("/tmp/read/fifo", 0600));  // must not wait for a writer
    for (const char* path : {"/tmp/read/missing", "/tmp/read/dir", "/tmp/read/fifo"}) {
        // Set anew for each path, so a 0 afterwards comes from this failed call and not from the
        // one before.
        size_t size = 99;
        EXPECT_EQ(nullptr, read_file_to_memory(path, &size)) << path;
        EXPECT_EQ(0u, size) << path;
    }
    EXPECT_EQ(nullptr, read_file_to_memory(nullptr));
}

TEST(WriteFile, WritesTheCountOfBytesOverAnyOldFile) {
    vantrel_test::writeFile("/tmp/write/text", "an older and longer text");
    // The count decides, not the terminating NUL: 8 covers just "new text". The old file held 24
    // characters, so a tail of it would show if the file were not truncated.
    EXPECT_TRUE(write_text_file("/tmp/write/text", "new text, cut here", 8));
    EXPECT_EQ("new text", vantrel_test::readFile("/tmp/write/text"));

    // The zero in the middle would cut the output short if the bytes were handled as a C string.
    const char bytes[] = {'\x01', '\0', '\x02'};
    EXPECT_TRUE(write_binary_file("/tmp/write/binary", bytes, sizeof bytes));
    EXPECT_EQ(std::string(bytes, sizeof bytes), vantrel_test::readFile("/tmp/write/binary"));

    // Writing zero bytes is a success and still has to create the file.
    EXPECT_TRUE(write_text_file("/tmp/write/empty", "", 0));
    EXPECT_TRUE(file_exists("/tmp/write/empty"));
    EXPECT_EQ("", vantrel_test::readFile("/tmp/write/empty"));
}

TEST(WriteFile, FalseAndALineOnStandardOutputWhenItCannotOpen) {
    testing::internal::CaptureStdout();
    bool text = write_text_file("/tmp/no-such-dir/text", "x", 1);
    bool binary = write_binary_file("/tmp/no-such-dir/binary", "x", 1);
    // Capturing ends before the checks, since a failure message printed by gtest would otherwise
    // land in the captured text.
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(text);
    EXPECT_FALSE(binary);
    EXPECT_EQ(
        "\nUnable to open /tmp/no-such-dir/text for writing\n"
        "\nUnable to open /tmp/no-such-dir/binary for writing\n",
        printed);
    // A failed write must not create the missing directory on its way.
    EXPECT_FALSE(file_exists("/tmp/no-such-dir"));
}

TEST(WriteFile, FalseWhenTheBytesDoNotAllReachAFullDisk) {
    vantrel_test::ScopedMount disk = vantrel_test::ScopedMount::tmpfs("/tmp/full", "size=16k");
    ASSERT_TRUE(disk.ok()) << disk.error();
    EXPECT_TRUE(write_binary_file("/tmp/full/small", "ok", 2));  // the disk itself works
    // 64 KiB is four times what the 16k mount can hold, so part of the data has to be turned away
    // even though the file itself can be opened.
    const std::string big(64 * 1024, 'x');
    EXPECT_FALSE(write_text_file("/tmp/full/text", big.data(), big.size()));
    EXPECT_FALSE(write_binary_file("/tmp/full/binary", big.data(), big.size()));
}

// The bytes exactly; a link at the path is replaced, its target untouched; a
// regular file's permissions are kept; a failure leaves the old file alone.
TEST(ReplaceFile, NewFileRenamedOverTheOldOne) {
    // Starts from an empty directory, because the entry count at the end is exact.
    ASSERT_EQ(0, system("rm -rf /tmp/replace && mkdir -p /tmp/replace"));
    const std::string bytes("a\0b\r\n", 5);
    EXPECT_TRUE(replace_file("/tmp/replace/new", bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, vantrel_test::readFile("/tmp/replace/new"));

    vantrel_test::writeFile("/tmp/replace/old", "an older and longer text");
    // The replacement is a new file under the old name, so this mode survives only if it is
    // carried over to it.
    ASSERT_EQ(0, chmod("/tmp/replace/old", 0640));
    EXPECT_TRUE(replace_file("/tmp/replace/old", "short", 5));
    EXPECT_EQ("short", vantrel_test::readFile("/tmp/replace/old"));
    struct stat status;
    ASSERT_EQ(0, stat("/tmp/replace/old", &status));
    EXPECT_EQ(0640u, status.st_mode & 07777);

    vantrel_test::writeFile("/tmp/victim", "precious");
    // An unusual mode, so that finding it on the replaced link would show it was copied from the
    // target.
    ASSERT_EQ(0, chmod("/tmp/victim", 0604));
    ASSERT_EQ(0, symlink("/tmp/victim", "/tmp/replace/link"));
    EXPECT_TRUE(replace_file("/tmp/replace/link", "mine", 4));
    EXPECT_EQ("precious", vantrel_test::readFile("/tmp/victim"));
    // lstat looks at the path itself; stat would follow a surviving link and report its regular
    // target, hiding the mistake.
    ASSERT_EQ(0, lstat("/tmp/replace/link", &status));
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_NE(0604u, status.st_mode & 07777) << "nothing taken from the link's target";
    EXPECT_EQ("mine", vantrel_test::readFile("/tmp/replace/link"));

    // Three ways to fail: a missing parent directory, an empty path, and a directory in the place
    // of the file, which a rename cannot replace with a regular file.
    EXPECT_FALSE(replace_file("/tmp/replace/no-such-dir/file", "x", 1));
    EXPECT_FALSE(replace_file("", "x", 1));
    ASSERT_EQ(0, system("mkdir -p /tmp/replace/dir"));
    EXPECT_FALSE(replace_file("/tmp/replace/dir", "x", 1));
    // The four entries are new, old, link and dir. ls -A lists dot files as well, so a hidden
    // leftover would also be counted.
    EXPECT_EQ(0, system("test $(ls -A /tmp/replace | wc -l) -eq 4")) << "no temporary file left";
}

// Only what a replace of one of the given files leaves behind is removed:
// a regular file of this user named as its temporary files are. The file
// itself, other names, links (and what they point to), directories and other
// users' files stay.
TEST(RemoveStaleTemporaries, RemovesOnlyTheTemporaryFilesOfTheGivenFiles) {
    ASSERT_EQ(0, system("rm -rf /tmp/stale && mkdir -p /tmp/stale/sub"));
    const std::string dir = "/tmp/stale/";
    vantrel_test::writeFile("/tmp/stale-target", "precious");
    // A name matches when it is a given file's full name, then ".tmp-" and exactly 16 lower-case
    // hex digits. Near misses differ in one respect each: "xt.json.tmp-..." merely contains a
    // matching name, and "t.json.tmp0123..." lacks the dash.
    const struct {
        const char* name;
        const char* kind;  // "file", "link", "dir" or "foreign" (a file of another user)
        bool removed;
    } cases[] = {
        {"t.json.tmp-0123456789abcdef", "file", true},      {"rx-a.sdp.tmp-fedcba9876543210", "file", true},
        {"sub/u.json.tmp-00000000000000ff", "file", true},  {"t.json", "file", false},
        {"t.json.tmp-0123456789ABCDEF", "file", false},   // the writer's digits are lower-case
        {"t.json.tmp-0123456789abcde", "file", false},    // 15 digits
        {"t.json.tmp-0123456789abcdef0", "file", false},  // 17 digits
        {"t.json.tmp-0123456789abcdeg", "file", false},     {"t.json.tmp0123456789abcdef", "file", false},
        {"other.json.tmp-0123456789abcdef", "file", false},  // no file of ours
        {"xt.json.tmp-0123456789abcdef", "file", false},    {"t.json.tmp-1111111111111111", "link", false},
        {"t.json.tmp-2222222222222222", "dir", false},      {"t.json.tmp-3333333333333333", "foreign", false},
    };
    for (const auto& c : cases) {
        const std::string path = dir + c.name;
        const std::string kind = c.kind;
        if (kind == "link") {
            // The link's own name matches, so only its file type protects it; the target's content
            // is checked at the end.
            ASSERT_EQ(0, symlink("/tmp/stale-target", path.c_str())) << path;
        } else if (kind == "dir") {
            ASSERT_EQ(0, mkdir(path.c_str(), 0755)) << path;
        } else {
            vantrel_test::writeFile(path, "partial");
            if (kind == "foreign") {
                // Giving a file to another user needs privileges, so this test has to run with
                // them, as root for instance.
                ASSERT_EQ(0, chown(path.c_str(), 65534, 65534)) << path;
            }
        }
    }
    // One call covers files in two directories. The last three entries name an absent file, a
    // missing directory and an empty path: they must add nothing and must not stop the others from
    // being handled.
    std::vector<std::string> removed = vantrel::nmos::remove_stale_temporaries(
        {dir + "t.json", dir + "rx-a.sdp", dir + "sub/u.json", dir + "absent.json", "/tmp/no-such-dir/x.json", ""});
    // Both lists are sorted, so the order in which the files were found does not matter.
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        struct stat status;
        // lstat also counts a link as present when its target is gone, so each entry is judged by
        // itself.
        EXPECT_EQ(!c.removed, lstat((dir + c.name).c_str(), &status) == 0) << c.name;
        if (c.removed) expected.push_back(dir + c.name);
    }
    std::sort(expected.begin(), expected.end());
    // Comparing whole lists also catches a path reported twice, which matters because t.json and
    // rx-a.sdp share a directory.
    EXPECT_EQ(expected, removed);
    EXPECT_EQ("precious", vantrel_test::readFile("/tmp/stale-target"));
}

// Existence is all that counts, not the kind of file: a directory gives true, while a null path
// gives false instead of crashing.
TEST(FileExists, TellsWhetherTheStatusCanBeRead) {
    vantrel_test::writeFile("/tmp/exists/file", "x");
    EXPECT_TRUE(file_exists("/tmp/exists/file"));
    EXPECT_TRUE(file_exists("/tmp/exists"));
    EXPECT_FALSE(file_exists("/tmp/exists/missing"));
    EXPECT_FALSE(file_exists(nullptr));
}

}  // namespace
