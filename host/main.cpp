// vantrel-nmosd: the reference host program. Runs one NMOS node on a simulated
// device until SIGINT or SIGTERM, logging its registration state and the peer
// nodes it is told of.
//
//   vantrel-nmosd [--uuid-file PATH] [--log-level N] CONFIG.json [CONFIG2.json ...]
//
// Exit status: 0 after a stop by signal, 1 when the node cannot be configured
// or started, 2 for a bad command line.
#include <getopt.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cjson/cJSON.h>

#include "simulated_system.h"
#include "vantrel/logger/logger.h"
#include "vantrel/nmos/node.h"

namespace {

using vantrel::logger::LogLevel;
using vantrel::nmos::Node;

#define HOST_LOG(level, ...)                                                               \
    do {                                                                                   \
        if (vantrel::logger::get_log_level() <= (level))                                   \
            vantrel::logger::get_print_function()((level), "vantrel-nmosd: " __VA_ARGS__); \
    } while (0)

constexpr const char* kDefaultUuidFile = "/var/opt/vantrel/uuid_table.json";
constexpr const char* kLogFile = "/tmp/vantrel-nmosd";
// How often the stopper looks whether the node runs, until it does.
constexpr timespec kRunningPoll{0, 50 * 1000 * 1000};

struct Options {
    std::string uuidFile = kDefaultUuidFile;
    int logLevel = vantrel::logger::info;
    std::vector<std::string> configFiles;
};

void printUsage(FILE* to) {
    std::fprintf(to,
                 "usage: vantrel-nmosd [--uuid-file PATH] [--log-level N] CONFIG.json [CONFIG2.json ...]\n"
                 "  --uuid-file PATH  file that keeps the resources' UUIDs (default %s)\n"
                 "  --log-level N     0 debug, 1 info, 2 warning, 3 error, 4 none (default 1)\n",
                 kDefaultUuidFile);
}

bool parseOptions(int argc, char** argv, Options& options) {
    static const option longOptions[] = {{"uuid-file", required_argument, nullptr, 'u'},
                                         {"log-level", required_argument, nullptr, 'l'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    int choice;
    while ((choice = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        switch (choice) {
            case 'u':
                options.uuidFile = optarg;
                break;
            case 'l': {
                char* end = nullptr;
                long level = std::strtol(optarg, &end, 10);
                if (*optarg == '\0' || *end != '\0' || level < vantrel::logger::debug ||
                    level > vantrel::logger::none) {
                    std::fprintf(stderr, "vantrel-nmosd: bad log level '%s'\n", optarg);
                    return false;
                }
                options.logLevel = static_cast<int>(level);
                break;
            }
            case 'h':
                printUsage(stdout);
                std::exit(0);
            default:
                return false;
        }
    }
    for (int i = optind; i < argc; ++i) options.configFiles.emplace_back(argv[i]);
    if (options.configFiles.empty()) {
        std::fprintf(stderr, "vantrel-nmosd: no configuration file given\n");
        return false;
    }
    return true;
}

// Owns the thread that waits for SIGINT or SIGTERM (blocked in every thread)
// and then stops the node, so that nmos_node_start returns on the main thread.
// The node takes a stop at any point of its start. Until the node runs, the
// thread also looks every kRunningPoll whether it does, to say so once.
class SignalStopper {
public:
    explicit SignalStopper(const sigset_t& signals) : signals(signals) {}

    // Before nmos_node_start.
    void start(Node* node) {
        this->node = node;
        thread = std::thread([this] { run(); });
    }

    // After nmos_node_start has returned: ends the thread. True when it stopped the node.
    bool finish() {
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
            wake = !signalled;
        }
        if (wake) pthread_kill(thread.native_handle(), SIGTERM);  // taken by its sigwait
        thread.join();
        return signalled;
    }

private:
    void run() {
        int received = 0;
        bool told = false;  // "node running" logged
        for (;;) {
            if (told) {
                if (sigwait(&signals, &received) == 0) break;
                continue;
            }
            received = sigtimedwait(&signals, nullptr, &kRunningPoll);
            if (received > 0) break;
            if (node->isRunning()) {
                HOST_LOG(vantrel::logger::info, "node running, Node API on port %d\n", node->port);
                told = true;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (finished) return;
            signalled = true;
        }
        HOST_LOG(vantrel::logger::info, "%s received, stopping\n", received == SIGINT ? "SIGINT" : "SIGTERM");
        vantrel::nmos::nmos_node_stop(node);
    }

    const sigset_t signals;
    Node* node = nullptr;
    std::mutex mutex;
    bool finished = false;   // nmos_node_start returned; guarded by mutex
    bool signalled = false;  // guarded by mutex; read by finish after joining
    std::thread thread;
};

// A peer's text (its label) as a JSON string: quoted, line breaks escaped.
std::string quoted(const std::string& text) {
    std::string json;
    cJSON* item = cJSON_CreateString(text.c_str());
    char* printed = item ? cJSON_PrintUnformatted(item) : nullptr;
    if (printed) json = printed;
    std::free(printed);
    cJSON_Delete(item);
    return json;
}

// "address:port" of each leg, comma-separated.
std::string legsText(const std::vector<vantrel::nmos::TransportParam>& legs) {
    std::string text;
    for (const vantrel::nmos::TransportParam& leg : legs)
        text += (text.empty() ? "" : ", ") + leg.destination_ip + ":" + std::to_string(leg.destination_port);
    return text.empty() ? "none" : text;
}

// Logs the whole set of peer nodes, each by its "address:port", whenever the
// node tells it (on its peer thread).
void logPeerNodes(const vantrel::nmos::System::PeerNodesChanged& change) {
    HOST_LOG(vantrel::logger::info, "told of %zu peer nodes\n", change.nodes.size());
    for (const auto& [key, peer] : change.nodes) {
        HOST_LOG(vantrel::logger::info, "peer %s: %s, href host %s port %d, %zu devices, %d senders, %d receivers\n",
                 key.c_str(), quoted(peer.label).c_str(), peer.host.c_str(), peer.port, peer.deviceIds.size(),
                 peer.numSenders, peer.numReceivers);
        for (const auto& [id, resource] : peer.resources)
            HOST_LOG(vantrel::logger::info, "peer %s %s %s: device %s, media type %d%s%s, legs %s\n", key.c_str(),
                     resource.isSender ? "sender" : "receiver", id.c_str(), resource.deviceId.c_str(),
                     resource.mediaType, resource.flowMediaType.empty() ? "" : " ", resource.flowMediaType.c_str(),
                     legsText(resource.transportParams).c_str());
    }
}

class HostApplication : public vantrel::nmos::Application {
public:
    vantrel::nmos::System* createSystem() override {
        auto* system = new vantrel_host::SimulatedSystem;  // owned by the node
        system->useOperatingSystemInterfaces(true);
        system->setPeerNodesObserver(logPeerNodes);
        return system;
    }

    bool addRoutes() override { return true; }  // no routes of our own
};

// Logs the node's registration state whenever it changes. The node reports it
// after every heartbeat, on its registry thread.
void logRegistrationState(Node* node) {
    auto last = std::make_shared<std::atomic<int>>(-1);  // -1: nothing reported yet
    node->registrationStatusCallback = [last](bool registered, uint64_t) {
        if (last->exchange(registered ? 1 : 0) == (registered ? 1 : 0)) return;
        HOST_LOG(vantrel::logger::info, "%s\n", registered ? "registered with a registry" : "not registered");
    };
}

// Applies the configuration files in order and sets the node up from them.
bool configure(Node* node, const Options& options) {
    for (const std::string& file : options.configFiles) {
        if (!vantrel::nmos::nmos_node_apply_config_from_file(node, file.c_str())) {
            HOST_LOG(vantrel::logger::error, "cannot apply configuration file %s\n", file.c_str());
            return false;
        }
    }
    vantrel::nmos::nmos_node_set_uuid_file(node, options.uuidFile.c_str());
    if (!vantrel::nmos::nmos_node_finish_config(node)) {
        HOST_LOG(vantrel::logger::error, "cannot set up the node from its configuration\n");
        return false;
    }
    return true;
}

// Configures the node and runs it on this thread until a signal stops it.
// False when a step fails. Either way the node has been stopped once.
bool runNode(Node* node, const Options& options, SignalStopper& stopper) {
    if (!configure(node, options)) {
        vantrel::nmos::nmos_node_stop(node);
        return false;
    }
    stopper.start(node);
    bool started = vantrel::nmos::nmos_node_start(node);
    bool stoppedBySignal = stopper.finish();
    if (!started) HOST_LOG(vantrel::logger::error, "cannot start the node\n");
    if (!stoppedBySignal) vantrel::nmos::nmos_node_stop(node);
    return started;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any thread exists, so that only the stopper's sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Options options;
    if (!parseOptions(argc, argv, options)) {
        printUsage(stderr);
        return 2;
    }
    vantrel::logger::set_log_level(static_cast<LogLevel>(options.logLevel));
    if (!vantrel::logger::set_log_file(kLogFile))
        HOST_LOG(vantrel::logger::warning, "cannot open log file %s: %s\n", kLogFile, std::strerror(errno));

    SignalStopper stopper(stopSignals);
    HostApplication application;
    Node* node = vantrel::nmos::nmos_node_create(&application);
    logRegistrationState(node);
    bool ok = runNode(node, options, stopper);
    vantrel::nmos::nmos_node_wait(node);
    vantrel::nmos::nmos_node_destroy(node);
    vantrel::logger::set_log_file("");
    HOST_LOG(vantrel::logger::info, "exiting with status %d\n", ok ? 0 : 1);
    return ok ? 0 : 1;
}
