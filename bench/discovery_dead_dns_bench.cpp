// Resident memory of a node whose monitors keep re-querying a name server that
// never answers (unicast DNS-SD, and with --multicast also the mDNS querier on
// loopback), as the registry client and the peer view do while nothing can be
// found.
//
//   discovery_dead_dns_bench [--seconds N] [--every N] [--dns-ip ADDRESS] [--mdns-every N] [--multicast] NODE.json
//
// Prints the elapsed time, the number of requests made so far and VmRSS every
// --every seconds (default 60) for --seconds (default 600). With --mdns-every
// it also sends an mDNS query to 224.0.0.251 on loopback every N seconds, so
// that the discovery server sees multicast traffic. Run it only inside a
// private network namespace (bench/discovery_dead_dns_rss.sh does).
#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "node/node.h"
#include "service_discovery/service_discovery/service_discovery_internal.h"
#include "bench_node.h"
#include "vantrel/logger/logger.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int seconds = 600;
    int every = 60;
    std::string dnsIp = "127.0.0.1";  // nothing listens on port 53 in a fresh namespace
    int mdnsEvery = 0;
    bool multicast = false;
    std::string nodeConfig;
};

// One DNS-SD meta-query ("_services._dns-sd._udp.local" PTR) to the mDNS group on loopback.
void sendMdnsQuery() {
    static const unsigned char query[] = {
        0,   0,   0,   0,   0,   1,   0,   0, 0,   0,   0,   0,   9, '_', 's', 'e', 'r', 'v', 'i', 'c', 'e', 's', 7,
        '_', 'd', 'n', 's', '-', 's', 'd', 4, '_', 'u', 'd', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0,   0,   12,  0,   1};
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return;
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(5353);
    inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
    sendto(fd, query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&group), sizeof group);
    close(fd);
}

int requestsMade(vantrel::ServiceDiscovery* discovery) {
    std::lock_guard<std::mutex> lock(discovery->mutex);
    return discovery->nextRequestId;
}

bool parseOptions(int argc, char** argv, Options& options) {
    static const option longOptions[] = {
        {"seconds", required_argument, nullptr, 's'}, {"every", required_argument, nullptr, 'e'},
        {"dns-ip", required_argument, nullptr, 'd'},  {"mdns-every", required_argument, nullptr, 'm'},
        {"multicast", no_argument, nullptr, 'c'},     {nullptr, 0, nullptr, 0}};
    for (int choice; (choice = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        switch (choice) {
            case 's':
                options.seconds = std::atoi(optarg);
                break;
            case 'e':
                options.every = std::atoi(optarg);
                break;
            case 'd':
                options.dnsIp = optarg;
                break;
            case 'm':
                options.mdnsEvery = std::atoi(optarg);
                break;
            case 'c':
                options.multicast = true;
                break;
            default:
                return false;
        }
    }
    if (optind != argc - 1 || options.seconds <= 0 || options.every <= 0) return false;
    options.nodeConfig = argv[optind];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: discovery_dead_dns_bench [--seconds N] [--every N] [--dns-ip ADDRESS] "
                     "[--mdns-every N] [--multicast] NODE.json\n");
        return 2;
    }
    vantrel::logger::set_log_level(vantrel::logger::error);
    // Unicast through the dead server (then multicast when asked for), and a retry every second.
    const std::string dnsSd = std::string(R"({"dns-sd": {"enable_unicast": true, "enable_multicast": )") +
                              (options.multicast ? "true" : "false") + R"(, "dns_ip": ")" + options.dnsIp +
                              R"(", "domain_name": "example.test", "max_retry_interval": -1}})";

    BenchApplication application;
    BenchNode bench(application, options.nodeConfig, dnsSd);
    vantrel::nmos::Node* node = bench.node;
    const bool running = bench.running();
    if (running) {
        // What the registry client and the peer view ask for.
        const auto unexpected = [](const std::vector<vantrel::ServiceInfo>&) { std::printf("unexpected delivery\n"); };
        vantrel::service_discovery_monitor_service(node->serviceDiscovery, "_nmos-register._tcp", {"v1.2", "v1.3"},
                                                   {"_nmos-registration._tcp"}, nullptr, unexpected, false);
        vantrel::service_discovery_monitor_service(node->serviceDiscovery, "_nmos-node._tcp", {"v1.2", "v1.3"}, {},
                                                   nullptr, unexpected, true);
        const Clock::time_point begin = Clock::now();
        std::printf("seconds requests rss_kB\n");
        for (int elapsed = 0; elapsed <= options.seconds; ++elapsed) {
            std::this_thread::sleep_until(begin + std::chrono::seconds(elapsed));
            if (options.mdnsEvery > 0 && elapsed % options.mdnsEvery == 0) sendMdnsQuery();
            if (elapsed % options.every != 0) continue;
            std::printf("%7d %8d %6ld\n", elapsed, requestsMade(node->serviceDiscovery), residentKilobytes());
            std::fflush(stdout);
        }
    } else {
        std::fprintf(stderr, "cannot run the node from %s\n", options.nodeConfig.c_str());
    }
    return bench.stop() ? 0 : 1;
}
