// The node's POSTs of full registrations, against which a heartbeat's 404 is
// judged.
#include "IS04/is04_internal.h"

namespace vantrel {

void NodePosts::going(const RdsThread::RdsInfo& registry) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRegistry = registry;
    mGoing = true;
}

void NodePosts::ended(bool taken) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mGoing) return;
    mGoing = false;
    if (taken) ++mTaken;
}

unsigned NodePosts::mark() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTaken;
}

bool NodePosts::notFoundIsOutdated(const RdsThread::RdsInfo& registry, unsigned mark) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRegistry.sameRegistry(registry) && (mGoing || mTaken != mark);
}

}  // namespace vantrel
