// The worst IS-05 writes that the 1 MiB body cap lets through, sent to a whole
// node (the example configuration) over loopback: single staged PATCHes and
// bulk POSTs one at a time, then bursts of many at once. For each it prints
// how long the node thread was held (the longest gap between the firings of a
// 1 ms probe timer on the node's loop, less its period: the longest stretch
// the loop ran one callback, since the probe runs ahead of every other event
// that is due), the answers, and for the bursts the process's resident memory
// at rest and at its peak, what malloc keeps, the most the HTTP server held of
// requests at once, the answer times, and the slowest GET of a page served
// meanwhile (which waits behind the requests handed to the node before it).
//
//   bench/in_private_namespaces.sh build-rel/bench/staged_patch_bench
//       [--config config/example/node.json] [--repeat N] [--burst N] [--only NAME]
//
// Needs the configuration directory at /var/opt/vantrel/config/json/ (which
// in_private_namespaces.sh lays out) and the node's port free on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include <event2/event.h>

#include "bench_node.h"
#include "http_server/http_server_internal.h"
#include "node/node.h"
#include "receiver/receiver.h"
#include "sender/sender.h"
#include "sender_receiver_base/sender_receiver_base.h"
#include "vantrel/logger/logger.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantrel::nmos::kMaxStagedPatchValues;

constexpr size_t kBodyCap = 1024 * 1024;  // the server's cap on a request body
constexpr size_t kRoom = 256;             // below the cap, for the last element and closing brackets

struct Options {
    std::string config = "config/example/node.json";
    int repeat = 5;
    int burst = 128;
    std::string only;  // run only the case of this name
};

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--config")
            options.config = value;
        else if (name == "--only")
            options.only = value;
        else if (name == "--repeat")
            options.repeat = std::max(1, std::atoi(value));
        else if (name == "--burst")
            options.burst = std::max(1, std::atoi(value));
        else
            return false;
    }
    return argc % 2 == 1;
}

// The probe: a 1 ms timer on the node's loop, of a higher priority than the
// requests handed to it. The loop runs one callback at a time and then looks
// at its timers, so the longest gap between two firings, less the period, is
// the longest callback.
struct Probe {
    event* timer = nullptr;
    std::atomic<int64_t> lastFiring{0};
    std::atomic<int64_t> longestGap{0};  // nanoseconds

    static int64_t now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    }
    static void fire(evutil_socket_t, short, void* argument) noexcept {
        auto* probe = static_cast<Probe*>(argument);
        const int64_t at = now();
        const int64_t gap = at - probe->lastFiring.exchange(at);
        if (gap > probe->longestGap) probe->longestGap = gap;
    }
    void start(event_base* base) {
        lastFiring = now();
        timer = event_new(base, -1, EV_PERSIST, &Probe::fire, this);
        event_priority_set(timer, 0);
        const timeval period{0, 1000};
        event_add(timer, &period);
    }
    void reset() {
        lastFiring = now();
        longestGap = 0;
    }
    double longestGapMs() const { return static_cast<double>(longestGap.load()) / 1e6; }
};

// One request on a new connection: the status code of the answer (0 when
// none came) and the size of the answer.
struct Answer {
    int status = 0;
    size_t bytes = 0;
    double ms = 0;
};

Answer exchange(const sockaddr_in& address, const std::string& request) {
    Answer answer;
    const Clock::time_point begin = Clock::now();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return answer;
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    for (size_t sent = 0; ok && sent < request.size();) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        ok = n > 0;
        if (ok) sent += static_cast<size_t>(n);
    }
    std::string head;
    char chunk[16384];
    ssize_t n;
    while (ok && (n = recv(fd, chunk, sizeof chunk, 0)) > 0) {
        if (head.size() < 16) head.append(chunk, static_cast<size_t>(std::min<ssize_t>(n, 16)));
        answer.bytes += static_cast<size_t>(n);
    }
    close(fd);
    if (head.compare(0, 9, "HTTP/1.1 ") == 0) answer.status = std::atoi(head.c_str() + 9);
    answer.ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    return answer;
}

std::string httpRequest(const std::string& method, const std::string& path, const std::string& body) {
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!body.empty())
        request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return request + "\r\n" + body;
}

// Resets the peak resident size (VmHWM) to the present one.
void resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// What malloc holds, in kB: in use, and free but kept (not given back to the system).
std::string mallocFigures() {
    const struct mallinfo2 info = mallinfo2();
    return "malloc in use " + std::to_string((info.uordblks + info.hblkhd) / 1024) + " kB, free kept " +
           std::to_string(info.fordblks / 1024) + " kB";
}

// ---- bodies, each just under the cap ----

// `count` members "ext_<tag><i>": true, comma-separated, filling up to `bytes`.
std::string extMembers(const std::string& tag, size_t bytes) {
    std::string members;
    for (int i = 0; members.size() + 32 < bytes; ++i)
        members += std::string(members.empty() ? "" : ",") + "\"ext_" + tag + std::to_string(i) + "\":true";
    return members;
}

std::string legOfNewNames(const std::string& tag, size_t bytes) {
    return "{\"transport_params\": [{" + extMembers(tag, bytes - 32) + "}]}";
}

// A leg of `count` names "ext_<tag><i>": true.
std::string legOfNames(const std::string& tag, size_t count) {
    std::string members;
    for (size_t i = 0; i < count; ++i)
        members += std::string(i ? "," : "") + "\"ext_" + tag + std::to_string(i) + "\":true";
    return "{\"transport_params\": [{" + members + "}]}";
}

std::string manyLegs(size_t bytes) {
    std::string legs = "{\"transport_params\": [{}";
    while (legs.size() + 8 < bytes) legs += ",{}";
    return legs + "]}";
}

std::string longExtValue(size_t bytes) {
    return "{\"transport_params\": [{\"ext_long\": \"" + std::string(bytes - 64, 'a') + "\"}]}";
}

std::string unknownNames(size_t bytes) {
    std::string members;
    for (int i = 0; members.size() + 32 < bytes - 32; ++i)
        members += std::string(members.empty() ? "" : ",") + "\"x_" + std::to_string(i) + "\":true";
    return "{\"transport_params\": [{" + members + "}]}";
}

std::string longRequestedTime(size_t bytes) {
    return "{\"activation\": {\"mode\": \"activate_scheduled_relative\", \"requested_time\": \"" +
           std::string(bytes - 96, '9') + ":0\"}}";
}

std::string sdpOfManySections(size_t bytes) {
    const std::string header = "v=0\\r\\no=- 1 1 IN IP4 192.0.2.10\\r\\ns=bench\\r\\nt=0 0\\r\\n";
    const std::string section =
        "m=audio 5004 RTP/AVP 97\\r\\nc=IN IP4 239.100.1.1/64\\r\\n"
        "a=source-filter: incl IN IP4 239.100.1.1 192.0.2.10\\r\\na=rtpmap:97 L24/48000/2\\r\\n";
    std::string sdp = header;
    while (sdp.size() + section.size() + 128 < bytes) sdp += section;
    return "{\"transport_file\": {\"type\": \"application/sdp\", \"data\": \"" + sdp + "\"}}";
}

// A bulk of `elements` elements for `ids` in turn, each with params of new
// names filling an equal share of the cap.
std::string bulkOfLargeElements(const std::vector<std::string>& ids, size_t elements, const std::string& tag) {
    std::string body = "[";
    const size_t share = (kBodyCap - kRoom) / elements - 64;
    for (size_t e = 0; e < elements; ++e) {
        if (e) body += ",";
        body += "{\"id\": \"" + ids[e % ids.size()] +
                "\", \"params\": " + legOfNewNames(tag + std::to_string(e) + "_", share) + "}";
    }
    return body + "]";
}

// Refused by the JSON parser at its first byte: the cost of the body alone.
std::string notJson(size_t bytes) { return std::string(bytes, 'x'); }

std::string bulkOfEmptyIds(size_t bytes) {
    std::string body = "[{\"id\":\"\"}";
    while (body.size() + 12 < bytes) body += ",{\"id\":\"\"}";
    return body + "]";
}

struct Case {
    std::string name;
    std::string method;
    std::string path;
    // The body of run `run`: names differ between runs where the case is of new names.
    std::function<std::string(int run)> body;
    bool burst;  // also sent by many clients at once
};

struct Figures {
    std::vector<double> holdMs;
    std::map<int, int> statuses;
    size_t bodyBytes = 0;
    size_t answerBytes = 0;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void printRow(const std::string& name, const Figures& figures) {
    std::string statuses;
    for (const auto& [status, count] : figures.statuses)
        statuses += (statuses.empty() ? "" : " ") + std::to_string(status) + "x" + std::to_string(count);
    std::printf("%-26s body %7zu B  answer %8zu B  node thread held: median %8.2f ms  max %8.2f ms  [%s]\n",
                name.c_str(), figures.bodyBytes, figures.answerBytes, median(figures.holdMs),
                figures.holdMs.empty() ? 0.0 : *std::max_element(figures.holdMs.begin(), figures.holdMs.end()),
                statuses.c_str());
    std::fflush(stdout);
}

// The probe needs a few quiet periods to show the loop idle between requests.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
// Resident memory is read at rest: after the server has given back what it
// gives back once large bodies have been quiet for a while.
void rest() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

Figures runOneByOne(const Case& c, const sockaddr_in& address, Probe& probe, int repeat) {
    Figures figures;
    for (int run = 0; run < repeat; ++run) {
        const std::string body = c.body(run);
        figures.bodyBytes = body.size();
        const std::string request = httpRequest(c.method, c.path, body);
        settle();
        probe.reset();
        const Answer answer = exchange(address, request);
        settle();
        figures.holdMs.push_back(probe.longestGapMs() - 1.0);
        ++figures.statuses[answer.status];
        figures.answerBytes = answer.bytes;
    }
    return figures;
}

// `count` clients send the case's body of one run at once, while one more
// client GETs a page again and again.
void runBurst(const Case& c, const sockaddr_in& address, Probe& probe, int count, const std::string& pagePath,
              RequestBudget& budget) {
    const std::string request = httpRequest(c.method, c.path, c.body(1000));
    const std::string page = httpRequest("GET", pagePath, "");
    exchange(address, page);
    rest();
    const long idle = residentKilobytes();
    const std::string idleMalloc = mallocFigures();
    resetPeakResident();
    budget.resetPeak();
    probe.reset();
    std::atomic<bool> go{false};
    std::atomic<int> running{count};
    std::vector<Answer> answers(static_cast<size_t>(count));
    std::vector<std::thread> clients;
    for (int i = 0; i < count; ++i)
        clients.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            answers[static_cast<size_t>(i)] = exchange(address, request);
            --running;
        });
    double slowestPageMs = 0;
    int pages = 0;
    const Clock::time_point begin = Clock::now();
    go = true;
    while (running > 0) {
        const Answer answer = exchange(address, page);
        slowestPageMs = std::max(slowestPageMs, answer.ms);
        ++pages;
    }
    for (std::thread& client : clients) client.join();
    std::vector<double> times;
    for (const Answer& answer : answers) times.push_back(answer.ms);
    std::sort(times.begin(), times.end());
    const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    const long peak = statusKilobytes("VmHWM");
    rest();
    const long after = residentKilobytes();
    std::map<int, int> statuses;
    for (const Answer& answer : answers) ++statuses[answer.status];
    std::string statusText;
    for (const auto& [status, n] : statuses)
        statusText += (statusText.empty() ? "" : " ") + std::to_string(status) + "x" + std::to_string(n);
    std::printf("%d x %-20s all answered in %8.0f ms  node thread held at most %8.2f ms  [%s]\n", count, c.name.c_str(),
                elapsedMs, probe.longestGapMs() - 1.0, statusText.c_str());
    std::printf("%*s RSS idle %ld kB, peak %ld kB (+%.1f MB), after %ld kB; slowest of %d GETs meanwhile %.1f ms\n", 4,
                "", idle, peak, static_cast<double>(peak - idle) / 1024.0, after, pages, slowestPageMs);
    std::printf("%*s answer times: median %.0f ms, slowest %.0f ms; server held at most %zu kB of requests\n", 4, "",
                times[times.size() / 2], times.back(), budget.peakHeldBytes() / 1024);
    std::printf("%*s idle: %s; after: %s\n", 4, "", idleMalloc.c_str(), mallocFigures().c_str());
    std::fflush(stdout);
}

template <typename Kind>
std::vector<std::string> idsOf(const std::vector<Kind*>& resources) {
    std::vector<std::string> ids;
    for (const Kind* resource : resources) ids.push_back(resource->id);
    return ids;
}

bool runCases(vantrel::nmos::Node* node, const Options& options) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(node->port));
    inet_pton(AF_INET, node->primaryIp().c_str(), &address.sin_addr);
    const std::vector<std::string> receivers = idsOf(node->receivers());
    const std::vector<std::string> senders = idsOf(node->senders());
    if (receivers.empty() || senders.empty()) {
        std::fprintf(stderr, "the configuration needs a sender and a receiver\n");
        return false;
    }
    const std::string single = "/x-nmos/connection/v1.1/single/receivers/" + receivers[0] + "/staged";
    const std::string senderSingle = "/x-nmos/connection/v1.1/single/senders/" + senders[0] + "/staged";
    // An audio receiver takes the audio sections of sdpOfManySections.
    std::string audioSingle;
    for (const vantrel::nmos::Receiver* receiver : node->receivers())
        if (audioSingle.empty() && receiver->mediaType == vantrel::nmos::Resource::MediaType::Audio)
            audioSingle = "/x-nmos/connection/v1.1/single/receivers/" + receiver->id + "/staged";
    if (audioSingle.empty()) {
        std::fprintf(stderr, "the configuration needs an audio receiver\n");
        return false;
    }
    const std::string bulk = "/x-nmos/connection/v1.1/bulk/receivers";
    const size_t bulkElements = 4 * receivers.size();  // as many as the node takes
    const size_t full = kBodyCap - kRoom;
    const std::vector<Case> cases = {
        {"single_not_json", "PATCH", single, [full](int) { return notJson(full); }, true},
        {"single_leg_of_new_names", "PATCH", single,
         [full](int run) { return legOfNewNames("r" + std::to_string(run) + "_", full); }, true},
        {"single_many_legs", "PATCH", single, [full](int) { return manyLegs(full); }, false},
        {"single_long_ext_value", "PATCH", single, [full](int) { return longExtValue(full); }, false},
        {"single_unknown_names", "PATCH", single, [full](int) { return unknownNames(full); }, false},
        {"single_long_requested_time", "PATCH", senderSingle, [full](int) { return longRequestedTime(full); }, false},
        {"single_transport_file", "PATCH", single, [full](int) { return sdpOfManySections(full); }, false},
        // The largest that get past the bounds on the body's text: a PATCH of
        // as many values as one may have (merged, then refused for the size
        // of the staged document), and a transport file that is parsed and staged.
        {"single_leg_at_value_bound", "PATCH", single,
         [](int run) { return legOfNames("v" + std::to_string(run) + "_", kMaxStagedPatchValues - 3); }, true},
        {"single_transport_file_56k", "PATCH", audioSingle, [](int) { return sdpOfManySections(56 * 1024); }, true},
        {"bulk_of_empty_ids", "POST", bulk, [full](int) { return bulkOfEmptyIds(full); }, true},
        {"bulk_of_large_elements", "POST", bulk,
         [&receivers, bulkElements](int run) {
             return bulkOfLargeElements(receivers, bulkElements, "b" + std::to_string(run) + "_");
         },
         true},
    };
    std::printf("node: %zu senders, %zu receivers; bodies up to %zu B; %d runs each\n", senders.size(),
                receivers.size(), kBodyCap, options.repeat);
    std::printf("RSS at start %ld kB (%s)\n", residentKilobytes(), mallocFigures().c_str());
    Probe probe;
    probe.start(node->eventBase);
    for (const Case& c : cases)
        if (options.only.empty() || options.only == c.name)
            printRow(c.name, runOneByOne(c, address, probe, options.repeat));
    const std::string page = "/x-nmos/node/v1.3/self";
    for (const Case& c : cases)
        if ((options.only.empty() && c.burst) || options.only == c.name)
            runBurst(c, address, probe, options.burst, page, node->httpServer()->budget);
    event_free(probe.timer);  // the loop still runs: libevent's locking makes this safe
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--config CONFIG.json] [--repeat N] [--burst N] [--only NAME]\n", argv[0]);
        return 2;
    }
    // Refusals log at the error level, as in service; other levels stay off.
    vantrel::logger::set_log_level(vantrel::logger::error);
    BenchApplication application;
    // Two priorities before the node's loop runs: the events of requests get
    // the lower one, the probe the higher.
    BenchNode bench(application, options.config, "{}",
                    [](vantrel::nmos::Node* node) { event_base_priority_init(node->eventBase, 2); });
    if (!bench.running()) {
        std::fprintf(stderr, "the node did not start from %s\n", options.config.c_str());
        return 1;
    }
    // Schema files are kept compiled only once older than the grain of file times.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const bool ok = runCases(bench.node, options);
    return bench.stop() && ok ? 0 : 1;
}
