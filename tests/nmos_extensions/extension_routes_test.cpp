// The "/x-nmos-ext" routes of the running example node, byte for byte as curl
// receives them: the trees, the log level, private control and the log file,
// including what stands at the log file's path in place of a regular file.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "route_requests.h"
#include "support/isolation.h"
#include "support/log_capture.h"
#include "vantrel/logger/logger.h"

namespace extension_test {
namespace {

using vantrel::logger::LogLevel;

const char kLogFile[] = "/tmp/vantrel-nmosd";
// Sent when the body gives no string under "value": empty, not JSON, an array, another member, or
// a number as in {"value": 1}. A string that names no level gets kLevelError instead.
const std::string kSyntaxError =
    "Error: 400 Invalid log-level input syntax.  Format POST request as follows:\n{\n\t\"value\": \"info\"\n}";
const std::string kLevelError =
    "Error: 400 Invalid log level.  Choose from: \"debug\", \"info\", \"warning\", \"error\" and \"none\"";

std::string levelBody(const std::string& name) { return "{\n    \"value\": \"" + name + "\"\n}"; }

TEST_F(ExtensionRoutesTest, TreesListTheirLeavesPerMethod) {
    // PUT is expected to get this answer rather than endpointNotFound's, although GET lists
    // "log/". The body breaks its lines with CRLF inside the JSON, and the comparison covers those
    // bytes too.
    const std::string noRoute =
        std::string(
            "HTTP/1.1 404 NOT FOUND\r\nConnection: close\r\nContent-Type: application/json; charset=UTF-8\r\n") +
        is05_test::kCorsLines + "Access-Control-Allow-Methods: " + is05_test::kAllMethods + "\r\n\r\n" +
        "{\"code\": 404,\r\n\"error\":\"resource does not exist\",\r\n\"debug\":null}";
    // One path has a separate list for each method, so a leaf of one method is a 404 under
    // another: PATCH lists config-resource, yet GET on it is not found.
    struct Case {
        std::string method, path, expected;
    } cases[] = {
        {"GET", "/x-nmos-ext", kJson200 + "[\"log/\", \"log-level/\"]"},
        {"GET", "/x-nmos-ext/", kJson200 + "[\"log/\", \"log-level/\"]"},
        {"PATCH", "/x-nmos-ext", kJson200 + "[\"config-resource/\"]"},
        {"POST", "/x-nmos-ext", kJson200 + "[\"log-level/\", \"privateCtl/\"]"},
        {"GET", "/x-nmos-ext/config-resource", endpointNotFound("config-resource")},
        {"POST", "/x-nmos-ext/log", endpointNotFound("log")},
        {"GET", "/x-nmos-ext/nothing", endpointNotFound("nothing")},
        {"PUT", "/x-nmos-ext/log", noRoute},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, send(c.method, c.path)) << c.method << " " << c.path;
}

TEST_F(ExtensionRoutesTest, LogLevelIsReadAndSetByName) {
    // `before` is put in place ahead of the request and `after` must hold once it is answered. In
    // a refused row the two are equal: "capitals" starts at error, so a name matched without
    // regard to case would show up as info.
    struct Case {
        const char* name;
        std::string method, body;
        LogLevel before;
        std::string expected;
        LogLevel after;
    } cases[] = {
        {"read debug", "GET", "", LogLevel::debug, kJson200 + levelBody("debug"), LogLevel::debug},
        {"read info", "GET", "", LogLevel::info, kJson200 + levelBody("info"), LogLevel::info},
        {"read warning", "GET", "", LogLevel::warning, kJson200 + levelBody("warning"), LogLevel::warning},
        {"read error", "GET", "", LogLevel::error, kJson200 + levelBody("error"), LogLevel::error},
        {"read none", "GET", "", LogLevel::none, kJson200 + levelBody("none"), LogLevel::none},
        {"set debug", "POST", "{\"value\": \"debug\"}", LogLevel::error, kText200, LogLevel::debug},
        {"set none", "POST", "{\"value\": \"none\"}", LogLevel::info, kText200, LogLevel::none},
        {"set warning", "POST", "{\"value\": \"warning\", \"other\": 1}", LogLevel::info, kText200, LogLevel::warning},
        {"capitals", "POST", "{\"value\": \"INFO\"}", LogLevel::error, kJson400 + kLevelError, LogLevel::error},
        {"unknown name", "POST", "{\"value\": \"verbose\"}", LogLevel::info, kJson400 + kLevelError, LogLevel::info},
        {"empty body", "POST", "", LogLevel::info, kJson400 + kSyntaxError, LogLevel::info},
        {"not JSON", "POST", "value=info", LogLevel::info, kJson400 + kSyntaxError, LogLevel::info},
        {"number", "POST", "{\"value\": 1}", LogLevel::info, kJson400 + kSyntaxError, LogLevel::info},
        {"other member", "POST", "{\"level\": \"info\"}", LogLevel::warning, kJson400 + kSyntaxError,
         LogLevel::warning},
        {"array", "POST", "[\"info\"]", LogLevel::info, kJson400 + kSyntaxError, LogLevel::info},
    };
    for (const Case& c : cases) {
        // Set directly, not over HTTP, so that a row does not depend on the one before it. This
        // reaches the node because it runs in the test process and uses the same logger.
        vantrel::logger::set_log_level(c.before);
        const std::string path = "/x-nmos-ext/log-level";
        EXPECT_EQ(c.expected, c.method == "GET" ? is04_test::get(path) : send(c.method, path, c.body)) << c.name;
        EXPECT_EQ(c.after, vantrel::logger::get_log_level()) << c.name;
    }
}

TEST_F(ExtensionRoutesTest, LogLevelChangesAndRefusalsAreLogged) {
    vantrel_test::LogCapture log(LogLevel::error);
    send("POST", "/x-nmos-ext/log-level", "{\"value\": \"debug\"}");
    // Capture starts at error, so this line gets through because it is logged after the new level
    // takes effect; logged before, it would have been dropped.
    EXPECT_TRUE(log.contains("log-level set to: \"debug\".\n")) << log.text();
    // A level that silences info messages silences its own announcement.
    send("POST", "/x-nmos-ext/log-level", "{\"value\": \"warning\"}");
    EXPECT_FALSE(log.contains("log-level set to: \"warning\"")) << log.text();
    send("POST", "/x-nmos-ext/log-level", "{\"value\": \"loud\"}");
    EXPECT_TRUE(log.contains("Invalid log level.\n")) << log.text();
    send("POST", "/x-nmos-ext/log-level", "{}");
    EXPECT_TRUE(log.contains("Invalid log-level input syntax.\n")) << log.text();
}

TEST_F(ExtensionRoutesTest, PrivateControlHandsTheBodyToTheHostWhateverItAnswers) {
    const std::string first = "{\"command\": \"reboot\", \"delay\": 5}";
    EXPECT_EQ(kJson200, send("POST", "/x-nmos-ext/privateCtl", first));
    host().setResult("privateControl", false);
    EXPECT_EQ(kJson200, send("POST", "/x-nmos-ext/privateCtl", "not JSON at all"));
    EXPECT_EQ(kJson200, send("POST", "/x-nmos-ext/privateCtl", ""));
    // The host must get the bytes as sent and in order, with the empty body counted as a call; a
    // route that insisted on JSON would lose the second and third.
    EXPECT_EQ((std::vector<std::string>{first, "not JSON at all", ""}), host().privateControls());
}

// The host's logger writes the log file that the route serves.
TEST_F(ExtensionRoutesTest, LogServesTheHostsLogFileAsPlainText) {
    ASSERT_TRUE(vantrel::logger::set_log_file(kLogFile));
    vantrel::logger::get_print_function()(LogLevel::error, "a line for the log route %d\n", 42);
    const std::string answer = is04_test::get("/x-nmos-ext/log");
    vantrel::logger::set_log_file("");
    // Position 0 makes this a prefix check. It must stop the test on failure, because substr
    // throws when the answer is shorter than the head.
    ASSERT_EQ(0u, answer.find(kText200)) << answer;
    const std::string body = answer.substr(kText200.size());
    EXPECT_NE(std::string::npos, body.find("a line for the log route 42\n")) << body;
    // The file as it stood when the route read it; later lines may follow.
    EXPECT_EQ(0u, vantrel_test::readFile(kLogFile).find(body));

    // Up to the first NUL only.
    vantrel_test::writeFile(kLogFile, std::string("before\0after", 12));
    EXPECT_EQ(kText200 + "before", is04_test::get("/x-nmos-ext/log"));
}

// Anything at the log path but a regular file, including a link to one, is
// answered as a missing file, at once; the node goes on serving.
TEST_F(ExtensionRoutesTest, LogAnswersMissingForAnythingButARegularFile) {
    // Readable, so a route that followed the link would answer 200 with this text instead of the
    // error.
    vantrel_test::writeFile("/tmp/secret", "not for the log route\n");
    ASSERT_EQ(0, mkdir("/tmp/a-directory", 0755));
    struct Case {
        const char* name;
        // An ASSERT needs a function returning void and leaves just that function, so a failed
        // plant is recorded and the loop still sends the request.
        std::function<void()> plant;
    } cases[] = {
        {"nothing", [] {}},
        {"link to a readable file", [] { ASSERT_EQ(0, symlink("/tmp/secret", kLogFile)); }},
        {"dangling link", [] { ASSERT_EQ(0, symlink("/tmp/no-such-file", kLogFile)); }},
        {"link to a directory", [] { ASSERT_EQ(0, symlink("/tmp/a-directory", kLogFile)); }},
        {"FIFO", [] { ASSERT_EQ(0, mkfifo(kLogFile, 0666)); }},
        {"directory", [] { ASSERT_EQ(0, mkdir(kLogFile, 0755)); }},
    };
    for (const Case& c : cases) {
        c.plant();
        vantrel_test::LogCapture log(LogLevel::error);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(kText500 + "Error: 500 log file not found", is04_test::get("/x-nmos-ext/log")) << c.name;
        // The FIFO is the reason for the bound: a plain open for reading waits until a writer
        // comes, and here none does.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2)) << c.name;
        EXPECT_TRUE(log.contains("Log file not found.\n")) << c.name << ": " << log.text();
        EXPECT_EQ(kJson200 + levelBody("error"), is04_test::get("/x-nmos-ext/log-level")) << c.name;
        // One of the two removes what was planted: unlink takes links and the FIFO, without
        // touching a link's target, and rmdir takes the directory. The path must be free again,
        // since symlink, mkfifo and mkdir fail on an existing name.
        unlink(kLogFile);
        rmdir(kLogFile);
    }
}

}  // namespace
}  // namespace extension_test
