// TAI arithmetic in saturating int64 nanoseconds.
#include "sender_receiver_base/activation_time_internal.h"

#include <sys/time.h>

#include <cctype>
#include <limits>

namespace vantrel {
namespace nmos {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kNanosecondsPerSecond = 1000000000;

// Compares before multiplying, since signed overflow is undefined. With a factor of 1000000000 the
// largest value that passes is 9223372036; 9223372037 gives kMax.
int64_t saturatingMultiply(int64_t value, int64_t factor) {  // factor > 0
    if (value > kMax / factor) return kMax;
    if (value < kMin / factor) return kMin;
    return value * factor;
}

// One "%ld" conversion: blanks, a sign, digits (saturating). False when no
// digit follows; `text` then stays where it was.
bool readNumber(const char*& text, int64_t& value) {
    // Works on a copy of the pointer, so a failure after blanks or a sign leaves both `text` and
    // `value` untouched.
    const char* at = text;
    while (std::isspace(static_cast<unsigned char>(*at))) ++at;
    bool negative = false;
    if (*at == '+' || *at == '-') negative = *at++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*at))) return false;
    int64_t magnitude = 0;
    for (; std::isdigit(static_cast<unsigned char>(*at)); ++at) {
        const int64_t digit = *at - '0';
        // The test comes before the step that could overflow: 922337203685477580 followed by 7
        // gives exactly kMax, followed by 8 it saturates, and further digits keep it there. A
        // negative number therefore stops at -kMax.
        magnitude = magnitude > (kMax - digit) / 10 ? kMax : magnitude * 10 + digit;
    }
    value = negative ? -magnitude : magnitude;
    text = at;
    return true;
}

timeval delayOf(int64_t now, int64_t time, bool roundUp) {
    timeval delay{0, 0};
    if (time <= now) return delay;
    // The difference of two int64 values always fits in uint64.
    const uint64_t nanoseconds = static_cast<uint64_t>(time) - static_cast<uint64_t>(now);
    uint64_t seconds = nanoseconds / kNanosecondsPerSecond;
    uint64_t microseconds = (nanoseconds % kNanosecondsPerSecond) / 1000;
    // For 1999999500 ns the truncated delay is 1 s 999999 us. Rounding up makes the microseconds
    // 1000000, which carries into 2 s 0 us.
    if (roundUp && nanoseconds % 1000 != 0 && ++microseconds == 1000000) {
        microseconds = 0;
        ++seconds;
    }
    delay.tv_sec = static_cast<time_t>(seconds);
    delay.tv_usec = static_cast<suseconds_t>(microseconds);
    return delay;
}

}  // namespace

int64_t saturatingAdd(int64_t a, int64_t b) {
    if (b > 0 && a > kMax - b) return kMax;
    if (b < 0 && a < kMin - b) return kMin;
    return a + b;
}

// Never negates b, because -kMin does not fit in int64. With b = kMin the limit is kMax + kMin =
// -1, so an a of 0 or more saturates.
int64_t saturatingSubtract(int64_t a, int64_t b) {
    if (b < 0 && a > kMax + b) return kMax;
    if (b > 0 && a < kMin + b) return kMin;
    return a - b;
}

int64_t taiNanosecondsFromText(const char* text) {
    if (!text) return 0;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    if (!readNumber(text, seconds)) return 0;
    if (*text == ':') {
        ++text;
        // A failed read is ignored: after "5:" nanoseconds stays 0 and the time is 5 s. Each part
        // has its own sign, so "-1:500000000" is -500000000 ns.
        readNumber(text, nanoseconds);
    }
    return saturatingAdd(saturatingMultiply(seconds, kNanosecondsPerSecond), nanoseconds);
}

int64_t taiNanoseconds(const timespec& time) {
    return saturatingAdd(saturatingMultiply(static_cast<int64_t>(time.tv_sec), kNanosecondsPerSecond),
                         static_cast<int64_t>(time.tv_nsec));
}

timespec taiFromNanoseconds(int64_t nanoseconds) {
    int64_t seconds = nanoseconds / kNanosecondsPerSecond;
    int64_t rest = nanoseconds % kNanosecondsPerSecond;
    // Division truncates towards zero, so -1 ns splits into 0 s and -1 ns; borrowing a second
    // gives -1 s and 999999999 ns.
    if (rest < 0) {
        rest += kNanosecondsPerSecond;
        --seconds;
    }
    timespec time{};
    time.tv_sec = static_cast<time_t>(seconds);
    time.tv_nsec = static_cast<long>(rest);
    return time;
}

timeval timerDelay(int64_t now, int64_t time) { return delayOf(now, time, false); }

timeval timerDelayRoundedUp(int64_t now, int64_t time) { return delayOf(now, time, true); }

}  // namespace nmos
}  // namespace vantrel
