// The SDP grammar of sdptransform::parse (members listed in sdptransform.h),
// written once over a tree builder so that the same pass can fill a JSON
// value of any library.
//
// SDP lines are "<type>=<value>", one per line, ended by LF or CR LF. The scan
// takes each line once and cuts its value into blank-separated tokens, so the
// work is linear in the text and no line can make it recurse or backtrack.
//
// A Builder offers:
//   Node                  an owned value, movable; Ref: a handle to an object
//                         of the tree, valid until the member or array
//                         element holding it is replaced or the array grows
//   Node object()
//   Ref ref(Node& node)
//   Node copy(const Node& node)
//   void set(Ref object, const char* key, Node value)        member `key` becomes
//                                                             `value`, replacing one of that name
//   void setText(Ref object, const char* key, std::string_view text)
//   void setNumber(Ref object, const char* key, uint64_t number)
//   Ref append(Ref object, const char* key, Node value)      appends to the array member
//                                                             `key` (made when missing); the element
// Keys are string literals. What a builder throws leaves parseWith.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace sdptransform {
namespace grammar {

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

inline std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The next blank-separated token of `rest`, which then starts after it.
inline std::string_view nextToken(std::string_view& rest) {
    rest = trimmed(rest);
    size_t end = 0;
    while (end < rest.size() && !isBlank(rest[end])) ++end;
    std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    return token;
}

// A non-empty string of decimal digits, saturating at the largest unsigned
// 64-bit value; none for anything else.
inline std::optional<uint64_t> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

template <class Builder>
class Parser {
public:
    using Node = typename Builder::Node;
    using Ref = typename Builder::Ref;

    explicit Parser(Builder& builder) : b(builder) {}

    Node parse(std::string_view text) {
        Node session = b.object();
        const Ref root = b.ref(session);
        Ref current = root;  // the session, then the latest media section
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
                    setDecimal(root, "version", trimmed(value));
                    break;
                case 'o':
                    origin(value, root);
                    break;
                case 's':
                    b.setText(root, "name", value);
                    break;
                case 't':
                    timing(value, root);
                    break;
                case 'c':
                    connection(value, current);
                    break;
                case 'm':
                    current = b.append(root, "media", media(value));
                    break;
                case 'a':
                    attribute(value, current);
                    break;
                default:
                    break;  // lines the node does not read
            }
        }
        return session;
    }

private:
    // Sets `key` of `target` to the number of `text` when it is one.
    void setDecimal(Ref target, const char* key, std::string_view text) {
        if (std::optional<uint64_t> number = decimal(text)) b.setNumber(target, key, *number);
    }

    // "IP4" gives 4, "IP6" 6.
    void setIpVersion(Ref target, const char* key, std::string_view addressType) {
        if (addressType.size() == 3 && addressType.substr(0, 2) == "IP") setDecimal(target, key, addressType.substr(2));
    }

    // o=<username> <sess-id> <sess-version> <nettype> <addrtype> <unicast-address>
    void origin(std::string_view value, Ref session) {
        Node origin = b.object();
        const Ref o = b.ref(origin);
        b.setText(o, "username", nextToken(value));
        setDecimal(o, "sessionId", nextToken(value));
        setDecimal(o, "sessionVersion", nextToken(value));
        b.setText(o, "netType", nextToken(value));
        setIpVersion(o, "ipVer", nextToken(value));
        b.setText(o, "address", nextToken(value));
        b.set(session, "origin", std::move(origin));
    }

    // t=<start-time> <stop-time>
    void timing(std::string_view value, Ref session) {
        Node timing = b.object();
        const Ref t = b.ref(timing);
        setDecimal(t, "start", nextToken(value));
        setDecimal(t, "stop", nextToken(value));
        b.set(session, "timing", std::move(timing));
    }

    // c=<nettype> <addrtype> <connection-address>
    void connection(std::string_view value, Ref target) {
        nextToken(value);  // "IN"
        std::string_view addressType = nextToken(value);
        std::string_view address = nextToken(value);
        if (address.empty()) return;
        Node connection = b.object();
        const Ref c = b.ref(connection);
        setIpVersion(c, "version", addressType);
        b.setText(c, "ip", address);
        b.set(target, "connection", std::move(connection));
    }

    // m=<media> <port>[/<number of ports>] <proto> <fmt> ...
    Node media(std::string_view value) {
        Node media = b.object();
        const Ref m = b.ref(media);
        b.setText(m, "type", nextToken(value));
        std::string_view port = nextToken(value);
        const size_t slash = port.find('/');
        setDecimal(m, "port", port.substr(0, slash));
        if (slash != std::string_view::npos) setDecimal(m, "numPorts", port.substr(slash + 1));
        b.setText(m, "protocol", nextToken(value));
        b.setText(m, "payloads", trimmed(value));
        return media;
    }

    // rtpmap:<payload type> <encoding name>/<clock rate>[/<encoding parameters>]
    void rtpmap(std::string_view value, Ref target) {
        std::optional<uint64_t> payload = decimal(nextToken(value));
        if (!payload) return;
        Node rtp = b.object();
        const Ref r = b.ref(rtp);
        b.setNumber(r, "payload", *payload);
        std::string_view encoding = trimmed(value);
        const size_t slash = encoding.find('/');
        b.setText(r, "codec", encoding.substr(0, slash));
        if (slash != std::string_view::npos) {
            std::string_view rest = encoding.substr(slash + 1);
            const size_t second = rest.find('/');
            setDecimal(r, "rate", rest.substr(0, second));
            if (second != std::string_view::npos) b.setText(r, "encoding", rest.substr(second + 1));
        }
        b.append(target, "rtp", std::move(rtp));
    }

    // fmtp:<format> <format specific parameters>
    void fmtp(std::string_view value, Ref target) {
        std::optional<uint64_t> payload = decimal(nextToken(value));
        if (!payload) return;
        Node fmtp = b.object();
        const Ref f = b.ref(fmtp);
        b.setNumber(f, "payload", *payload);
        b.setText(f, "config", trimmed(value));
        b.append(target, "fmtp", std::move(fmtp));
    }

    // source-filter: <filter-mode> <nettype> <address-types> <dest-address> <src-list>
    void sourceFilter(std::string_view value, Ref target) {
        std::string_view mode = nextToken(value);
        std::string_view netType = nextToken(value);
        std::string_view addressTypes = nextToken(value);
        std::string_view destination = nextToken(value);
        std::string_view sources = trimmed(value);
        if (sources.empty()) return;
        Node filter = b.object();
        const Ref f = b.ref(filter);
        b.setText(f, "filterMode", mode);
        b.setText(f, "netType", netType);
        b.setText(f, "addressTypes", addressTypes);
        b.setText(f, "destAddress", destination);
        b.setText(f, "srcList", sources);
        b.append(target, "sourceFilters", b.copy(filter));
        b.set(target, "sourceFilter", std::move(filter));
    }

    // <semantics> <identifier> ...: group (RFC 5888), ssrc-group (RFC 5576).
    void group(std::string_view value, Ref target, const char* arrayKey, const char* kindKey, const char* listKey) {
        Node group = b.object();
        const Ref g = b.ref(group);
        b.setText(g, kindKey, nextToken(value));
        b.setText(g, listKey, trimmed(value));
        b.append(target, arrayKey, std::move(group));
    }

    // a=<attribute>[:<value>], for the session or the current media section.
    void attribute(std::string_view line, Ref target) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;  // a flag such as "a=recvonly"
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = line.substr(colon + 1);
        if (name == "rtpmap") {
            rtpmap(value, target);
        } else if (name == "fmtp") {
            fmtp(value, target);
        } else if (name == "source-filter") {
            sourceFilter(value, target);
        } else if (name == "ts-refclk") {
            b.setText(target, "tsRefclk", trimmed(value));
        } else if (name == "mediaclk") {
            b.setText(target, "mediaclk", trimmed(value));
        } else if (name == "group") {
            group(value, target, "groups", "type", "mids");
        } else if (name == "mid") {
            b.setText(target, "mid", trimmed(value));
        } else if (name == "ssrc-group") {
            group(value, target, "ssrcGroups", "semantics", "ssrcs");
        } else if (name == "duplication-delay") {
            b.setText(target, "duplicationDelay", trimmed(value));
        }
    }

    Builder& b;
};

}  // namespace grammar

// The description of `text` as `builder` makes it.
template <class Builder>
typename Builder::Node parseWith(std::string_view text, Builder& builder) {
    return grammar::Parser<Builder>(builder).parse(text);
}

}  // namespace sdptransform
