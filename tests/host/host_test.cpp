// vantrel-nmosd end to end: the built binary runs as a child process in the
// test's namespaces (private network with loopback only) with the example
// configuration, and is stopped by signal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include "support/command.h"
#include "support/content_length.h"
#include "support/emulation.h"
#include "support/isolation.h"
#include "support/json_text.h"
#include "support/schema_check.h"
#include "dns_servers.h"
#include "mdns_peer.h"
#include "peer_node.h"
#include "peer_view_fixture.h"
#include "test_registry.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kBinary = VANTREL_BINARY_DIR "/host/vantrel-nmosd";
const char* const kExampleConfig = VANTREL_SOURCE_DIR "/config/example/node.json";
const char* const kSecureConfig = VANTREL_SOURCE_DIR "/config/example/secure.json";
const char* const kStaticRegistryConfig = VANTREL_SOURCE_DIR "/config/example/static-registry.json";
const char* const kDefaultUuidFile = "/var/opt/vantrel/uuid_table.json";
const char* const kRunning = "vantrel-nmosd: node running";
const char* const kListening = "HTTP server listening";  // the server listens on its own thread
constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kStopLimit = std::chrono::seconds(30);

// One run of vantrel-nmosd (in the network namespace of process `networkOf`
// when given); its standard output and error are collected.
class NodeProcess {
public:
    explicit NodeProcess(const std::vector<std::string>& args, pid_t networkOf = -1) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<std::string> command;
        if (networkOf > 0) command = {"/usr/bin/nsenter", "-t", std::to_string(networkOf), "-n"};
        const std::vector<std::string> node = vantrel_test::buildProgramCommand(kBinary);
        command.insert(command.end(), node.begin(), node.end());
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        outputFd = fds[0];
    }

    ~NodeProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (outputFd >= 0) close(outputFd);
    }

    bool started() const { return pid > 0 && outputFd >= 0; }
    bool signal(int number) const { return pid > 0 && kill(pid, number) == 0; }
    const std::string& output() const { return text; }

    // Reads output until `fragment` appears; false at end of output or after `limit`.
    bool waitForOutput(const std::string& fragment, Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        while (text.find(fragment) == std::string::npos) {
            if (!readSome(deadline)) return false;
        }
        return true;
    }

    // Waits (bounded) for the process to end; its wait status, or -1 when it
    // did not end in time (it is then killed).
    int waitForExit(Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        while (readSome(deadline)) {
        }
        int status = -1;
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        } else if (waitpid(pid, &status, 0) != pid) {
            status = -1;
        }
        pid = -1;
        return status;
    }

private:
    // One chunk of output; false at end of output (sets `ended`) or at the deadline.
    bool readSome(Clock::time_point deadline) {
        if (ended) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{outputFd, POLLIN, 0};
        int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) return true;
        if (ready <= 0) return false;
        char buffer[4096];
        ssize_t got = read(outputFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) return true;
        if (got <= 0) {
            ended = true;
            return false;
        }
        text.append(buffer, static_cast<size_t>(got));
        return true;
    }

    pid_t pid = -1;
    int outputFd = -1;
    bool ended = false;
    std::string text;
};

bool exitedWith(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

// The example node's resource names: "node" and those of its node type.
std::vector<std::string> exampleResourceNames() {
    std::vector<std::string> names{"node"};
    cJSON* config = cJSON_Parse(vantrel_test::readFile(kExampleConfig).c_str());
    const cJSON* node = cJSON_GetObjectItemCaseSensitive(config, "node");
    const cJSON* type = cJSON_GetObjectItemCaseSensitive(node, "node_type");
    const cJSON* lists = cJSON_GetObjectItemCaseSensitive(node, "node_type_resources");
    const cJSON* name = nullptr;
    if (cJSON_IsString(type)) {
        cJSON_ArrayForEach(name, cJSON_GetObjectItemCaseSensitive(lists, type->valuestring)) {
            if (cJSON_IsString(name)) names.emplace_back(name->valuestring);
        }
    }
    cJSON_Delete(config);
    return names;
}

// The UUID table maps every resource name to a lower-case UUID text of its own.
void expectUuidTable(const std::string& text) {
    cJSON* table = cJSON_Parse(text.c_str());
    ASSERT_TRUE(cJSON_IsObject(table)) << text;
    std::set<std::string> uuids;
    const cJSON* entry = nullptr;
    cJSON_ArrayForEach(entry, table) {
        ASSERT_TRUE(cJSON_IsString(entry)) << entry->string;
        EXPECT_TRUE(vantrel_test::isUuidText(entry->valuestring)) << entry->string << ": " << entry->valuestring;
        EXPECT_TRUE(uuids.insert(entry->valuestring).second) << entry->valuestring << " given twice";
    }
    for (const std::string& name : exampleResourceNames())
        EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItemCaseSensitive(table, name.c_str()))) << name << " in\n" << text;
    cJSON_Delete(table);
}

// One request to the node's HTTP server on loopback; the raw response (empty on
// failure), less its checked Content-Length line.
std::string httpRequest(int port, const std::string& method, const std::string& path, const std::string& body = "") {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        if (!body.empty())
            request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        request += "\r\n" + body;
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t got;
            while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) response.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    return vantrel_test::withoutContentLength(response);
}

std::string httpGet(int port, const std::string& path) { return httpRequest(port, "GET", path); }

class HostTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(vantrel_test::enterPrivateNetwork()); }
};

}  // namespace

// The "id" of the JSON body of a raw response; empty when there is none.
std::string bodyId(const std::string& response) {
    size_t bodyStart = response.find("\r\n\r\n");
    if (bodyStart == std::string::npos) return "";
    cJSON* body = cJSON_Parse(response.c_str() + bodyStart + 4);
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(body, "id");
    std::string text = cJSON_IsString(id) ? id->valuestring : "";
    cJSON_Delete(body);
    return text;
}

// The UUID that the table file `path` keeps for `name`; empty when none.
std::string tableUuid(const std::string& path, const char* name) {
    cJSON* table = cJSON_Parse(vantrel_test::readFile(path).c_str());
    const cJSON* uuid = cJSON_GetObjectItemCaseSensitive(table, name);
    std::string text = cJSON_IsString(uuid) ? uuid->valuestring : "";
    cJSON_Delete(table);
    return text;
}

// Starts the node, waits until it serves, checks that its Node API answers
// with the node's own document (the UUID table is written before the server
// starts), stops it with `signal` and expects exit status 0.
void runAndStop(const std::vector<std::string>& args, const std::string& uuidFile, int signal, const char* signalName) {
    NodeProcess node(args);
    ASSERT_TRUE(node.started());
    ASSERT_TRUE(node.waitForOutput(kRunning, kStartLimit)) << node.output();
    ASSERT_TRUE(node.waitForOutput(kListening, kStartLimit)) << node.output();

    std::string response = httpGet(8080, "/x-nmos/node/v1.3/self");
    EXPECT_EQ(0u, response.rfind("HTTP/1.1 200 OK\r\n", 0)) << response;
    const std::string nodeUuid = tableUuid(uuidFile, "node");
    EXPECT_TRUE(vantrel_test::isUuidText(nodeUuid)) << nodeUuid;
    EXPECT_EQ(nodeUuid, bodyId(response)) << response;

    ASSERT_TRUE(node.signal(signal));
    int status = node.waitForExit(kStopLimit);
    EXPECT_TRUE(exitedWith(status, 0)) << "wait status " << status << "\n" << node.output();
    EXPECT_NE(std::string::npos, node.output().find(std::string(signalName) + " received, stopping")) << node.output();
}

TEST_F(HostTest, SigtermStopsTheNodeAndTheUuidTableStaysTheSame) {
    runAndStop({kExampleConfig}, kDefaultUuidFile, SIGTERM, "SIGTERM");
    const std::string first = vantrel_test::readFile(kDefaultUuidFile);
    expectUuidTable(first);
    EXPECT_NE(std::string::npos, vantrel_test::readFile("/tmp/vantrel-nmosd").find(kRunning));

    runAndStop({kExampleConfig}, kDefaultUuidFile, SIGTERM, "SIGTERM");
    EXPECT_EQ(first, vantrel_test::readFile(kDefaultUuidFile));
}

TEST_F(HostTest, SigintStopsTheNodeAndTheUuidFileCanBeChosen) {
    const std::string uuidFile = "/tmp/uuids.json";
    runAndStop({"--uuid-file", uuidFile, "--log-level", "0", kExampleConfig}, uuidFile, SIGINT, "SIGINT");
    expectUuidTable(vantrel_test::readFile(uuidFile));
    EXPECT_NE(0, access(kDefaultUuidFile, F_OK));
}

// The host's logger writes the file that the log route serves; a link planted
// at its path is neither written through nor served.
TEST_F(HostTest, TheLogRouteServesTheHostsLogFile) {
    const std::string textHead =
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain; charset=UTF-8\r\n"
        "Access-Control-Allow-Headers: Content-Type,Accept\r\nAccess-Control-Allow-Origin: *\r\n"
        "Access-Control-Max-Age: 3600\r\n"
        "Access-Control-Allow-Methods: GET, PUT, POST, HEAD, OPTIONS, DELETE, PATCH\r\n\r\n";
    const std::string logFile = "/tmp/vantrel-nmosd";
    for (bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "link planted" : "no link");
        unlink(logFile.c_str());
        if (planted) {
            vantrel_test::writeFile("/tmp/secret", "not for the log route\n");
            ASSERT_EQ(0, symlink("/tmp/secret", logFile.c_str()));
        }
        NodeProcess node({kExampleConfig});
        ASSERT_TRUE(node.started());
        ASSERT_TRUE(node.waitForOutput(kRunning, kStartLimit)) << node.output();
        ASSERT_TRUE(node.waitForOutput(kListening, kStartLimit)) << node.output();
        const std::string response = httpGet(8080, "/x-nmos-ext/log");
        if (planted) {
            EXPECT_EQ(0u, response.rfind("HTTP/1.1 500 INTERNAL SERVER ERROR\r\n", 0)) << response;
            EXPECT_EQ(std::string::npos, response.find("not for the log route")) << response;
            EXPECT_EQ("not for the log route\n", vantrel_test::readFile("/tmp/secret"));
        } else {
            EXPECT_EQ(0u, response.rfind(textHead, 0)) << response;
            EXPECT_NE(std::string::npos, response.find(kRunning, textHead.size())) << response;
        }
        ASSERT_TRUE(node.signal(SIGTERM));
        EXPECT_TRUE(exitedWith(node.waitForExit(kStopLimit), 0)) << node.output();
    }
}

TEST_F(HostTest, UnreadableConfigurationFails) {
    NodeProcess node({kExampleConfig, "/tmp/no-such-config.json"});
    ASSERT_TRUE(node.started());
    int status = node.waitForExit(kStopLimit);
    EXPECT_TRUE(exitedWith(status, 1)) << "wait status " << status << "\n" << node.output();
    EXPECT_NE(std::string::npos, node.output().find("/tmp/no-such-config.json")) << node.output();
    EXPECT_EQ(std::string::npos, node.output().find(kRunning)) << node.output();
}

TEST_F(HostTest, BadCommandLineFails) {
    NodeProcess node({"--log-level", "7", kExampleConfig});
    ASSERT_TRUE(node.started());
    int status = node.waitForExit(kStopLimit);
    EXPECT_TRUE(exitedWith(status, 2)) << "wait status " << status << "\n" << node.output();
    EXPECT_NE(std::string::npos, node.output().find("usage: vantrel-nmosd")) << node.output();
}

// The secure example as the README runs it: the certificate it makes names
// the very host the node advertises, so a client can both reach that host and
// verify it.
TEST_F(HostTest, SecureExampleAdvertisesTheHostItsCertificateNames) {
    NodeProcess node({kExampleConfig, kSecureConfig});
    ASSERT_TRUE(node.started());
    ASSERT_TRUE(node.waitForOutput(kRunning, kStartLimit)) << node.output();
    ASSERT_TRUE(node.waitForOutput(kListening, kStartLimit)) << node.output();

    vantrel_test::CommandResult fetched = vantrel_test::runCommand(
        "curl -sS --noproxy '*' --max-time 10 --cacert /var/opt/vantrel/rsa_cert.pem "
        "https://localhost:8080/x-nmos/node/v1.3/self 2>&1");
    ASSERT_EQ(0, fetched.status) << fetched.output;
    cJSON* self = cJSON_Parse(fetched.output.c_str());
    ASSERT_TRUE(cJSON_IsObject(self)) << fetched.output;
    const cJSON* href = cJSON_GetObjectItemCaseSensitive(self, "href");
    EXPECT_STREQ("https://localhost:8080/", cJSON_IsString(href) ? href->valuestring : "");
    const cJSON* endpoint = nullptr;
    cJSON_ArrayForEach(endpoint,
                       cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(self, "api"), "endpoints")) {
        const cJSON* host = cJSON_GetObjectItemCaseSensitive(endpoint, "host");
        const cJSON* protocol = cJSON_GetObjectItemCaseSensitive(endpoint, "protocol");
        EXPECT_STREQ("localhost", cJSON_IsString(host) ? host->valuestring : "");
        EXPECT_STREQ("https", cJSON_IsString(protocol) ? protocol->valuestring : "");
    }
    cJSON_Delete(self);
    ASSERT_TRUE(node.signal(SIGTERM));
    EXPECT_TRUE(exitedWith(node.waitForExit(kStopLimit), 0)) << node.output();
}

// The example node on loopback, as python3-zeroconf browsing there sees it.
TEST_F(HostTest, ExampleNodeIsAdvertisedOnLoopback) {
    ASSERT_EQ(0, vantrel_test::runCommand("ip route add 224.0.0.0/4 dev lo").status);
    NodeProcess node({kExampleConfig});
    ASSERT_TRUE(node.started());
    ASSERT_TRUE(node.waitForOutput(kRunning, kStartLimit)) << node.output();
    const vantrel_test::CommandResult browsed = vantrel_test::runCommand(
        "/usr/bin/python3 -c '\n"
        "import time\n"
        "from zeroconf import IPVersion, ServiceBrowser, Zeroconf\n"
        "zc = Zeroconf(interfaces=[\"127.0.0.1\"], ip_version=IPVersion.V4Only)\n"
        "def seen(zeroconf, service_type, name, state_change):\n"
        "    info = zeroconf.get_service_info(service_type, name, 3000)\n"
        "    if info: print(name, info.port, info.properties.get(b\"api_proto\"), flush=True)\n"
        "ServiceBrowser(zc, \"_nmos-node._tcp.local.\", handlers=[seen])\n"
        "time.sleep(4)\n"
        "zc.close()\n"
        "' 2>&1");
    EXPECT_NE(std::string::npos, browsed.output.find("-8080._nmos-node._tcp.local. 8080 b'http'")) << browsed.output;
    EXPECT_EQ(0u, browsed.output.find("nmos-node-")) << browsed.output;
    ASSERT_TRUE(node.signal(SIGTERM));
    EXPECT_TRUE(exitedWith(node.waitForExit(kStopLimit), 0)) << node.output();
}

// The port taken: the node cannot start; it is torn down and the status is 1.
TEST_F(HostTest, FailedStartExitsWithOne) {
    int blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(blocker, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8080);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(blocker, 1));

    NodeProcess node({kExampleConfig});
    ASSERT_TRUE(node.started());
    int status = node.waitForExit(kStopLimit);
    close(blocker);
    EXPECT_TRUE(exitedWith(status, 1)) << "wait status " << status << "\n" << node.output();
    EXPECT_NE(std::string::npos, node.output().find("vantrel-nmosd: cannot start the node")) << node.output();
    EXPECT_EQ(std::string::npos, node.output().find(kRunning)) << node.output();
}

// With the example's static registry entry the node registers there, and the
// host logs the state it is told.
TEST_F(HostTest, RegistersWithTheStaticRegistryAndLogsItsState) {
    VANTREL_REQUIRE_SCHEMAS();
    is04_test::TestRegistry registry;
    ASSERT_TRUE(registry.start("127.0.0.1", 8235));
    NodeProcess node({kExampleConfig, kStaticRegistryConfig});
    ASSERT_TRUE(node.started());
    ASSERT_TRUE(node.waitForOutput("vantrel-nmosd: registered with a registry\n", kStartLimit)) << node.output();
    const std::vector<is04_test::RegistryRequest> log = registry.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.front().isHeartbeat());
    const auto nodePost = std::find_if(log.begin(), log.end(), is04_test::isNodePost);
    ASSERT_NE(log.end(), nodePost);
    EXPECT_EQ("201", nodePost->status);
    EXPECT_EQ(tableUuid(kDefaultUuidFile, "node"), nodePost->id);
    ASSERT_TRUE(node.signal(SIGTERM));
    EXPECT_TRUE(exitedWith(node.waitForExit(kStopLimit), 0)) << node.output();
}

// The example node finds its registry by multicast DNS (unicast is off in the
// example): python3-zeroconf on loopback publishes the test registry.
TEST_F(HostTest, RegistersWithARegistryFoundByMulticastDns) {
    VANTREL_REQUIRE_SCHEMAS();
    ASSERT_EQ(0, vantrel_test::runCommand("ip route add 224.0.0.0/4 dev lo").status);
    is04_test::TestRegistry registry;
    ASSERT_TRUE(registry.start("127.0.0.1", 8235));
    discovery_test::ChildProcess publisher;
    ASSERT_TRUE(publisher.start({"/usr/bin/python3", "-c",
                                 "import socket, sys\n"
                                 "from zeroconf import IPVersion, ServiceInfo, Zeroconf\n"
                                 "zc = Zeroconf(interfaces=[\"127.0.0.1\"], ip_version=IPVersion.V4Only)\n"
                                 "zc.register_service(ServiceInfo(\"_nmos-register._tcp.local.\",\n"
                                 "    \"test-registry._nmos-register._tcp.local.\", port=8235,\n"
                                 "    addresses=[socket.inet_aton(\"127.0.0.1\")], server=\"test-registry.local.\",\n"
                                 "    properties={\"api_ver\": \"v1.3\", \"api_proto\": \"http\", \"pri\": \"0\"}))\n"
                                 "print(\"published\", flush=True)\n"
                                 "sys.stdin.read()\n"
                                 "zc.close()\n"},
                                "/tmp/registry-publisher.log"));
    std::string line;
    ASSERT_TRUE(publisher.readLine(line, 15000)) << vantrel_test::readFile("/tmp/registry-publisher.log");
    ASSERT_EQ("published", line);

    NodeProcess node({kExampleConfig});
    ASSERT_TRUE(node.started());
    ASSERT_TRUE(node.waitForOutput("vantrel-nmosd: registered with a registry\n", kStartLimit)) << node.output();
    const std::vector<is04_test::RegistryRequest> log = registry.requests();
    const auto nodePost = std::find_if(log.begin(), log.end(), is04_test::isNodePost);
    ASSERT_NE(log.end(), nodePost);
    EXPECT_EQ("201", nodePost->status);
    ASSERT_TRUE(node.signal(SIGTERM));
    EXPECT_TRUE(exitedWith(node.waitForExit(kStopLimit), 0)) << node.output();
}

// A configuration patch that puts the example node on `interface`.
std::string onInterface(const std::string& name, const std::string& interface) {
    const std::string path = "/tmp/" + name + ".json";
    vantrel_test::writeFile(path, R"({"hw-interface": {"control_interfaces": [")" + interface + R"("]},
                                      "dns-sd": {"max_retry_interval": -1}})");
    return path;
}

// The ids and device ids of what `base` serves at `path` (a Node API list).
std::vector<std::pair<std::string, std::string>> listed(const std::string& base, const std::string& path) {
    std::vector<std::pair<std::string, std::string>> items;
    cJSON* list = cJSON_Parse(vantrel_test::runCurl("'" + base + path + "'").c_str());
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, list) {
        const char* id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(item, "id"));
        const char* device = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(item, "device_id"));
        if (id && device) items.emplace_back(id, device);
    }
    cJSON_Delete(list);
    return items;
}

// The reference host logs every set of peer nodes it is told: here a peer of
// our own in a namespace of its own, advertised there by python3-zeroconf.
TEST_F(HostTest, LogsThePeerNodesItIsTold) {
    discovery_test::MdnsPeer link;
    ASSERT_TRUE(link.start());
    is04_test::PeerNodeOptions options;
    options.networkOf = link.processId();
    is04_test::PeerNode peer;
    ASSERT_TRUE(peer.start(discovery_test::kPeerAddress, is04_test::peerB(), options));
    ASSERT_TRUE(link.registerService(discovery_test::kPeerAddress, "_nmos-node._tcp.local.", "peer-b", peer.port(),
                                     "peer-b.local.", is04_test::nodeServiceTxt()));

    NodeProcess node({kExampleConfig, onInterface("on-link", discovery_test::kLinkInterface)});
    ASSERT_TRUE(node.started());
    const std::string prefix = "vantrel-nmosd: peer " + peer.key() + " ";
    const std::string device = is04_test::kPeerDevice;
    // The set's last line: its resources come in the order of their ids.
    const std::string lastLine =
        prefix + "receiver " + is04_test::kAudioReceiver + ": device " + device + ", media type 2, legs auto:-1\n";
    ASSERT_TRUE(node.waitForOutput(lastLine, kStartLimit)) << node.output();
    for (const std::string& line : {std::string("vantrel-nmosd: told of 1 peer nodes\n"),
                                    "vantrel-nmosd: peer " + peer.key() + ": \"B\", href host 198.51.100.2 port " +
                                        std::to_string(peer.port()) + ", 2 devices, 2 senders, 2 receivers\n",
                                    prefix + "sender " + is04_test::kVideoSender + ": device " + device +
                                        ", media type 1 video/raw, legs 239.1.1.1:5004, 239.1.1.2:5006\n",
                                    prefix + "sender " + is04_test::kAudioSender + ": device " + device +
                                        ", media type 2 audio/L24, legs 239.1.2.1:5008\n",
                                    prefix + "receiver " + is04_test::kVideoReceiver + ": device " + device +
                                        ", media type 1, legs 192.0.2.20:5010\n"})
        EXPECT_NE(std::string::npos, node.output().find(line)) << line << "\n" << node.output();
    ASSERT_TRUE(node.signal(SIGTERM));
    EXPECT_TRUE(exitedWith(node.waitForExit(kStopLimit), 0)) << node.output();
}

// Two reference hosts, each in a network namespace of its own, advertise
// themselves and read each other. Each is told of the other with its senders
// and receivers.
TEST_F(HostTest, TwoReferenceHostsAreToldOfEachOther) {
    discovery_test::MdnsPeer link;  // the second namespace
    ASSERT_TRUE(link.start());
    NodeProcess b({"--uuid-file", "/tmp/uuid-b.json", kExampleConfig, onInterface("host-b", "vpeer0")},
                  link.processId());
    NodeProcess a(
        {"--uuid-file", "/tmp/uuid-a.json", kExampleConfig, onInterface("host-a", discovery_test::kLinkInterface)});
    ASSERT_TRUE(a.started() && b.started());
    ASSERT_TRUE(a.waitForOutput(kRunning, kStartLimit)) << a.output();
    ASSERT_TRUE(b.waitForOutput(kRunning, kStartLimit)) << b.output();
    // A peer without a record is read at every scan, and the host told.
    ASSERT_TRUE(a.waitForOutput("vantrel-nmosd: told of ", kStartLimit)) << a.output();
    ASSERT_TRUE(b.waitForOutput("vantrel-nmosd: told of ", kStartLimit)) << b.output();

    const std::string baseB = "http://198.51.100.2:8080";
    const vantrel_test::CommandResult connection =
        vantrel_test::runCommand("curl -s --max-time 10 '" + baseB + "/x-nmos/connection/v1.1/single/senders/'");
    cJSON* list = cJSON_Parse(connection.output.c_str());
    const bool served = cJSON_IsArray(list);
    cJSON_Delete(list);
    ASSERT_TRUE(served) << "no Connection API sender list: " << connection.output;

    ASSERT_TRUE(a.waitForOutput("vantrel-nmosd: peer 198.51.100.2:8080: \"vantrel example node\"", kStartLimit))
        << a.output();
    ASSERT_TRUE(b.waitForOutput("vantrel-nmosd: peer 198.51.100.1:8080: \"vantrel example node\"", kStartLimit))
        << b.output();
    for (const char* kind : {"sender", "receiver"}) {
        const auto items = listed(baseB, std::string("/x-nmos/node/v1.3/") + kind + "s");
        EXPECT_FALSE(items.empty()) << kind;
        // The host logs a peer's senders and receivers after its summary line:
        // they may not have been read yet.
        for (const auto& [id, device] : items)
            EXPECT_TRUE(a.waitForOutput(
                "vantrel-nmosd: peer 198.51.100.2:8080 " + std::string(kind) + " " + id + ": device " + device + ",",
                kStartLimit))
                << id << "\n"
                << a.output();
    }
    ASSERT_TRUE(a.signal(SIGTERM) && b.signal(SIGTERM));
    EXPECT_TRUE(exitedWith(a.waitForExit(kStopLimit), 0)) << a.output();
    EXPECT_TRUE(exitedWith(b.waitForExit(kStopLimit), 0)) << b.output();
}

// A node killed while it rewrites its receivers' transport files leaves at
// most temporary files beside them; the next start removes those of its own
// files (also ones laid there as such a run would have left them), and no
// other, while the UUID table and the transport files are whole.
TEST_F(HostTest, ARestartAfterKill9LeavesNoTemporaryFileAndWholeFiles) {
    const std::string connection = "/x-nmos/connection/v1.1/single/receivers/";
    const std::vector<std::string> transportFiles = {"/var/rx-video-rx-0.sdp", "/var/rx-audio-rx-0.sdp"};
    std::set<std::string> sent;  // every transport file text sent
    std::string table;
    {
        NodeProcess node({kExampleConfig});
        ASSERT_TRUE(node.started());
        ASSERT_TRUE(node.waitForOutput(kRunning, kStartLimit)) << node.output();
        ASSERT_TRUE(node.waitForOutput(kListening, kStartLimit)) << node.output();
        table = vantrel_test::readFile(kDefaultUuidFile);
        const std::string list = httpGet(8080, connection);
        std::vector<std::string> receivers;
        const size_t bodyStart = list.find("\r\n\r\n");
        cJSON* ids = bodyStart == std::string::npos ? nullptr : cJSON_Parse(list.c_str() + bodyStart + 4);
        const cJSON* id = nullptr;
        cJSON_ArrayForEach(id, ids) {
            if (cJSON_IsString(id)) receivers.emplace_back(id->valuestring, std::strlen(id->valuestring) - 1);
        }
        cJSON_Delete(ids);
        ASSERT_EQ(2u, receivers.size()) << list;
        // PATCHes back to back, each with a transport file of its own (a
        // video and an audio section: each receiver takes its kind); the kill
        // comes in the middle of them.
        std::thread kill;
        for (int i = 0; i < 400; ++i) {
            const std::string sdp = "v=0\r\no=- " + std::to_string(i) + " 1 IN IP4 127.0.0.1\r\ns=load " +
                                    std::to_string(i) +
                                    "\r\nt=0 0\r\nm=video 5004 RTP/AVP 112\r\n"
                                    "c=IN IP4 239.20.0.1/32\r\na=rtpmap:112 jxsv/90000\r\nm=audio 5006 RTP/AVP 97\r\n"
                                    "c=IN IP4 239.20.0.2/32\r\na=rtpmap:97 L24/48000/2\r\n" +
                                    std::string(i % 64, 'x');
            sent.insert(sdp);
            const std::string body = R"({"master_enable": true, "activation": {"mode": "activate_immediate"},
                "transport_file": {"type": "application/sdp", "data": )" +
                                     vantrel_test::quoted(sdp) + "}}";
            const std::string response = httpRequest(8080, "PATCH", connection + receivers[i % 2] + "/staged", body);
            if (i == 200) kill = std::thread([&] { node.signal(SIGKILL); });
            if (i < 200) {
                ASSERT_EQ(0u, response.rfind("HTTP/1.1 200", 0)) << response;
            }
        }
        kill.join();
        const int status = node.waitForExit(kStopLimit);
        ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    // What a run killed inside a write leaves, and a file of that form that
    // is none of the node's.
    vantrel_test::writeFile("/var/rx-video-rx-0.sdp.tmp-00112233aabbccdd", "v=0\r\no=- cut sh");
    vantrel_test::writeFile(std::string(kDefaultUuidFile) + ".tmp-0123456789abcdef", "{\n\t\"node\":");
    vantrel_test::writeFile("/var/rx-other.sdp.tmp-0123456789abcdef", "not ours");

    NodeProcess node({kExampleConfig});
    ASSERT_TRUE(node.started());
    ASSERT_TRUE(node.waitForOutput(kRunning, kStartLimit)) << node.output();
    EXPECT_NE(std::string::npos, node.output().find("Removed /var/rx-video-rx-0.sdp.tmp-00112233aabbccdd"))
        << node.output();
    const std::string left = vantrel_test::runCommand("ls -A /var /var/opt/vantrel | grep -F .tmp-").output;
    EXPECT_EQ("rx-other.sdp.tmp-0123456789abcdef\n", left);
    EXPECT_EQ(table, vantrel_test::readFile(kDefaultUuidFile));
    expectUuidTable(vantrel_test::readFile(kDefaultUuidFile));
    for (const std::string& file : transportFiles) {
        const std::string text = vantrel_test::readFile(file);
        EXPECT_EQ(1u, sent.count(text)) << file << " is not one whole text sent:\n" << text;
    }
    ASSERT_TRUE(node.signal(SIGTERM));
    EXPECT_TRUE(exitedWith(node.waitForExit(kStopLimit), 0)) << node.output();
}
