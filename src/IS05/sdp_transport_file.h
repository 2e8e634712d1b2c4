// SDP transport files of senders. update_SDP composes a sender's file anew
// from its legs and interface bindings, its flow's format, the clock lines
// and values only the host knows, and stores it in Sender::sdp; the
// "transportfile" page answers it as "application/sdp". Node thread.
#pragma once

struct HttpReqMessage;
struct HttpResMessage;

namespace vantrel {
namespace nmos {
class Sender;
}
}  // namespace vantrel

// The shape of a file, chosen from the sender's first two legs.
enum class SdpLayout {
    Single,          // one m= section for leg 0
    DupGroup,        // legs to different groups or ports: one section per leg
    SsrcGroup,       // one group and port from two interface addresses
    SsrcGroupDelay,  // one group and port from one interface address twice
};

// Stores the composed text (at most 2047 characters) in Sender::sdp, or
// nothing when no text can be made (logged); Sender::sdp then keeps the last
// good text.
void update_SDP(vantrel::nmos::Sender* sender);
// GET of a sender's "transportfile": the text composed now, else the last
// good one; 404 while the sender has none.
void CMSenderTransportfilePage(HttpReqMessage* request, HttpResMessage* response);
