#include "util/thread_check.h"

#include <cstdio>
#include <cstdlib>

#include "util/thread_id.h"

namespace vantrel {

ThreadOwner& nodeThread() {
    static ThreadOwner owner;
    return owner;
}

void threadCheckFailed(const char* expected, const char* file, int line, const char* function) {
    std::fprintf(stderr, "%s:%d: %s runs on thread %d, not on %s\n", file, line, function, nmos::currentThreadId(),
                 expected);
    std::abort();
}

}  // namespace vantrel
