// SDP lines are "<type>=<value>", one per line, ended by LF or CR LF. The scan
// takes each line once and cuts its value into blank-separated tokens, so the
// work is linear in the text and no line can make it recurse or backtrack.
#include "sdptransform/sdptransform.h"

#include <cstdint>
#include <limits>
#include <string_view>

namespace sdptransform {
namespace {

using nlohmann::json;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The next blank-separated token of `rest`, which then starts after it.
std::string_view nextToken(std::string_view& rest) {
    rest = trimmed(rest);
    size_t end = 0;
    while (end < rest.size() && !isBlank(rest[end])) ++end;
    std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    return token;
}

// A non-empty string of decimal digits as a JSON number, saturating at the
// largest unsigned 64-bit value; null for anything else.
json decimal(std::string_view text) {
    if (text.empty()) return nullptr;
    uint64_t value = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return nullptr;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

// Sets `key` of `target` to the number of `text` when it is one.
void setDecimal(json& target, const char* key, std::string_view text) {
    json number = decimal(text);
    if (!number.is_null()) target[key] = std::move(number);
}

// o=<username> <sess-id> <sess-version> <nettype> <addrtype> <unicast-address>
void parseOrigin(std::string_view value, json& session) {
    json origin = json::object();
    origin["username"] = std::string(nextToken(value));
    setDecimal(origin, "sessionId", nextToken(value));
    setDecimal(origin, "sessionVersion", nextToken(value));
    origin["netType"] = std::string(nextToken(value));
    std::string_view addressType = nextToken(value);
    if (addressType.size() == 3 && addressType.substr(0, 2) == "IP") setDecimal(origin, "ipVer", addressType.substr(2));
    origin["address"] = std::string(nextToken(value));
    session["origin"] = std::move(origin);
}

// t=<start-time> <stop-time>
void parseTiming(std::string_view value, json& session) {
    json timing = json::object();
    setDecimal(timing, "start", nextToken(value));
    setDecimal(timing, "stop", nextToken(value));
    session["timing"] = std::move(timing);
}

// c=<nettype> <addrtype> <connection-address>
void parseConnection(std::string_view value, json& target) {
    nextToken(value);  // "IN"
    std::string_view addressType = nextToken(value);
    std::string_view address = nextToken(value);
    if (address.empty()) return;
    json connection = json::object();
    if (addressType.size() == 3 && addressType.substr(0, 2) == "IP") setDecimal(connection, "version", addressType.substr(2));
    connection["ip"] = std::string(address);
    target["connection"] = std::move(connection);
}

// m=<media> <port>[/<number of ports>] <proto> <fmt> ...
json parseMedia(std::string_view value) {
    json media = json::object();
    media["type"] = std::string(nextToken(value));
    std::string_view port = nextToken(value);
    const size_t slash = port.find('/');
    setDecimal(media, "port", port.substr(0, slash));
    if (slash != std::string_view::npos) setDecimal(media, "numPorts", port.substr(slash + 1));
    media["protocol"] = std::string(nextToken(value));
    media["payloads"] = std::string(trimmed(value));
    return media;
}

// rtpmap:<payload type> <encoding name>/<clock rate>[/<encoding parameters>]
void parseRtpmap(std::string_view value, json& target) {
    json payload = decimal(nextToken(value));
    if (payload.is_null()) return;
    json rtp = json::object();
    rtp["payload"] = std::move(payload);
    std::string_view encoding = trimmed(value);
    const size_t slash = encoding.find('/');
    rtp["codec"] = std::string(encoding.substr(0, slash));
    if (slash != std::string_view::npos) {
        std::string_view rest = encoding.substr(slash + 1);
        const size_t second = rest.find('/');
        setDecimal(rtp, "rate", rest.substr(0, second));
        if (second != std::string_view::npos) rtp["encoding"] = std::string(rest.substr(second + 1));
    }
    target["rtp"].push_back(std::move(rtp));
}

// fmtp:<format> <format specific parameters>
void parseFmtp(std::string_view value, json& target) {
    json payload = decimal(nextToken(value));
    if (payload.is_null()) return;
    json fmtp = json::object();
    fmtp["payload"] = std::move(payload);
    fmtp["config"] = std::string(trimmed(value));
    target["fmtp"].push_back(std::move(fmtp));
}

// source-filter: <filter-mode> <nettype> <address-types> <dest-address> <src-list>
void parseSourceFilter(std::string_view value, json& target) {
    json filter = json::object();
    filter["filterMode"] = std::string(nextToken(value));
    filter["netType"] = std::string(nextToken(value));
    filter["addressTypes"] = std::string(nextToken(value));
    filter["destAddress"] = std::string(nextToken(value));
    std::string_view sources = trimmed(value);
    if (sources.empty()) return;
    filter["srcList"] = std::string(sources);
    target["sourceFilter"] = std::move(filter);
}

// a=<attribute>[:<value>], for the session or the current media section.
void parseAttribute(std::string_view line, json& target) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;  // a flag such as "a=recvonly"
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    if (name == "rtpmap") {
        parseRtpmap(value, target);
    } else if (name == "fmtp") {
        parseFmtp(value, target);
    } else if (name == "source-filter") {
        parseSourceFilter(value, target);
    } else if (name == "ts-refclk") {
        target["tsRefclk"] = std::string(trimmed(value));
    } else if (name == "mediaclk") {
        target["mediaclk"] = std::string(trimmed(value));
    }
}

}  // namespace

json parse(const std::string& sdp) {
    json session = json::object();
    json* current = &session;  // the session, then the latest media section
    const std::string_view text(sdp);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') continue;
        const std::string_view value = line.substr(2);
        switch (line[0]) {
            case 'v':
                setDecimal(session, "version", trimmed(value));
                break;
            case 'o':
                parseOrigin(value, session);
                break;
            case 's':
                session["name"] = std::string(value);
                break;
            case 't':
                parseTiming(value, session);
                break;
            case 'c':
                parseConnection(value, *current);
                break;
            case 'm': {
                json& sections = session["media"];
                sections.push_back(parseMedia(value));
                current = &sections.back();
                break;
            }
            case 'a':
                parseAttribute(value, *current);
                break;
            default:
                break;  // lines the node does not read
        }
    }
    return session;
}

}  // namespace sdptransform
