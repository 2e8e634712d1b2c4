// The installed tree as an outside host meets it: installed with
// `cmake --install --prefix`, then moved elsewhere, it still builds the
// README's smallest host program (host/smallest_host.cpp) by find_package and
// by pkg-config, and the program serves the example node. The public headers
// need no header of the library's dependencies and none of the source tree.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/command.h"
#include "support/isolation.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kSourceDir = VANTREL_SOURCE_DIR;
const std::string kHostSource = kSourceDir + "/host/smallest_host.cpp";
const std::string kExampleConfig = kSourceDir + "/config/example/node.json";
constexpr auto kServeLimit = std::chrono::seconds(30);
constexpr auto kExitLimit = std::chrono::seconds(30);

// `text` as one shell word.
std::string shellWord(const std::string& text) {
    std::string word = "'";
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// Runs `command` (standard error with its output); the test fails, showing
// both, when it does not exit 0.
std::string run(const std::string& command) {
    vantrel_test::CommandResult result = vantrel_test::runCommand(command + " 2>&1");
    EXPECT_EQ(0, result.status) << command << "\n" << result.output;
    return result.output;
}

// A tree installed by `cmake --install --prefix` into the build tree, then
// moved, so that nothing in it may name the prefix it was installed to.
class InstalledTree : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        work = std::string(VANTREL_TEST_DIR) + "/" + name;
        const std::string installed = work + "/installed";
        prefix = work + "/moved";
        run("rm -rf " + shellWord(work) + " && mkdir -p " + shellWord(work));
        run(std::string(VANTREL_CMAKE) + " --install " + shellWord(VANTREL_BINARY_DIR) + " --prefix " +
            shellWord(installed));
        run("mv " + shellWord(installed) + " " + shellWord(prefix));
    }

    // `cflags --libs` of pkg-config, finding the .pc file in the moved tree.
    std::string pkgConfig(const std::string& what) {
        std::string flags =
            run("PKG_CONFIG_PATH=" + shellWord(prefix + "/lib/pkgconfig") + " pkg-config " + what + " vantrel_nmos");
        while (!flags.empty() && (flags.back() == '\n' || flags.back() == ' ')) flags.pop_back();
        return flags;
    }

    // Runs the built host with the example configuration until its Node API
    // serves the example node, then stops it by SIGTERM: it must exit 0.
    void expectServesTheExampleNode(const std::string& program, const std::vector<std::string>& environment) {
        std::vector<std::string> variables = environment;
        for (char** variable = environ; *variable; ++variable) variables.emplace_back(*variable);
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        const std::string log = work + "/host.log";
        std::vector<std::string> args = {program, kExampleConfig};
        std::vector<char*> argv = {args[0].data(), args[1].data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(0, spawned) << program;

        std::string self;
        for (const auto deadline = Clock::now() + kServeLimit; Clock::now() < deadline;) {
            vantrel_test::CommandResult fetched =
                vantrel_test::runCommand("curl -s -f --max-time 5 http://127.0.0.1:8080/x-nmos/node/v1.3/self");
            if (fetched.status == 0) {
                self = fetched.output;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_NE(std::string::npos, self.find("\"vantrel example node\"")) << vantrel_test::readFile(log);

        kill(pid, SIGTERM);
        int status = -1;
        for (const auto deadline = Clock::now() + kExitLimit; Clock::now() < deadline;) {
            if (waitpid(pid, &status, WNOHANG) == pid) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "no exit within the limit after SIGTERM";
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n"
                                                                   << vantrel_test::readFile(log);
    }

    std::string work;    // this test's folder in the build tree
    std::string prefix;  // the moved installed tree
};

TEST_F(InstalledTree, FindPackageBuildsTheSmallestHost) {
    const std::string build = work + "/build";
    run(std::string(VANTREL_CMAKE) + " -S " + shellWord(kSourceDir + "/tests/public_face/outside_host") + " -B " +
        shellWord(build) + " -DCMAKE_PREFIX_PATH=" + shellWord(prefix) +
        " -DCMAKE_CXX_COMPILER=" + shellWord(VANTREL_CXX) + " -DCMAKE_CXX_FLAGS=" + shellWord(VANTREL_HOST_FLAGS) +
        " -DCMAKE_EXE_LINKER_FLAGS=" + shellWord(VANTREL_HOST_FLAGS) + " -DHOST_SOURCE=" + shellWord(kHostSource));
    EXPECT_NE(std::string::npos, vantrel_test::readFile(build + "/CMakeCache.txt")
                                     .find("vantrel_nmos_DIR:PATH=" + prefix + "/lib/cmake/vantrel_nmos\n"));
    run(std::string(VANTREL_CMAKE) + " --build " + shellWord(build));
    expectServesTheExampleNode(build + "/smallest_host", {});
}

TEST_F(InstalledTree, PkgConfigBuildsTheSmallestHost) {
    const std::string program = work + "/smallest_host";
    run(shellWord(VANTREL_CXX) + " -std=c++17 -Wall -Wextra -Werror " + VANTREL_HOST_FLAGS + " " +
        shellWord(kHostSource) + " " + pkgConfig("--cflags --libs") + " -pthread -o " + shellWord(program));
    expectServesTheExampleNode(program, {"LD_LIBRARY_PATH=" + prefix + "/lib"});
}

// What is installed is the public face alone, and every header of it compiles
// on its own with what pkg-config gives: what it includes comes from the
// installed tree or the C and C++ libraries, no header of a dependency
// (cJSON, libevent, ...) and none of the source tree.
TEST_F(InstalledTree, PublicHeadersStandAlone) {
    const std::string headers =
        run("cd " + shellWord(prefix + "/include/vantrel_nmos") + " && find . -type f | LC_ALL=C sort");
    EXPECT_EQ(
        "./vantrel/logger/logger.h\n./vantrel/nmos/application.h\n./vantrel/nmos/export.h\n"
        "./vantrel/nmos/http_route.h\n./vantrel/nmos/is04.h\n./vantrel/nmos/node.h\n"
        "./vantrel/nmos/receiver.h\n./vantrel/nmos/resource.h\n./vantrel/nmos/sdp.h\n"
        "./vantrel/nmos/sender.h\n./vantrel/nmos/sender_receiver_base.h\n./vantrel/nmos/system.h\n"
        "./vantrel/nmos/transport_param.h\n",
        headers);
    const std::string cflags = pkgConfig("--cflags");
    std::istringstream lines(headers);
    for (std::string header; std::getline(lines, header);) {
        header.erase(0, 2);  // "./"
        const std::string included =
            run("echo '#include <" + header + ">' | " + shellWord(VANTREL_CXX) + " -std=c++17 -Wall -Wextra -Werror " +
                cflags + " -x c++ -fsyntax-only -H - 2>&1 >/dev/null | sed 's/^[.]* //'");
        std::istringstream paths(included);
        for (std::string path; std::getline(paths, path);) {
            if (path.rfind(prefix + "/", 0) == 0) continue;  // the installed tree
            EXPECT_NE(0u, path.rfind(kSourceDir + "/", 0)) << header << " includes " << path;
            for (const char* dependency : {"/cjson/", "/event2/", "/curl/", "/openssl/", "/avahi-", "/nlohmann/",
                                           "/rapidjson/", "/http_parser.h", "/uuid/", "/sdptransform/"})
                EXPECT_EQ(std::string::npos, path.find(dependency)) << header << " includes " << path;
        }
    }
}

// The README shows the very program these tests build.
TEST(PublicFace, ReadmeShowsTheSmallestHost) {
    const std::string readme = vantrel_test::readFile(kSourceDir + "/README.md");
    const std::string lead = "`host/smallest_host.cpp`";
    const size_t named = readme.find(lead);
    ASSERT_NE(std::string::npos, named) << "the README names no " << lead;
    const std::string fence = "```cpp\n";
    const size_t begin = readme.find(fence, named);
    ASSERT_NE(std::string::npos, begin);
    const size_t end = readme.find("```\n", begin + fence.size());
    ASSERT_NE(std::string::npos, end);
    EXPECT_EQ(vantrel_test::readFile(kHostSource), readme.substr(begin + fence.size(), end - begin - fence.size()));
}

}  // namespace
