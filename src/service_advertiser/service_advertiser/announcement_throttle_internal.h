// How often the advertiser may announce a changed TXT record (RFC 6762): no
// record is multicast again within a second, and a host updates a record no
// more than about ten times a minute.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace vantrel {

class AnnouncementThrottle {
public:
    using Clock = std::chrono::steady_clock;

    // A second, and the up to 250 ms by which avahi-core delays each
    // announcement at random: two announcements never come closer than a second.
    static constexpr std::chrono::milliseconds kSpacing{1250};
    static constexpr size_t kPerMinute = 10;

    // The earliest time, `now` or later, at which the next update may go out.
    Clock::time_point earliest(Clock::time_point now) const;
    // An update went out at `at`.
    void announced(Clock::time_point at);

private:
    std::deque<Clock::time_point> recent;  // the last kPerMinute updates, oldest first
};

}  // namespace vantrel
