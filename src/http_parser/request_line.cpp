#include "http_parser/request_line.h"

#include <cstring>

namespace {

bool isTokenChar(unsigned char byte) {
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) return true;
    return byte != '\0' && std::strchr("!#$%&'*+-.^_`|~", byte) != nullptr;
}

// Visible characters and, as http-parser takes them, bytes of UTF-8 text.
bool isTargetChar(unsigned char byte) { return byte > ' ' && byte != 0x7f; }

bool endsLine(unsigned char byte) { return byte == '\r' || byte == '\n'; }

const char kVersionPrefix[] = "HTTP/";
constexpr size_t kVersionPrefixLength = sizeof kVersionPrefix - 1;

}  // namespace

RequestLineCheck::Verdict RequestLineCheck::feed(const char* data, size_t len) {
    for (size_t i = 0; i < len && verdict_ == Verdict::Pending; ++i) step(static_cast<unsigned char>(data[i]));
    return verdict_;
}

void RequestLineCheck::step(unsigned char byte) {
    if (part == Part::Target) {
        if (isTargetChar(byte)) {
            if (++target > kMaxTarget) verdict_ = Verdict::TargetTooLong;
            return;
        }
        if (byte == ' ') {
            part = Part::BeforeVersion;
        } else {
            verdict_ = Verdict::Malformed;  // no version, or a control character
            return;
        }
    } else if (part == Part::Start) {
        if (endsLine(byte)) return;  // an empty line before the request
        part = Part::Method;
    }
    if (++rest > kMaxRest) {
        verdict_ = Verdict::Malformed;
        return;
    }
    switch (part) {
        case Part::Start:
        case Part::Target:
            return;  // taken above
        case Part::Method:
            if (byte == ' ' && rest > 1)
                part = Part::BeforeTarget;
            else if (!isTokenChar(byte))
                verdict_ = Verdict::Malformed;
            return;
        case Part::BeforeTarget:
            if (isTargetChar(byte)) {
                part = Part::Target;
                target = 1;
                --rest;
            } else if (byte != ' ') {
                verdict_ = Verdict::Malformed;  // no target
            }
            return;
        case Part::BeforeVersion:
            if (byte == ' ') return;
            part = Part::Version;
            [[fallthrough]];
        case Part::Version:
            if (version < kVersionPrefixLength) {
                if (byte != static_cast<unsigned char>(kVersionPrefix[version])) verdict_ = Verdict::Malformed;
            } else if (version == kVersionPrefixLength) {
                if (byte >= '0' && byte <= '9')
                    major = static_cast<char>(byte);
                else
                    verdict_ = Verdict::Malformed;
            } else if (version == kVersionPrefixLength + 1) {
                if (byte != '.') verdict_ = Verdict::Malformed;
            } else if (version == kVersionPrefixLength + 2) {
                if (byte < '0' || byte > '9') verdict_ = Verdict::Malformed;
            } else if (byte == '\r') {
                part = Part::LineFeed;
            } else if (byte == '\n') {
                break;
            } else {
                verdict_ = Verdict::Malformed;  // more after the version
            }
            ++version;
            return;
        case Part::LineFeed:
            if (byte == '\n') break;
            verdict_ = Verdict::Malformed;
            return;
    }
    // The line has ended after a version. An HTTP/0.x line never names its
    // version, so one that does is no request of any version.
    if (major == '1')
        verdict_ = Verdict::Fine;
    else if (major == '0')
        verdict_ = Verdict::Malformed;
    else
        verdict_ = Verdict::OtherVersion;
}
