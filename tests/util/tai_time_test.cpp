// TAI time texts, and the current time read from the node's host clock.
#include <gtest/gtest.h>

#include <cstring>

#include "node/node.h"
#include "simulated_system.h"
#include "util/tai_time.h"

namespace {

// Checks the "seconds:nanoseconds" text in both directions, then the current time as text. The
// current time comes from the system of the live node, so those tests build a NodeClock, whose
// application hands the node a FixedClockSystem with a chosen instant. The test without a node
// needs gNode to be null, so a node must not outlive its test.
TEST(TaiToString, PrintsNumbersWithoutLeadingZeros) {
    EXPECT_EQ("1:5", taiToString(timespec{1, 5}));
    EXPECT_EQ("0:0", taiToString(timespec{0, 0}));
    EXPECT_EQ("1700000000:999999999", taiToString(timespec{1700000000, 999999999}));
    EXPECT_EQ("-3:7", taiToString(timespec{-3, 7}));
}

TEST(TaiFromString, ReadsWhatTaiToStringPrints) {
    // Includes a negative second count and the largest nanosecond value, so sign and full width
    // survive the round trip.
    for (timespec time : {timespec{1, 5}, timespec{0, 0}, timespec{1700000000, 999999999}, timespec{-3, 7}}) {
        timespec back = taiFromString(taiToString(time).c_str());
        EXPECT_EQ(time.tv_sec, back.tv_sec) << taiToString(time);
        EXPECT_EQ(time.tv_nsec, back.tv_nsec) << taiToString(time);
    }
}

TEST(TaiFromString, FieldsNotReadAreZero) {
    struct Case {
        const char* text;
        long seconds, nanoseconds;
    };
    // Reading stops at the first field that does not parse, and what was read before it is kept.
    // "12:x" gives 12 and 0, while ":5" fails at the seconds, so its 5 is never reached.
    const Case cases[] = {{"", 0, 0}, {"garbage", 0, 0}, {"12", 12, 0}, {"12:", 12, 0}, {"12:x", 12, 0}, {":5", 0, 0}};
    for (const Case& c : cases) {
        timespec time = taiFromString(c.text);
        EXPECT_EQ(c.seconds, time.tv_sec) << "'" << c.text << "'";
        EXPECT_EQ(c.nanoseconds, time.tv_nsec) << "'" << c.text << "'";
    }
    timespec none = taiFromString(nullptr);
    EXPECT_EQ(0, none.tv_sec);
    EXPECT_EQ(0, none.tv_nsec);
}

TEST(CurrentTai, IsZeroWithoutNode) {
    // A precondition of the test: with a live node the texts would show that node's clock instead
    // of zero.
    ASSERT_EQ(nullptr, gNode);
    char text[32];
    // The result counts the characters without the closing NUL: "0:0" gives 3.
    EXPECT_EQ(3, get_current_tai_string(text, sizeof text));
    EXPECT_STREQ("0:0", text);
    EXPECT_EQ(1, get_current_tai_seconds_string(text, sizeof text));
    EXPECT_STREQ("0", text);
}

// A host whose TAI clock stands still at a chosen instant, or fails.
class FixedClockSystem : public vantrel_host::SimulatedSystem {
public:
    FixedClockSystem(timespec time, bool works) : time_(time), works_(works) {}
    bool getTaiTime(timespec& now) override {
        now = time_;  // a failing host may still have written something
        return works_;
    }

private:
    timespec time_;
    bool works_;
};

class FixedClockApplication : public vantrel::nmos::Application {
public:
    FixedClockApplication(timespec time, bool works) : time_(time), works_(works) {}
    vantrel::nmos::System* createSystem() override { return new FixedClockSystem(time_, works_); }
    // Reports success without adding a route, since the clock tests send no requests.
    bool addRoutes() override { return true; }

private:
    timespec time_;
    bool works_;
};

// The node for one test, made and destroyed the way a host does.
class NodeClock {
public:
    NodeClock(timespec time, bool works) : application_(time, works) {
        // The node gets the address of the member application_, which is already constructed when
        // this body runs.
        node_ = vantrel::nmos::nmos_node_create(&application_);
    }
    // A destructor's body runs before its members are destroyed, so application_ is still alive
    // while the node is taken down.
    ~NodeClock() { vantrel::nmos::nmos_node_destroy(node_); }

private:
    FixedClockApplication application_;
    vantrel::nmos::Node* node_;
};

TEST(CurrentTai, ComesFromTheHostClock) {
    NodeClock node(timespec{1700000000, 5}, true);
    char text[32];
    // Ten digits, the colon and one digit make 12.
    EXPECT_EQ(12, get_current_tai_string(text, sizeof text));
    EXPECT_STREQ("1700000000:5", text);
    EXPECT_EQ(10, get_current_tai_seconds_string(text, sizeof text));
    EXPECT_STREQ("1700000000", text);
}

TEST(CurrentTai, IsTruncatedToTheBuffer) {
    NodeClock node(timespec{1700000000, 5}, true);
    // Room for five characters and the NUL, so "1700000000:5" is cut to "17000".
    char text[6];
    // Filled with x so that the NUL at index 5 has to come from the call and not from memory that
    // happened to be zero.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(12, get_current_tai_string(text, sizeof text));  // the length it would have had
    EXPECT_STREQ("17000", text);
}

TEST(CurrentTai, UsesTheTimeTheHostWroteWhateverItsResult) {
    // The host reports failure here but has set the time, and the text must still show 99:99 and
    // not zeros.
    NodeClock node(timespec{99, 99}, false);
    char text[32];
    get_current_tai_string(text, sizeof text);
    EXPECT_STREQ("99:99", text);
}

}  // namespace
