/*
 * Runs a scripted registry as a child Python process and lets a test steer it and look at what it
 * received. start() launches the script and takes the port from the first line it prints, so it
 * has to come before the other calls, which rely on the port and log path it sets. Commands then
 * travel over HTTP to paths under /_control, while the received requests are read back from a log
 * file holding one JSON object per line.
 */
#include "test_registry.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>
#include <thread>

#include "support/command.h"
#include "support/isolation.h"

namespace is04_test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kScript = VANTREL_SOURCE_DIR "/tests/IS04/test_registry.py";
constexpr int kStartTimeoutMs = 15000;

// Numbers become decimal text, so a status logged as 503 compares equal to "503"; a member that is
// absent or of another type gives "".
std::string text(const cJSON* entry, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(entry, name);
    if (cJSON_IsString(item)) return item->valuestring;
    if (cJSON_IsNumber(item)) return std::to_string(item->valueint);
    return "";
}

}  // namespace

// The mirrors are handed over as command-line arguments, so one added after this call does not
// reach the running process.
bool TestRegistry::start(const std::string& registryAddress, int registryPort, const std::string& versions,
                         bool validate) {
    static std::atomic<int> serial{0};
    address = registryAddress;
    // The process id separates test programs running side by side, the serial the registries
    // within one: the second started by process 4242 logs to /tmp/registry-4242-1.log.
    logPath = "/tmp/registry-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".log";
    std::vector<std::string> args{
        kPython,  kScript,     "--address",        address, "--port", std::to_string(registryPort), "--versions",
        versions, "--schemas", VANTREL_SCHEMA_DIR, "--log", logPath};
    if (!validate) args.push_back("--no-validate");
    for (const std::string& mirror : mirrors) args.insert(args.end(), {"--mirror", mirror});
    if (!process.start(args, logPath + ".stderr")) return false;
    std::string line;
    // atoi gives 0 for a line that is not a number, which the check below treats as a failed
    // start.
    if (process.readLine(line, kStartTimeoutMs)) port = std::atoi(line.c_str());
    return port > 0 || process.failedToStart("the test registry");
}

// Prints the log only when the test has failed and start() got as far as choosing a log path. With
// an empty log the loop body never runs, so front() is not touched.
TestRegistry::~TestRegistry() {
    if (logPath.empty() || !::testing::Test::HasFailure()) return;
    const std::vector<RegistryRequest> log = requests();
    fprintf(stderr, "Registry %s logged %zu requests (seconds after the first):\n", hostPort().c_str(), log.size());
    for (const RegistryRequest& request : log)
        fprintf(stderr, "  %8.3f %s %s %s %s %s %s\n", request.time - log.front().time, request.method.c_str(),
                request.path.c_str(), request.type.c_str(), request.id.c_str(), request.version.c_str(),
                request.status.c_str());
}

void TestRegistry::stop() { process.stop(); }

// The body goes through a file because the JSON rules are full of quotes that would otherwise need
// escaping on the command line.
void TestRegistry::control(const std::string& method, const std::string& path, const std::string& body) {
    vantrel_test::writeFile(logPath + ".control", body);
    vantrel_test::runCurl("-X " + method + " --data-binary @'" + logPath + ".control' 'http://" + hostPort() + path +
                          "'");
}

void TestRegistry::setFaults(const std::string& rules) { control("PUT", "/_control/faults", rules); }

void TestRegistry::forget() { control("POST", "/_control/forget", ""); }

// A reply that is not JSON parses to null, which the loop and cJSON_Delete both accept, so the
// result is then an empty map.
std::map<std::string, std::string> TestRegistry::held() {
    std::map<std::string, std::string> versions;
    cJSON* all = cJSON_Parse(vantrel_test::runCurl("'http://" + hostPort() + "/_control/resources'").c_str());
    const cJSON* member = nullptr;
    cJSON_ArrayForEach(member, all) {
        if (cJSON_IsString(member)) versions[member->string] = member->valuestring;
    }
    cJSON_Delete(all);
    return versions;
}

// Reads the whole file afresh on each call and needs no running process, so it also works after
// stop().
std::vector<RegistryRequest> TestRegistry::requests() const {
    std::vector<RegistryRequest> result;
    std::istringstream lines(vantrel_test::readFile(logPath));
    for (std::string line; std::getline(lines, line);) {
        cJSON* entry = cJSON_Parse(line.c_str());
        if (!entry) continue;  // a line still being written
        RegistryRequest request;
        request.time = cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(entry, "time"));
        request.method = text(entry, "method");
        request.path = text(entry, "path");
        request.type = text(entry, "type");
        request.id = text(entry, "id");
        request.version = text(entry, "version");
        request.status = text(entry, "status");
        request.fault = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(entry, "fault"));
        request.invalid = text(entry, "invalid");
        request.body = text(entry, "body");
        const cJSON* header = nullptr;
        cJSON_ArrayForEach(header, cJSON_GetObjectItemCaseSensitive(entry, "headers")) {
            if (cJSON_IsString(header)) request.headers[header->string] = header->valuestring;
        }
        result.push_back(request);
        cJSON_Delete(entry);
    }
    return result;
}

// The condition is tested before the deadline, so it runs at least once even with a zero timeout.
// It may be given an empty log and must check for that before using front() or back().
bool TestRegistry::waitFor(const std::function<bool(const std::vector<RegistryRequest>&)>& done,
                           std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(requests())) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

size_t count(const std::vector<RegistryRequest>& requests, const std::function<bool(const RegistryRequest&)>& which) {
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), which));
}

}  // namespace is04_test
