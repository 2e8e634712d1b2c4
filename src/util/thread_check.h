// Debug-build checks that code runs on the thread that owns it; the thread map
// in vantrel/nmos/node.h says which thread owns what. The checks are compiled
// out when NDEBUG is defined (Release builds).
#pragma once

#include <atomic>
#include <thread>

namespace vantrel {

// The thread that runs one loop, while it runs it.
class ThreadOwner {
public:
    void claim() { owner.store(std::this_thread::get_id()); }  // the calling thread owns it from now on
    void release() { owner.store(std::thread::id()); }
    // The calling thread owns it, or no thread does: before the loop runs and
    // after it has ended, set-up, tear-down and tests drive the code from one
    // thread of their own.
    bool heldHereOrFree() const {
        const std::thread::id held = owner.load();
        return held == std::thread::id() || held == std::this_thread::get_id();
    }

private:
    std::atomic<std::thread::id> owner{};
};

// The calling thread owns `owner` while this lives.
class ThreadOwnerScope {
public:
    explicit ThreadOwnerScope(ThreadOwner& owner) : owner(owner) { owner.claim(); }
    ~ThreadOwnerScope() { owner.release(); }
    ThreadOwnerScope(const ThreadOwnerScope&) = delete;
    ThreadOwnerScope& operator=(const ThreadOwnerScope&) = delete;

private:
    ThreadOwner& owner;
};

// The node thread: the caller of nmos_node_start, while that runs. One node
// exists per process.
ThreadOwner& nodeThread();

// Reports the broken rule on standard error and aborts.
[[noreturn]] void threadCheckFailed(const char* expected, const char* file, int line, const char* function);

}  // namespace vantrel

#ifdef NDEBUG
#define VTL_ASSERT_THREAD(onOwner, expected) ((void)0)
#else
// `onOwner` is true on the right thread; `expected` names that thread.
#define VTL_ASSERT_THREAD(onOwner, expected) \
    ((onOwner) ? (void)0 : ::vantrel::threadCheckFailed((expected), __FILE__, __LINE__, __func__))
#endif

#define VTL_ASSERT_NODE_THREAD() VTL_ASSERT_THREAD(::vantrel::nodeThread().heldHereOrFree(), "the node thread")
