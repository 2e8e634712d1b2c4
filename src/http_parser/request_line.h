// The request line, checked as its bytes arrive, for what http-parser does not
// tell: that a line lacks its target or version (http-parser takes "GET /" as
// HTTP/0.9), how long the target is, which HTTP version it names, and, once
// http-parser has refused an unknown method, whether the rest of the line is
// well formed. Grammar: method SP target SP "HTTP/" DIGIT "." DIGIT, then CR LF
// (or a bare LF); empty lines before it are skipped and runs of SP taken as one
// separator, as http-parser does.
#pragma once

#include <cstddef>

class RequestLineCheck {
public:
    enum class Verdict {
        Pending,        // the line has not ended yet
        Fine,           // a well-formed line of HTTP/1.x
        Malformed,      // not method, target and version
        TargetTooLong,  // the target passed kMaxTarget bytes (told at once)
        OtherVersion,   // a well-formed line of another major version
    };

    // The longest target taken.
    static constexpr size_t kMaxTarget = 8192;
    // What the line may hold besides its target: method, separators, version.
    static constexpr size_t kMaxRest = 256;

    // Scans the next `len` bytes of the connection's input. Once a verdict
    // has been reached it stays, and later bytes are not looked at.
    Verdict feed(const char* data, size_t len);
    Verdict verdict() const { return verdict_; }

private:
    enum class Part { Start, Method, BeforeTarget, Target, BeforeVersion, Version, LineFeed };

    // One byte of the line; sets verdict_ when the byte decides it.
    void step(unsigned char byte);

    Part part = Part::Start;
    Verdict verdict_ = Verdict::Pending;
    size_t target = 0;   // bytes of the target so far
    size_t rest = 0;     // bytes of the line outside the target so far
    size_t version = 0;  // bytes of the version so far
    char major = 0;
};
