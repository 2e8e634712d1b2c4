// Real DNS servers for the discovery tests, run as child processes on
// 127.0.0.1 port 53 inside the test's private network namespace (avahi-core
// always asks port 53): dnsmasq serving DNS-SD records, and a small Python
// server (dns_test_server.py) for delays, AAAA before A, NXDOMAIN, malformed
// replies or silence. Both die with the test process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace discovery_test {

// One child process, killed (SIGKILL) and reaped when this goes.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Runs `args` (args[0] is the program, looked up in PATH when it names no
    // folder); its standard input and output come through pipes, standard
    // error goes to `errorLog`. False when it cannot be started.
    bool start(const std::vector<std::string>& args, const std::string& errorLog);
    // Fails the test saying that the process, `what`, did not come up, with
    // what it wrote to standard error; returns false.
    bool failedToStart(const std::string& what) const;
    // The next line the process writes, waiting at most `timeoutMs`.
    bool readLine(std::string& line, int timeoutMs);
    // Writes `line` and a line break to its standard input.
    bool writeLine(const std::string& line);
    pid_t processId() const { return pid; }
    void stop();

private:
    pid_t pid = -1;
    int output = -1;
    int input = -1;
    std::string errorPath;
};

// dnsmasq with the given configuration lines (zone records), on 127.0.0.1:53,
// serving nothing else (no upstream servers, no hosts file).
class Dnsmasq {
public:
    bool start(const std::string& zoneLines);
    void stop() { process.stop(); }
    const std::string& log() const { return logPath; }  // its query log

private:
    ChildProcess process;
    std::string logPath;
};

// The Python test server on 127.0.0.1:53 with a zone document of JSON (see
// dns_test_server.py), which may be replaced while it runs.
class PythonDnsServer {
public:
    struct Query {
        double time = 0;  // seconds since the epoch
        int id = 0;
        std::string name;
        std::string type;
    };

    bool start(const std::string& zoneJson);
    void setZone(const std::string& zoneJson);
    std::vector<Query> queries() const;  // every query received so far, oldest first
    std::vector<Query> answers() const;  // the queries whose replies have gone out, in that order

private:
    std::vector<Query> logged(bool answered) const;

    ChildProcess process;
    std::string zonePath;
    std::string logPath;
};

// Zone documents of PythonDnsServer.
// The PTR, SRV and TXT records of instance `name` of `type` in example.test on
// `host` (the SRV answer `srvDelay` seconds late); `txtJson` is a JSON array of
// TXT strings.
std::string instanceRecords(const std::string& type, const std::string& name, const std::string& host, int port,
                            const std::string& txtJson, const std::string& srvDelay = "0");
// An address record of `host`; `fields` are its other JSON members, such as
// "type": "A", "value": "127.0.0.2".
std::string hostRecord(const std::string& host, const std::string& fields);
// The whole document: `records` (JSON objects separated by commas) served in
// `mode` ("answer", "silent" or "malformed").
std::string pythonZone(const std::string& records, const std::string& mode = "answer");

// Waits (bounded) until something listens on UDP 127.0.0.1:53 in this namespace.
bool waitForDnsPort(int timeoutMs);

}  // namespace discovery_test
