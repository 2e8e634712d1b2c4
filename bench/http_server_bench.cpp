// Load on the HTTP server over loopback: a server with one GET route, and
// client threads that each open a new connection per request (as the server
// serves one request per connection), bounded by a request count and a time
// limit. Prints requests per second and latency percentiles.
//
//   http_server_bench [--requests N] [--clients C] [--seconds S]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <event2/event.h>

#include "http_headers/http_headers.h"
#include "http_server/http_server_internal.h"
#include "util/libevent_init.h"
#include "vantrel/logger/logger.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    long requests = 20000;
    int clients = 8;
    int seconds = 20;
};

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        long value = std::strtol(argv[i + 1], nullptr, 10);
        if (value <= 0) return false;
        if (std::strcmp(argv[i], "--requests") == 0) options.requests = value;
        else if (std::strcmp(argv[i], "--clients") == 0) options.clients = static_cast<int>(std::min(value, 64L));
        else if (std::strcmp(argv[i], "--seconds") == 0) options.seconds = static_cast<int>(value);
        else return false;
    }
    return argc % 2 == 1;
}

uint16_t boundPort(HttpServer* server) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(server->listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// One request on a new connection; true when a 200 came back whole.
bool oneRequest(const sockaddr_in& server) {
    static const char request[] = "GET /bench HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 &&
              send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request - 1);
    std::string answer;
    char chunk[4096];
    ssize_t n;
    while (ok && (n = recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<size_t>(n));
    close(fd);
    return ok && answer.compare(0, 15, "HTTP/1.1 200 OK") == 0 && answer.find("\r\n\r\n{") != std::string::npos;
}

// The server thread listens shortly after start; the first answered request tells.
bool waitUntilListening(const sockaddr_in& server) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (oneRequest(server)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

double percentile(const std::vector<double>& sorted, double fraction) {
    if (sorted.empty()) return 0;
    size_t index = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[index];
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--requests N] [--clients C] [--seconds S]\n", argv[0]);
        return 2;
    }
    // Every connection logs at info and warning level; keep that off the measurement.
    vantrel::logger::set_log_level(vantrel::logger::error);
    vantrel::nmos::libevent_init();

    event_base* appBase = event_base_new();
    std::thread appLoop([appBase] { event_base_loop(appBase, EVLOOP_NO_EXIT_ON_EMPTY); });
    HttpServerConfig config;
    config.bindAddress = "127.0.0.1";
    config.eventBase = appBase;
    HttpServer* server = http_server_create(config);
    if (!server) return 1;
    http_server_add_route(server, HttpMethod::GET, "/bench", [](HttpReqMessage*, HttpResMessage* response) {
        response->appendToBuf(header, 0);
        response->appendToBuf("{\"id\": \"bench\", \"label\": \"one small JSON page\"}", 0);
    });
    if (http_server_start(server) != 0) return 1;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(boundPort(server));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!waitUntilListening(address)) return 1;

    std::atomic<long> tickets{0};
    std::atomic<long> failures{0};
    std::vector<std::vector<double>> latencies(static_cast<size_t>(options.clients));
    Clock::time_point start = Clock::now();
    Clock::time_point deadline = start + std::chrono::seconds(options.seconds);
    std::vector<std::thread> clients;
    for (int c = 0; c < options.clients; ++c) {
        clients.emplace_back([&, c] {
            while (tickets.fetch_add(1) < options.requests && Clock::now() < deadline) {
                Clock::time_point sent = Clock::now();
                if (!oneRequest(address)) {
                    ++failures;
                    continue;
                }
                latencies[static_cast<size_t>(c)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            }
        });
    }
    for (std::thread& client : clients) client.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    http_server_stop(server);
    event_base_loopexit(appBase, nullptr);
    appLoop.join();
    http_server_wait(server);
    http_server_destroy(server);
    event_base_free(appBase);

    std::vector<double> all;
    for (const auto& perClient : latencies) all.insert(all.end(), perClient.begin(), perClient.end());
    std::sort(all.begin(), all.end());
    std::printf("requests ok: %zu  failed: %ld  clients: %d  elapsed: %.2f s\n", all.size(), failures.load(),
                options.clients, elapsed);
    std::printf("throughput: %.0f requests/s\n", static_cast<double>(all.size()) / elapsed);
    std::printf("latency ms: p50 %.3f  p90 %.3f  p99 %.3f  max %.3f\n", percentile(all, 0.50), percentile(all, 0.90),
                percentile(all, 0.99), all.empty() ? 0 : all.back());
    return failures.load() == 0 ? 0 : 1;
}
