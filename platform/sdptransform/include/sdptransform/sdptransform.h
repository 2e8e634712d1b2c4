// SDP text to a JSON description (RFC 4566, with the RFC 4570 source filter
// and the ST 2110 clock attributes): a stand-in for the device platform's SDP
// parser, giving the members the node reads.
//
// Result: an object with "version", "origin", "name", "timing" and
// "connection" from the session lines when present, the session-level
// attributes below, and "media" (present only when the text has an m= line):
// one object per m= section with "type", "port" (and "numPorts"), "protocol",
// "payloads" and its own "connection" and attributes (the session's own
// attributes are read the same way, into the session object):
//   "rtp":          [{"payload", "codec", "rate", "encoding" (a string)}]  a=rtpmap
//   "fmtp":         [{"payload", "config"}]                                  a=fmtp
//   "sourceFilter": {"filterMode", "netType", "addressTypes",
//                    "destAddress", "srcList" (blank-separated)}             a=source-filter (the last one)
//   "sourceFilters": [every source filter, in order]                         a=source-filter
//   "tsRefclk", "mediaclk", "mid", "duplicationDelay": the attribute values  a=ts-refclk, a=mediaclk, a=mid,
//                                                                            a=duplication-delay
//   "ssrcGroups":   [{"semantics", "ssrcs" (blank-separated)}]               a=ssrc-group
// and, read like the others but meant for the session,
//   "groups":       [{"type", "mids" (blank-separated)}]                     a=group (a session attribute)
// "connection" is {"version", "ip"}, "ip" being the connection address token
// as written, with any "/ttl" or "/count" suffix. Numbers are JSON numbers
// (digit strings past the 64-bit range saturate); lines and attributes not
// listed here, and lines that do not follow their grammar, are skipped.
//
// One pass over the text, linear in its size; no shared state, so any number
// of threads may parse at once. Throws only std::bad_alloc. The grammar is
// sdp_grammar.h, which the node also runs to fill its own cJSON tree.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace sdptransform {

nlohmann::json parse(const std::string& sdp);

}  // namespace sdptransform
