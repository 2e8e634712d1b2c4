#include "dns_servers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/isolation.h"

namespace discovery_test {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kServerScript = VANTREL_SOURCE_DIR "/tests/service_discovery/dns_test_server.py";
constexpr int kStartTimeoutMs = 10000;

// The process id keeps parallel test processes apart and the serial keeps repeated starts in one
// process apart, as in "/tmp/dnsmasq-412-0" and then "/tmp/dnsmasq-412-1".
std::string uniquePath(const std::string& stem) {
    static std::atomic<int> serial{0};
    return "/tmp/" + stem + "-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
}

}  // namespace

ChildProcess::~ChildProcess() { stop(); }

// True means that the fork succeeded, not that the program runs: a failed exec ends the child with
// status 127, which the caller notices when no output or port appears. The argument array is built
// before the fork because allocating memory in the child is not safe when the parent has several
// threads.
bool ChildProcess::start(const std::vector<std::string>& args, const std::string& errorLog) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    // Close-on-exec keeps these descriptors out of other children, which could otherwise hold a
    // pipe open after this one has ended. The copies that dup2 makes lack the flag, so the child
    // keeps its standard streams.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    int inputFds[2];
    if (pipe2(inputFds, O_CLOEXEC) != 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    errorPath = errorLog;
    const int errorFd = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would ever come. The
        // changed parent id reveals that case.
        if (getppid() != parent) _exit(126);
        dup2(inputFds[0], STDIN_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        if (errorFd >= 0) dup2(errorFd, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent must drop its copy of the write end, or reading would never see end of file after
    // the child exits.
    close(fds[1]);
    close(inputFds[0]);
    if (errorFd >= 0) close(errorFd);
    if (pid < 0) {
        close(fds[0]);
        close(inputFds[1]);
        return false;
    }
    output = fds[0];
    input = inputFds[1];
    return true;
}

// Returns false so that it can end an "or" chain: it runs, and records the failure, only when the
// readiness check before it has failed.
bool ChildProcess::failedToStart(const std::string& what) const {
    ADD_FAILURE() << what << " did not start; its standard error:\n" << vantrel_test::readFile(errorPath);
    return false;
}

// Reads byte by byte, so nothing after the newline is taken from the pipe. The time limit applies
// to each byte, not to the whole line. On a time-out or end of file the result is false and the
// line holds what came so far.
bool ChildProcess::readLine(std::string& line, int timeoutMs) {
    line.clear();
    for (char c;;) {
        pollfd ready{output, POLLIN, 0};
        if (output < 0 || poll(&ready, 1, timeoutMs) <= 0 || read(output, &c, 1) != 1) return false;
        if (c == '\n') return true;
        line += c;
    }
}

bool ChildProcess::writeLine(const std::string& line) {
    const std::string text = line + "\n";
    size_t written = 0;
    // A pipe may accept only part of the text, so the rest is sent in further rounds.
    while (input >= 0 && written < text.size()) {
        const ssize_t n = write(input, text.data() + written, text.size() - written);
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return input >= 0;
}

void ChildProcess::stop() {
    // The guard matters because kill with -1 would signal every process it may reach. Resetting
    // the fields below makes a second stop, such as the destructor's, do nothing.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
    if (output >= 0) close(output);
    output = -1;
    if (input >= 0) close(input);
    input = -1;
}

// In the pattern searched for, 0035 is 53 in hexadecimal, and the address bytes stand reversed, as
// a little-endian machine prints them.
bool waitForDnsPort(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Local address 127.0.0.1:53 as /proc/net/udp writes it.
        if (vantrel_test::readFile("/proc/net/udp").find(" 0100007F:0035 ") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool Dnsmasq::start(const std::string& zoneLines) {
    const std::string confPath = uniquePath("dnsmasq") + ".conf";
    logPath = confPath + ".log";
    vantrel_test::writeFile(confPath,
                            "no-resolv\nno-hosts\nbind-interfaces\nlisten-address=127.0.0.1\nport=53\n"
                            "log-queries\nlog-facility=" +
                                logPath + "\n" + zoneLines);
    // In the foreground as our child; its pid file goes to the test's own /tmp.
    if (!process.start({"/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=" + confPath,
                        "--pid-file=" + confPath + ".pid", "--user=root"},
                       confPath + ".stderr"))
        return false;
    return waitForDnsPort(kStartTimeoutMs) || process.failedToStart("dnsmasq");
}

bool PythonDnsServer::start(const std::string& zoneJson) {
    zonePath = uniquePath("dns-zone") + ".json";
    logPath = zonePath + ".log";
    // The zone and an empty log are in place before the script starts, so a test can ask for
    // queries before the first one arrives.
    setZone(zoneJson);
    vantrel_test::writeFile(logPath, "");
    if (!process.start({kPython, kServerScript, "--zone", zonePath, "--log", logPath}, zonePath + ".stderr"))
        return false;
    std::string port;
    return (process.readLine(port, kStartTimeoutMs) && port == "53") || process.failedToStart("the Python name server");
}

void PythonDnsServer::setZone(const std::string& zoneJson) {
    // Replaced whole, so the server never reads half a file.
    vantrel_test::writeFile(zonePath + ".new", zoneJson);
    rename((zonePath + ".new").c_str(), zonePath.c_str());
}

std::vector<PythonDnsServer::Query> PythonDnsServer::queries() const { return logged(false); }

std::vector<PythonDnsServer::Query> PythonDnsServer::answers() const { return logged(true); }

// The log holds one JSON object per line. A line that does not parse, such as one still being
// written, is skipped, and an entry without "answered" counts as a query. The strings are copied
// before the entry that owns them is deleted.
std::vector<PythonDnsServer::Query> PythonDnsServer::logged(bool answered) const {
    std::vector<Query> result;
    std::istringstream lines(vantrel_test::readFile(logPath));
    for (std::string line; std::getline(lines, line);) {
        cJSON* entry = cJSON_Parse(line.c_str());
        if (!entry) continue;
        if (cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(entry, "answered")) != answered) {
            cJSON_Delete(entry);
            continue;
        }
        Query query;
        query.time = cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(entry, "time"));
        query.id = static_cast<int>(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(entry, "id")));
        const char* name = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(entry, "name"));
        const char* type = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(entry, "type"));
        query.name = name ? name : "";
        query.type = type ? type : "";
        result.push_back(query);
        cJSON_Delete(entry);
    }
    return result;
}

// Gives three records joined by commas, with none at the end. Type "_x._tcp", name "r", host
// "h.test" and port 80 make a PTR from "_x._tcp.example.test" to "r._x._tcp.example.test", whose
// SRV value is "0 0 80 h.test". The TXT value and the delay are inserted as raw JSON, so a string
// needs its own quotes.
std::string instanceRecords(const std::string& type, const std::string& name, const std::string& host, int port,
                            const std::string& txtJson, const std::string& srvDelay) {
    const std::string service = name + "." + type + ".example.test";
    return R"({"name": ")" + type + R"(.example.test", "type": "PTR", "value": ")" + service + R"("}, {"name": ")" +
           service + R"(", "type": "SRV", "delay": )" + srvDelay + R"(, "value": "0 0 )" + std::to_string(port) + " " +
           host + R"("}, {"name": ")" + service + R"(", "type": "TXT", "value": )" + txtJson + "}";
}

// The fields are raw JSON members, inserted after the name without quoting.
std::string hostRecord(const std::string& host, const std::string& fields) {
    return R"({"name": ")" + host + R"(", )" + fields + "}";
}

std::string pythonZone(const std::string& records, const std::string& mode) {
    return R"({"mode": ")" + mode + R"(", "records": [)" + records + "]}";
}

}  // namespace discovery_test
