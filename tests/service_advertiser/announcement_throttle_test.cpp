// When the advertiser may announce its changed TXT record: a table of update
// requests, each with the time it asked and the time it is let through.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "service_advertiser/service_advertiser/announcement_throttle_internal.h"

using namespace vantrel;
using std::chrono::milliseconds;

namespace {

// Each update asks the throttle for the earliest time and then reports that time as announced, so
// the order within a case matters. All times are offsets from one start point and nothing sleeps,
// which lets a whole minute be checked at once.
TEST(AnnouncementThrottle, SpacesUpdatesASecondApartAndTenAMinute) {
    struct Update {
        int askedMs;
        int goesOutMs;
    };
    struct Case {
        const char* name;
        // With ten announcements from 0 to 11250, one asked for at 12500 waits until the first is
        // a minute old, at 60000. The next goes out at 61250, both 1250 after that one and a
        // minute after the one at 1250.
        std::vector<Update> updates;
    } cases[] = {
        {"the first at once", {{0, 0}}},
        {"the next only a second and a quarter later", {{0, 0}, {300, 1250}, {5000, 5000}}},
        {"a steady stream: ten in the first minute, then one as each drops out of it",
         {{0, 0},
          {1250, 1250},
          {2500, 2500},
          {3750, 3750},
          {5000, 5000},
          {6250, 6250},
          {7500, 7500},
          {8750, 8750},
          {10000, 10000},
          {11250, 11250},
          {12500, 60000},
          {60100, 61250}}},
        {"after a quiet minute at once again",
         {{0, 0},
          {1250, 1250},
          {2500, 2500},
          {3750, 3750},
          {5000, 5000},
          {6250, 6250},
          {7500, 7500},
          {8750, 8750},
          {10000, 10000},
          {11250, 11250},
          {72000, 72000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnnouncementThrottle throttle;
        const AnnouncementThrottle::Clock::time_point start = AnnouncementThrottle::Clock::now();
        for (const Update& update : c.updates) {
            const AnnouncementThrottle::Clock::time_point out = throttle.earliest(start + milliseconds(update.askedMs));
            EXPECT_EQ(update.goesOutMs, std::chrono::duration_cast<milliseconds>(out - start).count())
                << "asked at " << update.askedMs << " ms";
            // Reports the time let through, not the time asked: after {300, 1250} the next gap
            // starts at 1250.
            throttle.announced(out);
        }
    }
}

}  // namespace
