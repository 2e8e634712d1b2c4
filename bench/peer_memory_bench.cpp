// Resident memory of a node whose peer view reads hostile peers at and over
// the bounds of what it keeps: --peers peer_node.py processes on loopback
// (127.0.0.11 on), each listing more senders, receivers, devices, legs and
// tags than are kept, handed to the peer view as discovery would, marked
// changed every scan so that every scan reads all of them again.
//
//   peer_memory_bench [--peers N] [--scans N] [--senders N] [--legs N] [--tag-bytes N] PEER_NODE.py NODE.json
//
// Prints VmRSS before the first scan and after each. Run it only inside a
// private network namespace (bench/peer_memory_rss.sh does).
#include <getopt.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IS04/is04_internal.h"
#include "bench_node.h"
#include "vantrel/logger/logger.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int peers = 10;
    int scans = 5;
    int senders = 600;  // and as many receivers and devices
    int legs = 4;
    int tagBytes = 2000;
    std::string peerScript;
    std::string nodeConfig;
};

// One peer_node.py serving `description` on `address`; its port, or -1.
struct Peer {
    pid_t pid = -1;
    // Stays -1 when no port was printed or the description went unanswered; main gives up on any
    // port that is not positive.
    int port = -1;
    std::string address;
};

// Two pipes become the child's standard input and output, one line per message: the peer prints a
// line holding its port, is sent the description, and answers with a line. Both reads block
// without a time limit, so this returns once the peer has answered or closed its output.
Peer startPeer(const Options& options, const std::string& address, const std::string& description) {
    Peer peer;
    peer.address = address;
    int toPeer[2];
    int fromPeer[2];
    if (pipe(toPeer) != 0 || pipe(fromPeer) != 0) return peer;
    peer.pid = fork();
    if (peer.pid == 0) {
        dup2(toPeer[0], STDIN_FILENO);
        dup2(fromPeer[1], STDOUT_FILENO);
        // The child drops the parent's ends; holding the write end of its own input would keep it
        // from ever seeing end of file there.
        close(toPeer[1]);
        close(fromPeer[0]);
        const std::string log = "/var/opt/peer-" + address + ".log";
        execl("/usr/bin/python3", "python3", options.peerScript.c_str(), "--address", address.c_str(), "--log",
              log.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the parent's exit handlers and stdio buffers,
        // which the fork copied; the parent then reads end of file and the port stays -1.
        _exit(127);
    }
    close(toPeer[0]);
    // With this copy of the write end closed, a child that dies gives end of file below instead of
    // a read that blocks for good.
    close(fromPeer[1]);
    FILE* out = fdopen(fromPeer[0], "r");
    FILE* in = fdopen(toPeer[1], "w");
    char line[256];
    if (out && std::fgets(line, sizeof line, out)) {
        const char* port = std::strstr(line, "\"port\": ");
        // 8 is the length of the text searched for, and atoi stops at the first non-digit: "port":
        // 8080} gives 8080.
        if (port) peer.port = std::atoi(port + 8);
    }
    std::fprintf(in, "{\"op\": \"describe\", \"description\": %s}\n", description.c_str());
    std::fflush(in);
    // Only the arrival of an answer counts, not its content; waiting for it keeps the first scan
    // from starting before the peer has handled its description.
    if (!std::fgets(line, sizeof line, out)) peer.port = -1;
    return peer;  // the pipes stay open: the peer serves until it is killed
}

// A peer at and over every bound: more senders, receivers and devices than
// are kept, more legs, and tags of each resource.
std::string hostileDescription(const Options& options) {
    std::string devices;
    for (int i = 0; i < options.senders; ++i) {
        char id[40];
        // The index in hex keeps the ids distinct: i = 599 ends in 000000000257. An id is 36
        // characters, so it fits the buffer with its terminator.
        std::snprintf(id, sizeof id, "de000000-0000-4000-8000-%012x", i);
        devices += std::string(i ? ", " : "") + "{\"id\": \"" + id + "\"}";
    }
    // Devices are spelled out above, while senders and receivers go as counts under "generate".
    // Every peer gets this same text, node id included, so peers differ by address.
    return "{\"id\": \"b0000000-0000-4000-8000-0000000000f1\", \"label\": \"hostile\", \"devices\": [" + devices +
           "], \"generate\": {\"senders\": " + std::to_string(options.senders) +
           ", \"receivers\": " + std::to_string(options.senders) + ", \"legs\": " + std::to_string(options.legs) +
           ", \"tag_bytes\": " + std::to_string(options.tagBytes) + "}}";
}

bool parseOptions(int argc, char** argv, Options& options) {
    static const option longOptions[] = {
        {"peers", required_argument, nullptr, 'p'},     {"scans", required_argument, nullptr, 's'},
        {"senders", required_argument, nullptr, 'n'},   {"legs", required_argument, nullptr, 'l'},
        {"tag-bytes", required_argument, nullptr, 't'}, {nullptr, 0, nullptr, 0}};
    for (int choice; (choice = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        const int value = std::atoi(optarg);
        switch (choice) {
            case 'p':
                options.peers = value;
                break;
            case 's':
                options.scans = value;
                break;
            case 'n':
                options.senders = value;
                break;
            case 'l':
                options.legs = value;
                break;
            case 't':
                options.tagBytes = value;
                break;
            default:
                return false;
        }
    }
    if (optind != argc - 2 || options.peers <= 0 || options.peers > 200 || options.scans <= 0) return false;
    options.peerScript = argv[optind];
    options.nodeConfig = argv[optind + 1];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: peer_memory_bench [--peers N] [--scans N] [--senders N] [--legs N] "
                     "[--tag-bytes N] PEER_NODE.py NODE.json\n");
        return 2;
    }
    vantrel::logger::set_log_level(vantrel::logger::error);
    std::vector<Peer> peers;
    const std::string description = hostileDescription(options);
    // Peers are forked before BenchNode starts the node's thread: the child builds a string before
    // execl, and allocating there is not allowed after a fork from a multithreaded process.
    for (int i = 0; i < options.peers; ++i) {
        peers.push_back(startPeer(options, "127.0.0." + std::to_string(11 + i), description));
        if (peers.back().port <= 0) {
            std::fprintf(stderr, "peer %d did not start\n", i);
            return 1;
        }
    }

    BenchApplication application;
    // Discovery is off both ways, so the peers handed over below are not mixed with ones found on
    // the network.
    BenchNode bench(application, options.nodeConfig,
                    R"({"dns-sd": {"enable_unicast": false, "enable_multicast": false}})");
    vantrel::nmos::Node* node = bench.node;
    // Counts observer calls under toldMutex. A count rather than a flag lets each scan wait for a
    // call later than its own start.
    std::size_t told = 0;
    std::mutex toldMutex;
    std::condition_variable toldChanged;
    application.system->setPeerNodesObserver([&](const vantrel::nmos::System::PeerNodesChanged&) {
        std::lock_guard<std::mutex> lock(toldMutex);
        ++told;
        toldChanged.notify_all();
    });
    const bool running = bench.running();
    int status = running ? 0 : 1;
    if (running) {
        std::printf("scan seconds peers senders receivers rss_kB\n%4d %7.1f %5d %7d %9d %6ld\n", 0, 0.0, 0, 0, 0,
                    residentKilobytes());
        std::fflush(stdout);
        for (int scan = 1; scan <= options.scans && status == 0; ++scan) {
            std::vector<vantrel::ServiceInfo> services;
            for (const Peer& peer : peers) {
                vantrel::ServiceInfo service;
                service.address = peer.address;
                service.name = "peer-" + peer.address;
                service.port = peer.port;
                service.apiVersion = "v1.3";
                service.apiVersions = {"v1.2", "v1.3"};
                service.changed = true;
                services.push_back(service);
            }
            const Clock::time_point begin = Clock::now();
            // Held from here until wait_for releases it, so the observer blocks until this thread
            // is waiting. The observer must therefore run on another thread: the mutex is not
            // recursive.
            std::unique_lock<std::mutex> lock(toldMutex);
            const size_t before = told;
            vantrel::on_node_services_discovered(node, services);
            // The predicate covers spurious wake-ups. On a timeout the loop ends, but the node is
            // still stopped and the peers killed.
            if (!toldChanged.wait_for(lock, std::chrono::seconds(300), [&] { return told > before; })) {
                std::fprintf(stderr, "scan %d never ended\n", scan);
                status = 1;
                break;
            }
            lock.unlock();
            int kept = 0;
            int senders = 0;
            int receivers = 0;
            for (const vantrel::ServiceInfo& service : services) {
                vantrel::nmos::System::NodeServiceInfo info;
                // A peer the node has no information on is left out, so the peers column can be
                // lower than --peers.
                if (!node->getNodeServiceInfo(vantrel::peerKey(service), info)) continue;
                ++kept;
                senders += info.numSenders;
                receivers += info.numReceivers;
            }
            std::printf("%4d %7.1f %5d %7d %9d %6ld\n", scan,
                        std::chrono::duration<double>(Clock::now() - begin).count(), kept, senders, receivers,
                        residentKilobytes());
            std::fflush(stdout);
        }
    } else {
        std::fprintf(stderr, "cannot run the node from %s\n", options.nodeConfig.c_str());
    }
    // Stopped explicitly while the observer's captured locals still exist; they are destroyed
    // before bench, whose destructor would otherwise stop the node too late.
    const bool ran = bench.stop();
    for (const Peer& peer : peers) {
        kill(peer.pid, SIGKILL);
        waitpid(peer.pid, nullptr, 0);
    }
    return status == 0 && ran ? 0 : 1;
}
