/*
 * Runs the Python test server as a child process and reads back what it logged. Starting it spawns
 * the interpreter with its standard output on a pipe, and the first line printed there gives the
 * port that the URL helpers use afterwards, so those make sense only after a successful start.
 * Requests come from a log file that the child is told to write, one JSON object per line. The
 * destructor kills and reaps the child.
 */
#include "local_http_server.h"

#include <curl/curl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <cctype>
#include <sstream>

#include "support/isolation.h"

extern char** environ;

namespace http_client_test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kServerScript = VANTREL_SOURCE_DIR "/tests/http_client/http_test_server.py";
constexpr int kStartTimeoutMs = 10000;

// Reads the first line the server prints (its port), waiting at most `timeoutMs`.
bool readLine(int fd, int timeoutMs, std::string& line) {
    char c;
    while (true) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) <= 0) return false;
        // Reading one byte at a time leaves nothing buffered beyond the newline. If the child
        // exits early, poll reports the closed pipe, read returns 0 and the result is false.
        if (read(fd, &c, 1) != 1) return false;
        if (c == '\n') return true;
        line += c;
    }
}

std::string textMember(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : "";
}

std::string lowerCase(std::string text) {
    // The cast to unsigned char is required: tolower is undefined for negative values other than
    // EOF.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

LocalHttpServer::~LocalHttpServer() {
    // The guard matters because kill with pid -1 would signal every process the user may signal.
    // The waitpid call keeps the killed child from staying behind as a zombie.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool LocalHttpServer::start(const std::vector<std::string>& extraArgs) {
    // Shared by all instances, so two servers in one test process write to different logs.
    static std::atomic<int> serial{0};
    logPath_ = "/tmp/http-test-server-" + std::to_string(serial++) + ".log";
    std::vector<std::string> args = {kPython, kServerScript, "--log", logPath_};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    // argv points into the strings of `args`, so `args` must not change or go away before the
    // spawn.
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    int spawned = posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end, otherwise a child that dies would never produce
    // end-of-file and readLine would sit out its time-out.
    close(out[1]);
    if (spawned != 0) {
        // After a failed spawn the pid's value is unspecified, so it is reset for the destructor.
        pid_ = -1;
        close(out[0]);
        return false;
    }
    std::string line;
    bool started = readLine(out[0], kStartTimeoutMs, line);
    close(out[0]);
    // Text that is no number becomes 0, which counts as not started.
    port_ = started ? std::atoi(line.c_str()) : 0;
    return port_ > 0;
}

std::string LocalHttpServer::hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string LocalHttpServer::url(const std::string& path, bool secure) const {
    return (secure ? "https://" : "http://") + hostPort() + path;
}

std::vector<LoggedRequest> LocalHttpServer::requests() const {
    std::vector<LoggedRequest> result;
    std::istringstream lines(vantrel_test::readFile(logPath_));
    std::string line;
    while (std::getline(lines, line)) {
        cJSON* entry = cJSON_Parse(line.c_str());
        if (!entry) continue;
        LoggedRequest request{textMember(entry, "method"), textMember(entry, "path"), {}, textMember(entry, "body")};
        const cJSON* header = nullptr;
        cJSON_ArrayForEach(header, cJSON_GetObjectItemCaseSensitive(entry, "headers")) {
            // Names differing only in case share one entry, and the last one logged wins.
            if (cJSON_IsString(header)) request.headers[lowerCase(header->string)] = header->valuestring;
        }
        result.push_back(request);
        cJSON_Delete(entry);
    }
    return result;
}

ClientPtr makeClient(const HttpClientConfig& config) { return ClientPtr(http_client_create(config)); }

void LoopbackTest::SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }

void LoopbackTest::TearDownTestSuite() { curl_global_cleanup(); }

// A fatal failure here makes GoogleTest skip the test body, so no test runs outside the private
// network.
void LoopbackTest::SetUp() { ASSERT_TRUE(vantrel_test::enterPrivateNetwork()); }

}  // namespace http_client_test
