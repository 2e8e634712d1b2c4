// The stand-in logger's file: bounded by rotation into one previous file, and
// never opened through a link or as anything but a regular file of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/isolation.h"
#include "vantrel/logger/logger.h"

namespace {

using vantrel::logger::kLogFileMaxBytes;

const char kPath[] = "/tmp/logs/node.log";

class LoggerFile : public ::testing::Test {
protected:
    // Starts from an empty directory, so files rotated by an earlier test cannot pass for this
    // one's.
    void SetUp() override { ASSERT_EQ(0, std::system("rm -rf /tmp/logs && mkdir -p /tmp/logs")); }
    void TearDown() override { vantrel::logger::set_log_file(""); }
};

off_t sizeOf(const std::string& path) {
    struct stat status;
    // lstat looks at the entry itself, not at a link's target. The -1 for a missing entry stays
    // distinct from an empty file's 0.
    return lstat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

// Line i of a numbered run, 100 bytes with its line feed.
std::string line(int i) {
    // One byte more than the line, for the terminating null: 8 digits, a space, 90 padded
    // characters and the line feed make 100.
    char text[101];
    std::snprintf(text, sizeof text, "%08d %090d\n", i, 0);
    return text;
}

TEST_F(LoggerFile, RotatesIntoOnePreviousFileAndLosesNoRecentLine) {
    ASSERT_TRUE(vantrel::logger::set_log_file(kPath));
    const int lines = static_cast<int>(5 * kLogFileMaxBytes / 200);  // two and a half files
    for (int i = 0; i < lines; ++i) vantrel::logger::get_print_function()(3, "%s", line(i).c_str());

    std::string current = vantrel_test::readFile(kPath);
    std::string previous = vantrel_test::readFile(std::string(kPath) + ".1");
    EXPECT_LE(current.size(), kLogFileMaxBytes);
    EXPECT_LE(previous.size(), kLogFileMaxBytes);
    EXPECT_EQ(-1, sizeOf(std::string(kPath) + ".2"));
    // The two files hold the latest lines in order, without a gap.
    std::string both = previous + current;
    // Whole lines only: a remainder would mean that a line was cut at a rotation.
    ASSERT_EQ(0u, both.size() % 100);
    int first = std::atoi(both.substr(0, 8).c_str());
    // With 25 lines and a first kept number of 10, 15 lines must be there; fewer means that some
    // were lost between the files.
    EXPECT_EQ(lines - first, static_cast<int>(both.size() / 100));
    for (size_t at = 0; at < both.size(); at += 100)
        ASSERT_EQ(line(first + static_cast<int>(at / 100)), both.substr(at, 100)) << at;
}

TEST_F(LoggerFile, AppendsToItsOwnExistingFile) {
    vantrel_test::writeFile(kPath, "before\n");
    ASSERT_TRUE(vantrel::logger::set_log_file(kPath));
    vantrel::logger::get_print_function()(3, "after\n");
    EXPECT_EQ("before\nafter\n", vantrel_test::readFile(kPath));
}

TEST_F(LoggerFile, RefusesALinkAFifoAndAnotherUsersFile) {
    vantrel_test::writeFile("/tmp/logs/target", "untouched");
    ASSERT_EQ(0, symlink("/tmp/logs/target", "/tmp/logs/link"));
    ASSERT_EQ(0, mkfifo("/tmp/logs/fifo", 0644));
    vantrel_test::writeFile("/tmp/logs/foreign", "theirs");
    // Giving a file away needs root, so the test has to run with that right.
    ASSERT_EQ(0, chown("/tmp/logs/foreign", 65534, 65534));
    for (const char* path : {"/tmp/logs/link", "/tmp/logs/fifo", "/tmp/logs/foreign"}) {
        EXPECT_FALSE(vantrel::logger::set_log_file(path)) << path;
        // Written after each refusal, to show that the rejected path is not used all the same. A
        // FIFO opened for writing without a reader could also block here.
        vantrel::logger::get_print_function()(3, "not for %s\n", path);
    }
    EXPECT_EQ("untouched", vantrel_test::readFile("/tmp/logs/target"));
    EXPECT_EQ("theirs", vantrel_test::readFile("/tmp/logs/foreign"));
}

TEST_F(LoggerFile, ALinkAtThePreviousNameIsReplacedNotFollowed) {
    vantrel_test::writeFile("/tmp/logs/target", "untouched");
    ASSERT_EQ(0, symlink("/tmp/logs/target", (std::string(kPath) + ".1").c_str()));
    ASSERT_TRUE(vantrel::logger::set_log_file(kPath));
    // Just over half the limit, so two of these never fit into one file: three writes force two
    // rotations, and the first already meets the link.
    std::string big(kLogFileMaxBytes / 2 + 1, 'x');
    for (int i = 0; i < 3; ++i) vantrel::logger::get_print_function()(3, "%s", big.c_str());
    EXPECT_EQ("untouched", vantrel_test::readFile("/tmp/logs/target"));
    struct stat status;
    // lstat reports a link as a link, so a regular file here proves that the link itself was
    // replaced.
    ASSERT_EQ(0, lstat((std::string(kPath) + ".1").c_str(), &status));
    EXPECT_TRUE(S_ISREG(status.st_mode));
}

}  // namespace
