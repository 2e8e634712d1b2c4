/*
 * Gets the thread id by a raw gettid system call.
 */
#include "util/thread_id.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace vantrel {
namespace nmos {

int currentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

}  // namespace nmos
}  // namespace vantrel
