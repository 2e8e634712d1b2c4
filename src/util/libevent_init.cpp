// Process-wide libevent set-up, made once by nmos_node_create before any event
// base exists: locking for bases shared between threads, and libevent's own
// messages routed to the logger.
#include "util/libevent_init.h"

#include <event2/event.h>
#include <event2/thread.h>

#include <cstdlib>

#include "util/log.h"

namespace vantrel {
namespace nmos {

namespace {

void onLibeventLog(int severity, const char* message) noexcept { VTL_TRACE("%d %s\n", severity, message); }

}  // namespace

void libevent_init() {
    // Without locking, every hand-over of work between loops would race: no
    // node can run safely, so this is the one failure that ends the process.
    if (evthread_use_pthreads() != 0) {
        VTL_ERROR("Unable to enable libevent thread locking\n");
        std::abort();
    }
    event_set_log_callback(onLibeventLog);
}

}  // namespace nmos
}  // namespace vantrel
