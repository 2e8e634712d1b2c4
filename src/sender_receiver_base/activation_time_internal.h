// TAI instants and delays of IS-05 activations in whole nanoseconds. Every
// step saturates at the int64 range (about 292 years either side of the TAI
// epoch), so no text, however long, can overflow it.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>

namespace vantrel {
namespace nmos {

// "<seconds>:<nanoseconds>" read as "%ld:%ld" reads it (leading blanks and a
// sign allowed, the second part optional), the nanoseconds carried into the
// seconds whatever their size; 0 for what cannot be read.
int64_t taiNanosecondsFromText(const char* text);
int64_t taiNanoseconds(const timespec& time);
// Normalised: 0 <= tv_nsec < 1 000 000 000.
timespec taiFromNanoseconds(int64_t nanoseconds);
int64_t saturatingAdd(int64_t a, int64_t b);
int64_t saturatingSubtract(int64_t a, int64_t b);  // a - b
// The time from `now` until `time` as a libevent time-out: whole seconds and
// microseconds below one million; zero when `time` is not after `now`.
timeval timerDelay(int64_t now, int64_t time);
// The same, rounded up to whole microseconds: a time-out that never ends
// before `time`.
timeval timerDelayRoundedUp(int64_t now, int64_t time);

}  // namespace nmos
}  // namespace vantrel
