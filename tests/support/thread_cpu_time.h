// CPU time of the calling thread: what a cost test compares, since a busy
// machine's preemption does not count in it.
#pragma once

#include <time.h>

namespace vantrel_test {

inline double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace vantrel_test
