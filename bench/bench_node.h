// What the benches that measure a whole node's memory share: the node
// configured from a file and a text, run on a thread of its own until the
// object goes, and the process's resident memory.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench_application.h"
#include "node/node.h"

// VmRSS of this process in kB; -1 when it cannot be read.
inline long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

class BenchNode {
public:
    // Applies `configFile`, then `configText`, finishes the configuration and
    // starts the node, waiting (at most 10 s) until its loop runs.
    BenchNode(BenchApplication& application, const std::string& configFile, const std::string& configText)
        : node(vantrel::nmos::nmos_node_create(&application)) {
        const bool configured =
            vantrel::nmos::nmos_node_apply_config_from_file(node, configFile.c_str()) &&
            vantrel::nmos::nmos_node_apply_config(node, configText.c_str()) &&
            vantrel::nmos::nmos_node_set_uuid_file(node, "/var/opt/vantrel/bench_uuid_table.json") &&
            vantrel::nmos::nmos_node_finish_config(node);
        if (!configured) return;
        thread = std::thread([this] { started = vantrel::nmos::nmos_node_start(node); });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!node->isRunning() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
