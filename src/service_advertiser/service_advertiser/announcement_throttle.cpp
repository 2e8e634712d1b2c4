// Spacing of the advertiser's TXT updates.
#include "service_advertiser/service_advertiser/announcement_throttle_internal.h"

#include <algorithm>

namespace vantrel {

// Both limits apply and the later wins: ten updates 1.25 s apart from 0 s end at 11.25 s, so
// spacing allows 12.5 s but the minute rule gives 60 s.
AnnouncementThrottle::Clock::time_point AnnouncementThrottle::earliest(Clock::time_point now) const {
    Clock::time_point due = now;
    if (!recent.empty()) due = std::max(due, recent.back() + kSpacing);
    if (recent.size() >= kPerMinute) due = std::max(due, recent.front() + std::chrono::minutes(1));
    return due;
}

// Times must come in ascending order, since earliest() takes front as the oldest.
void AnnouncementThrottle::announced(Clock::time_point at) {
    recent.push_back(at);
    while (recent.size() > kPerMinute) recent.pop_front();
}

}  // namespace vantrel
