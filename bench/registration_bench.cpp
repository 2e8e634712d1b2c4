// Registration of a node with many resources: from nmos_node_start to the
// registry's last 201, and how many requests the node made until then.
//
//   registration_bench --registry-log PATH [--registry HOST:PORT] [--sources N] [--runs N]
//
// The node has one device and N sources (default 50), each with one video
// flow, so 2N resources besides the node and the device. It registers with the
// registry named as its static "reg" entry (default 127.0.0.1:8235), whose
// request log (tests/IS04/test_registry.py --log) it reads. Each run is a fresh
// node and a registry that has forgotten everything. Run it only inside a
// private network namespace (bench/registration_bench.sh does).
#include <cjson/cJSON.h>
#include <getopt.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "IS04/is04.h"
#include "bench_application.h"
#include "node/node.h"
#include "vantrel/logger/logger.h"

namespace {

// registryLog has no usable default: left empty, it makes parseOptions fail. The registry string
// has to keep its HOST:PORT form, because nodeConfig cuts it at the last colon and main puts it
// whole into a URL.
struct Options {
    std::string registryLog;
    std::string registry = "127.0.0.1:8235";
    int sources = 50;
    int runs = 5;
};

// Wall-clock seconds since the epoch, not a steady clock, because main subtracts this value from
// times that the registry wrote into its log. Both sides must count from the same origin.
double now() {
    timeval time{};
    gettimeofday(&time, nullptr);
    return time.tv_sec + time.tv_usec / 1e6;
}

std::string nodeConfig(const Options& options) {
    const size_t colon = options.registry.rfind(':');
    std::string resources = R"("device0": {"type": "device", "label": "bench device", "tags": {},
        "controls": [{"type": "connection_manager"}]})";
    std::string names = R"("device0")";
    // Each piece starts with its own comma, which works because device0 already stands first in
    // both strings. For i = 0 this adds source0 under device0 and flow0 under source0.
    for (int i = 0; i < options.sources; ++i) {
        const std::string n = std::to_string(i);
        resources += R"(, "source)" + n + R"(": {"type": "source", "parent": "device0", "label": "source )" + n +
                     R"(", "format": "urn:x-nmos:format:video"}, "flow)" + n +
                     R"(": {"type": "flow", "parent": "source)" + n + R"(", "label": "flow )" + n +
                     R"(", "media_type": "video/raw", "frame_width": 1920, "frame_height": 1080,
                        "frame_rate": "59.94", "interlace_mode": "progressive", "colorspace": "YCR422",
                        "colorimetry": "BT709", "transfer_characteristics": "SDR", "bit_depth": 10,
                        "ipmx": false})";
        names += R"(, "source)" + n + R"(", "flow)" + n + "\"";
    }
    // Both kinds of DNS-SD are off, which leaves the static "reg" entry as the registry configured
    // here.
    return R"({"node": {"node_type": "bench", "node_type_resources": {"bench": [)" + names + R"(]}, "resources": {)" +
           resources +
           R"(}, "label": "registration bench", "tags": {}, "node_port": 8080, "host_name": "bench"},
        "hw-interface": {"control_interfaces": ["lo"]},
        "dns-sd": {"enable_unicast": false, "enable_multicast": false,
                   "reg": {"ip": ")" +
           options.registry.substr(0, colon) + R"(", "port": )" + options.registry.substr(colon + 1) +
           R"(, "version": "v1.3"}}})";
}

// Figures of one run so far. A firstPost of 0 means that no entry of type "node" has been read
// yet. With answers 201, 200, 201, 200 in the log, created is 2 and requests is 3.
struct LogReading {
    size_t requests = 0;     // up to and including the last 201
    size_t created = 0;      // 201 answers
    double firstPost = 0;    // arrival of the node's POST
    double lastCreated = 0;  // when the last 201 was answered
};

// The registry's log from line `from` on.
LogReading readLog(const std::string& path, size_t from) {
    LogReading reading;
    std::ifstream in(path);
    size_t line = 0;
    size_t seen = 0;
    for (std::string text; std::getline(in, text); ++line) {
        // The loop header still advances the line number here, so `from` counts raw lines just as
        // lineCount does.
        if (line < from) continue;
        cJSON* entry = cJSON_Parse(text.c_str());
        // The log is polled while the registry may still be writing to it, so a line cut short
        // fails to parse and is passed over. The next poll reads it again from the file.
        if (!entry) continue;
        ++seen;
        const double time = cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(entry, "time"));
        const double answered = cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(entry, "answered"));
        const cJSON* status = cJSON_GetObjectItemCaseSensitive(entry, "status");
        const char* type = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(entry, "type"));
        // Only the first such entry sets the time; later ones leave it alone.
        if (type && std::string(type) == "node" && reading.firstPost == 0) reading.firstPost = time;
        if (cJSON_IsNumber(status) && status->valueint == 201) {
            ++reading.created;
            reading.lastCreated = answered;
            // Copied at each 201 rather than once at the end, so requests logged after the last
            // 201 do not count.
            reading.requests = seen;
        }
        // Frees the strings and items that type and status point into, so it has to follow their
        // last use.
        cJSON_Delete(entry);
    }
    return reading;
}

// Gives main the starting line for readLog. A file that cannot be opened counts as 0 lines.
size_t lineCount(const std::string& path) {
    std::ifstream in(path);
    size_t lines = 0;
    for (std::string text; std::getline(in, text);) ++lines;
    return lines;
}

// The letters only link the table to the switch; the empty short-option string means that just the
// long forms are accepted.
bool parseOptions(int argc, char** argv, Options& options) {
    static const option longOptions[] = {{"registry-log", required_argument, nullptr, 'l'},
                                         {"registry", required_argument, nullptr, 'r'},
                                         {"sources", required_argument, nullptr, 's'},
                                         {"runs", required_argument, nullptr, 'n'},
                                         {nullptr, 0, nullptr, 0}};
    for (int choice; (choice = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        switch (choice) {
            case 'l':
                options.registryLog = optarg;
                break;
            case 'r':
                options.registry = optarg;
                break;
            case 's':
                options.sources = std::atoi(optarg);
                break;
            case 'n':
                options.runs = std::atoi(optarg);
                break;
            default:
                return false;
        }
    }
    // atoi turns text without a leading number into 0, which the checks for positive counts
    // reject.
    return !options.registryLog.empty() && options.sources > 0 && options.runs > 0 &&
           options.registry.find(':') != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: registration_bench --registry-log PATH [--registry HOST:PORT] [--sources N] [--runs N]\n");
        return 2;
    }
    vantrel::logger::set_log_level(vantrel::logger::error);
    const std::string config = nodeConfig(options);
    // The node, the device, and a source and a flow for each N: 50 sources make 102 documents. The
    // polling loop below waits for that many 201 answers.
    const size_t documents = 2 + 2 * static_cast<size_t>(options.sources);
    std::printf("%zu resources (%d sources, %d flows) besides the node and its device: %zu documents\n", documents - 2,
                options.sources, options.sources, documents);
    std::printf("run  start-to-last-201 ms  registration ms  requests\n");
    for (int run = 1; run <= options.runs; ++run) {
        const std::string forget = "curl -s -S -X POST http://" + options.registry + "/_control/forget > /dev/null";
        if (std::system(forget.c_str()) != 0) return 1;
        // Taken after the registry was told to forget and before the node starts, so the entries
        // of earlier runs stay out of this run's figures.
        const size_t from = lineCount(options.registryLog);
        BenchApplication application;
        vantrel::nmos::Node* node = vantrel::nmos::nmos_node_create(&application);
        vantrel::nmos::nmos_node_apply_config(node, config.c_str());
        vantrel::nmos::nmos_node_set_uuid_file(node, "/var/opt/vantrel/bench_uuids.json");
        if (!vantrel::nmos::nmos_node_finish_config(node)) {
            std::fprintf(stderr, "the node cannot be set up\n");
            return 1;
        }
        // Read before the thread is created, so the first figure includes the whole start of the
        // node.
        const double started = now();
        // Started on its own thread so that this one can follow the log in the meantime.
        std::thread nodeThread([node] { vantrel::nmos::nmos_node_start(node); });
        LogReading reading;
        bool complete;
        // Every pass reads the run's entries afresh and replaces the whole reading, so nothing is
        // counted twice. Completeness is tested before the 60 s limit, so a last reading that has
        // everything still counts.
        while (!(complete = (reading = readLog(options.registryLog, from)).created >= documents) &&
               now() - started < 60)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The times come from the log entries, so the 5 ms between polls does not blur them. With
        // a start at 100.0, the first node entry at 100.2 and the last 201 at 100.95, the row
        // shows 950.0 and 750.0 ms.
        if (complete)
            std::printf("%3d  %20.1f  %15.1f  %8zu\n", run, (reading.lastCreated - started) * 1000,
                        (reading.lastCreated - reading.firstPost) * 1000, reading.requests);
        else
            std::fprintf(stderr, "run %d: %zu of %zu documents registered after 60 s\n", run, reading.created,
                         documents);
        // The stop comes before the join, and the node is destroyed only once its thread has ended
        // and the wait has returned. An incomplete run goes through the same steps before the
        // program gives up.
        vantrel::nmos::nmos_node_stop(node);
        nodeThread.join();
        vantrel::nmos::nmos_node_wait(node);
        vantrel::nmos::nmos_node_destroy(node);
        if (!complete) return 1;
    }
    return 0;
}
