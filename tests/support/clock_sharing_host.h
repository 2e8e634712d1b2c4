// A host whose clock is served by another thread: each read of the clock on
// the thread that made the host first hands `task` to a thread of its own and
// waits for it. A task that waits in vain for what the reader holds (a lock
// held across the read) is counted; the wait is bounded, so it shows as a
// count, not a hang. Reads from other threads are plain.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "simulated_system.h"

namespace vantrel_test {

class ClockSharingHost : public vantrel_host::SimulatedSystem {
public:
    explicit ClockSharingHost(std::function<void()> task) : task(std::move(task)) {}
    ~ClockSharingHost() override { joinTaskThreads(); }

    bool getTaiTime(timespec& now) override {
        if (std::this_thread::get_id() == reader) {
            ++reads;
            std::packaged_task<void()> run(task);
            std::future<void> done = run.get_future();
            taskThreads.emplace_back(std::move(run));
            if (done.wait_for(std::chrono::seconds(2)) != std::future_status::ready) ++blockedReads;
        }
        return SimulatedSystem::getTaiTime(now);
    }

    // Every task has ended (a blocked one once the reader let go).
    void joinTaskThreads() {
        for (std::thread& thread : taskThreads) thread.join();
        taskThreads.clear();
    }

    const std::function<void()> task;
    const std::thread::id reader = std::this_thread::get_id();
    std::vector<std::thread> taskThreads;
    int reads = 0;
    int blockedReads = 0;
};

}  // namespace vantrel_test
