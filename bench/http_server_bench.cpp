// Load on the HTTP server over loopback: client threads that each open a new
// connection per request (as the server serves one request per connection),
// bounded by a request count and a time limit. Prints requests per second,
// CPU time per request and latency percentiles for each target URL in turn.
//
//   http_server_bench [--requests N] [--clients C] [--seconds S]
//                     [--node CONFIG.json [--startup]] [--url URL]...
//                     [--method METHOD] [--body JSON] [--spread]
//
// Targets:
//   (default)          a server of its own with one GET route, "/bench";
//   --node CONFIG      a whole node in this process (simulated system, control
//                      interfaces from the operating system), set up from
//                      CONFIG; the library's configuration directory must hold
//                      its templates, and the UUID table is kept beside it.
//                      Without --url: its Node API's /x-nmos/node/v1.3/self;
//   --url URL          any server, e.g. http://127.0.0.1:8080/x-nmos/node/v1.3/senders;
//                      repeat for several targets. Schemes "http" and "https"
//                      (a full TLS handshake per request; the server's
//                      certificate is not checked). With --node, "{sender:NAME}"
//                      and "{receiver:NAME}" in a URL stand for the id of the
//                      node's sender or receiver of that configuration name.
//   --method, --body   the request sent to every target (default GET, no
//                      body); a body goes as application/json. Every answer
//                      must be a 200 with a body.
//   --spread           the targets are loaded at once, client c on target
//                      c modulo their number (e.g. one IS-05 resource per
//                      client), and reported together.
//   --startup          with --node: no load; prints the time from the node's
//                      creation to the first 200 from the first target.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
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
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "http_headers/http_headers.h"
#include "http_server/http_server_internal.h"
#include "node/node.h"
#include "bench_application.h"
#include "bench_node.h"
#include "receiver/receiver.h"
#include "sender/sender.h"
#include "util/libevent_init.h"
#include "vantrel/logger/logger.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    long requests = 20000;
    int clients = 8;
    int seconds = 20;
    std::string nodeConfig;
    std::vector<std::string> urls;
    std::string method = "GET";
    std::string body;
    bool spread = false;
    bool startup = false;
};

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--spread") {
            options.spread = true;
            continue;
        }
        if (name == "--startup") {
            options.startup = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (name == "--node") {
            options.nodeConfig = value;
        } else if (name == "--url") {
            options.urls.emplace_back(value);
        } else if (name == "--method") {
            options.method = value;
        } else if (name == "--body") {
            options.body = value;
        } else {
            const long number = std::strtol(value, nullptr, 10);
            if (number <= 0) return false;
            if (name == "--requests")
                options.requests = number;
            else if (name == "--clients")
                options.clients = static_cast<int>(std::min(number, 64L));
            else if (name == "--seconds")
                options.seconds = static_cast<int>(number);
            else
                return false;
        }
    }
    return true;
}

// One target: where to connect and what to send.
struct Target {
    std::string url;
    sockaddr_in address{};
    std::string request;
    bool secure = false;  // https
};

// "http[s]://A.B.C.D[:PORT]/PATH"; false (with a message) for anything else.
// The request is the options' method and body.
bool parseUrl(const std::string& url, const Options& options, Target& target) {
    target.secure = url.compare(0, 8, "https://") == 0;
    const std::string scheme = target.secure ? "https://" : "http://";
    if (url.compare(0, scheme.size(), scheme) != 0) {
        std::fprintf(stderr, "unsupported URL (only http[s]://IPv4[:port]/path): %s\n", url.c_str());
        return false;
    }
    const size_t hostStart = scheme.size();
    const size_t pathStart = url.find('/', hostStart);
    const std::string authority =
        url.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
    const std::string path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
    const size_t colon = authority.find(':');
    const std::string host = authority.substr(0, colon);
    long port = target.secure ? 443 : 80;
    if (colon != std::string::npos) {
        char* end = nullptr;
        port = std::strtol(authority.c_str() + colon + 1, &end, 10);
        if (*end != '\0' || port <= 0 || port > 65535) port = -1;
    }
    target.url = url;
    target.address.sin_family = AF_INET;
    target.address.sin_port = htons(static_cast<uint16_t>(port > 0 ? port : 0));
    if (port <= 0 || inet_pton(AF_INET, host.c_str(), &target.address.sin_addr) != 1) {
        std::fprintf(stderr, "bad host or port in URL: %s\n", url.c_str());
        return false;
    }
    target.request = options.method + " " + path + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!options.body.empty())
        target.request +=
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(options.body.size()) + "\r\n";
    target.request += "\r\n" + options.body;
    return true;
}

// Shared by all client threads for https targets; nothing is verified.
SSL_CTX* tlsClientContext() {
    static SSL_CTX* const ctx = SSL_CTX_new(TLS_client_method());
    return ctx;
}

// Over TLS on the connected `fd`: a new session, the request, then all of the answer.
bool tlsExchange(int fd, const std::string& request, std::string& answer) {
    SSL* ssl = SSL_new(tlsClientContext());
    const int length = static_cast<int>(request.size());
    bool ok =
        ssl && SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), length) == length;
    char chunk[4096];
    int n;
    while (ok && (n = SSL_read(ssl, chunk, sizeof chunk)) > 0) answer.append(chunk, static_cast<size_t>(n));
    SSL_free(ssl);
    ERR_clear_error();  // the server closes without a close alert
    return ok;
}

// One request on a new connection; true when a 200 with a body came back whole.
bool oneRequest(const Target& target) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const sockaddr* address = reinterpret_cast<const sockaddr*>(&target.address);
    bool ok = connect(fd, address, sizeof target.address) == 0;
    std::string answer;
    if (ok && target.secure) {
        ok = tlsExchange(fd, target.request, answer);
    } else if (ok) {
        ok = send(fd, target.request.data(), target.request.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(target.request.size());
        char chunk[4096];
        ssize_t n;
        while (ok && (n = recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    const size_t headEnd = answer.find("\r\n\r\n");
    return ok && answer.compare(0, 16, "HTTP/1.1 200 OK\r") == 0 && headEnd != std::string::npos &&
           headEnd + 4 < answer.size();
}

// A server listens shortly after its start; the first answered request tells.
// Asks every millisecond for up to 30 seconds.
bool waitUntilServing(const Target& target) {
    Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < limit) {
        if (oneRequest(target)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::fprintf(stderr, "no 200 from %s\n", target.url.c_str());
    return false;
}

// User and system time of this process so far, all its threads.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double percentile(const std::vector<double>& sorted, double fraction) {
    if (sorted.empty()) return 0;
    size_t index = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[index];
}

// Loads `targets` at once, client c on target c modulo their number, and
// prints the figures; false when a request failed.
bool measure(const std::vector<const Target*>& targets, const Options& options) {
    std::atomic<long> tickets{0};
    std::atomic<long> failures{0};
    std::vector<std::vector<double>> latencies(static_cast<size_t>(options.clients));
    const double cpuAtStart = processCpuSeconds();
    Clock::time_point start = Clock::now();
    Clock::time_point deadline = start + std::chrono::seconds(options.seconds);
    std::vector<std::thread> clients;
    for (int c = 0; c < options.clients; ++c) {
        clients.emplace_back([&, c] {
            const Target& target = *targets[static_cast<size_t>(c) % targets.size()];
            while (tickets.fetch_add(1) < options.requests && Clock::now() < deadline) {
                Clock::time_point sent = Clock::now();
                if (!oneRequest(target)) {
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
    const double cpu = processCpuSeconds() - cpuAtStart;

    std::vector<double> all;
    for (const auto& perClient : latencies) all.insert(all.end(), perClient.begin(), perClient.end());
    std::sort(all.begin(), all.end());
    for (const Target* target : targets) std::printf("target: %s %s\n", options.method.c_str(), target->url.c_str());
    std::printf("requests ok: %zu  failed: %ld  clients: %d  elapsed: %.2f s\n", all.size(), failures.load(),
                options.clients, elapsed);
    std::printf("throughput: %.0f requests/s\n", static_cast<double>(all.size()) / elapsed);
    std::printf("cpu per request: %.1f us (this whole process, clients included)\n",
                all.empty() ? 0 : cpu * 1e6 / static_cast<double>(all.size()));
    std::printf("latency ms: p50 %.3f  p90 %.3f  p99 %.3f  max %.3f\n", percentile(all, 0.50), percentile(all, 0.90),
                percentile(all, 0.99), all.empty() ? 0 : all.back());
    return failures.load() == 0;
}

bool measureAll(const std::vector<std::string>& urls, const Options& options) {
    std::vector<Target> targets(urls.size());
    for (size_t i = 0; i < urls.size(); ++i)
        if (!parseUrl(urls[i], options, targets[i])) return false;
    for (const Target& target : targets)
        if (!waitUntilServing(target)) return false;
    if (options.spread) {
        std::vector<const Target*> all;
        for (const Target& target : targets) all.push_back(&target);
        return measure(all, options);
    }
    bool ok = true;
    for (const Target& target : targets) ok = measure({&target}, options) && ok;
    return ok;
}

// The default target: a server of its own with one small JSON page.
bool runOwnServer(const Options& options) {
    vantrel::nmos::libevent_init();
    event_base* appBase = event_base_new();
    std::thread appLoop([appBase] { event_base_loop(appBase, EVLOOP_NO_EXIT_ON_EMPTY); });
    HttpServerConfig config;
    config.bindAddress = "127.0.0.1";
    config.eventBase = appBase;
    HttpServer* server = http_server_create(config);
    bool ok = server != nullptr;
    if (ok) {
        http_server_add_route(server, HttpMethod::GET, "/bench", [](HttpReqMessage*, HttpResMessage* response) {
            response->appendToBuf(header, 0);
            response->appendToBuf("{\"id\": \"bench\", \"label\": \"one small JSON page\"}", 0);
        });
        ok = http_server_start(server) == 0;
    }
    if (ok) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(server->listenFd, reinterpret_cast<sockaddr*>(&address), &length);
        ok = measureAll({"http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/bench"}, options);
    }
    if (server) http_server_stop(server);
    event_base_loopexit(appBase, nullptr);
    appLoop.join();
    if (server) {
        http_server_wait(server);
        http_server_destroy(server);
    }
    event_base_free(appBase);
    return ok;
}

// `url` with every "{sender:NAME}" and "{receiver:NAME}" replaced by the id of
// the node's sender or receiver of that name; false for a name it lacks.
template <typename Kind>
bool replaceIds(std::string& url, const std::string& marker, const std::vector<Kind*>& resources) {
    for (size_t at = url.find(marker); at != std::string::npos; at = url.find(marker, at)) {
        const size_t end = url.find('}', at);
        if (end == std::string::npos) return false;
        const std::string name = url.substr(at + marker.size(), end - at - marker.size());
        auto found = std::find_if(resources.begin(), resources.end(), [&](Kind* r) { return r->name == name; });
        if (found == resources.end()) {
            std::fprintf(stderr, "the node has no %s%s}\n", marker.c_str(), name.c_str());
            return false;
        }
        url.replace(at, end + 1 - at, (*found)->id);
    }
    return true;
}

bool resolveNodeIds(vantrel::nmos::Node* node, std::vector<std::string>& urls) {
    for (std::string& url : urls)
        if (!replaceIds(url, "{sender:", node->senders()) || !replaceIds(url, "{receiver:", node->receivers()))
            return false;
    return true;
}

// From the node's creation to the first 200 from `target`.
bool measureStartup(const Clock::time_point& created, const Target& target) {
    if (!waitUntilServing(target)) return false;
    std::printf("start-up: %.1f ms to the first 200 from %s\n",
                std::chrono::duration<double, std::milli>(Clock::now() - created).count(), target.url.c_str());
    return true;
}

// A whole node from `options.nodeConfig`, run on a thread of its own.
bool runNode(const Options& options) {
    const Clock::time_point created = Clock::now();
    BenchApplication application;
    std::vector<std::string> urls = options.urls;
    Target first;
    bool targets = false;
    BenchNode bench(application, options.nodeConfig, "", [&](vantrel::nmos::Node* node) {
        if (urls.empty())
            urls.push_back(std::string(node->secure ? "https://" : "http://") + node->primaryIp() + ":" +
                           std::to_string(node->port) + "/x-nmos/node/v1.3/self");
        targets = resolveNodeIds(node, urls) && parseUrl(urls[0], options, first);
    });
    bool ok = bench.running() && targets;
    if (!bench.running()) std::fprintf(stderr, "the node from %s did not start\n", options.nodeConfig.c_str());
    if (ok) ok = options.startup ? measureStartup(created, first) : measureAll(urls, options);
    return bench.stop() && ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [--requests N] [--clients C] [--seconds S] [--node CONFIG.json [--startup]]\n"
                     "          [--url URL]...\n"
                     "          [--method METHOD] [--body JSON] [--spread]\n",
                     argv[0]);
        return 2;
    }
    // Only errors in the log while measuring (refused or failed connections).
    vantrel::logger::set_log_level(vantrel::logger::error);
    bool ok;
    if (!options.nodeConfig.empty())
        ok = runNode(options);
    else if (!options.urls.empty())
        ok = measureAll(options.urls, options);
    else
        ok = runOwnServer(options);
    return ok ? 0 : 1;
}
