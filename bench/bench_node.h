// What the benches that measure a whole node's memory share: the node
// configured from a file and a text, run on a thread of its own until the
// object goes, and the process's resident memory.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "bench_application.h"
#include "node/node.h"

// A kB figure of this process's /proc/self/status, such as "VmRSS" or
// "VmHWM" (the peak); -1 when it cannot be read.
inline long statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = field + ":";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

// VmRSS of this process in kB; -1 when it cannot be read.
inline long residentKilobytes() { return statusKilobytes("VmRSS"); }

class BenchNode {
public:
    // Applies `configFile`, then `configText` (unless empty), finishes the configuration,
    // calls `beforeStart` (when given) and starts the node, waiting (at most
    // 10 s) until its loop runs.
    BenchNode(BenchApplication& application, const std::string& configFile, const std::string& configText,
              const std::function<void(vantrel::nmos::Node*)>& beforeStart = nullptr)
        : node(vantrel::nmos::nmos_node_create(&application)) {
        const bool configured =
            vantrel::nmos::nmos_node_apply_config_from_file(node, configFile.c_str()) &&
            (configText.empty() || vantrel::nmos::nmos_node_apply_config(node, configText.c_str())) &&
            vantrel::nmos::nmos_node_set_uuid_file(node, "/var/opt/vantrel/bench_uuid_table.json") &&
            vantrel::nmos::nmos_node_finish_config(node);
        if (!configured) return;
        if (beforeStart) beforeStart(node);
        thread = std::thread([this] { started = vantrel::nmos::nmos_node_start(node); });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!node->isRunning() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    BenchNode(const BenchNode&) = delete;
    BenchNode& operator=(const BenchNode&) = delete;
    ~BenchNode() { stop(); }

    bool running() const { return node->isRunning(); }
    // Stops, waits for and destroys the node (once); whether it ran and its start succeeded.
    bool stop() {
        if (!node) return false;
        const bool ran = node->isRunning();
        vantrel::nmos::nmos_node_stop(node);
        if (thread.joinable()) thread.join();
        vantrel::nmos::nmos_node_wait(node);
        vantrel::nmos::nmos_node_destroy(node);
        node = nullptr;
        return ran && started;
    }

    vantrel::nmos::Node* node;  // owned; null once stopped

private:
    std::thread thread;
    bool started = false;
};
