/*
 * Runs peer_node.py as a child process and talks to it in JSON, one object per line. Starting it
 * waits for the script's "listening" answer, which carries the port in use, and then sends the
 * first description through the same call that later replaces it. Requests are not reported over
 * that channel: the script logs them to a file, which is read back on demand.
 */
#include "peer_node.h"

#include <cjson/cJSON.h>
#include <unistd.h>

#include <atomic>
#include <sstream>

#include "support/isolation.h"
#include "support/json_text.h"

namespace is04_test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kScript = VANTREL_SOURCE_DIR "/tests/IS04/peer_node.py";
constexpr int kStartTimeoutMs = 15000;

// The "event" of an answer line, and its "port" when it has one.
std::string eventOf(const std::string& line, int* port = nullptr) {
    cJSON* answer = cJSON_Parse(line.c_str());
    const char* event = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(answer, "event"));
    // Copied before the delete, since `event` points into the parsed tree. A line that is no JSON,
    // or has no "event", gives "", which matches no expected event.
    std::string text = event ? event : "";
    if (port) *port = static_cast<int>(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(answer, "port")));
    cJSON_Delete(answer);
    return text;
}

}  // namespace

bool PeerNode::start(const std::string& address, const std::string& description, const PeerNodeOptions& options) {
    static std::atomic<int> serial{0};
    peerAddress = address;
    logPath = "/tmp/peer-node-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".log";
    // The log exists and is empty before the first request, so requestedPaths() gives an empty
    // list until then.
    vantrel_test::writeFile(logPath, "");
    std::vector<std::string> args;
    if (options.networkOf > 0) args = {"/usr/bin/nsenter", "-t", std::to_string(options.networkOf), "-n"};
    for (const std::string& arg : {std::string(kPython), std::string(kScript), std::string("--address"), address,
                                   std::string("--port"), std::to_string(options.port), std::string("--log"), logPath})
        args.push_back(arg);
    if (!options.certFile.empty()) args.insert(args.end(), {"--cert", options.certFile, "--key", options.keyFile});
    if (!process.start(args, logPath + ".stderr")) return false;
    std::string line;
    // The order counts: eventOf fills peerPort from the line just read, and only then is it
    // tested. With options.port 0 this is where the chosen port becomes known.
    if (!process.readLine(line, kStartTimeoutMs) || eventOf(line, &peerPort) != "listening" || peerPort <= 0)
        return process.failedToStart("the peer node");
    return describe(description);
}

bool PeerNode::describe(const std::string& description) {
    // One command per line: the description goes unformatted.
    const vantrel_test::Json parsed = vantrel_test::parse(description.c_str());
    if (!parsed) return false;
    const std::string command = R"({"op": "describe", "description": )" + vantrel_test::compact(parsed.get()) + "}";
    std::string line;
    // The answer is read before returning, which keeps answers paired with commands: one left
    // unread would be taken for the next command's.
    return process.writeLine(command) && process.readLine(line, kStartTimeoutMs) && eventOf(line) == "described";
}

std::vector<std::string> PeerNode::requestedPaths() const {
    std::vector<std::string> paths;
    std::istringstream lines(vantrel_test::readFile(logPath));
    for (std::string line; std::getline(lines, line);) {
        cJSON* entry = cJSON_Parse(line.c_str());
        // Lines without a "path" string are skipped, as is a last line still being written, which
        // does not parse yet.
        if (const char* path = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(entry, "path")))
            paths.emplace_back(path);
        cJSON_Delete(entry);
    }
    return paths;
}

}  // namespace is04_test
