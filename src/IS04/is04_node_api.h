// The read-only IS-04 Node API on the node's HTTP server: GET "/" and
// "/x-nmos", the trees under "/x-nmos/node/" for "v1.2" and "v1.3" (self and
// the five collections), and under "v1.3" a receiver's "target", whose OPTIONS
// is answered and whose PUT is refused (501). is04_add_routes (IS04/is04.h)
// installs them; every handler runs on the node thread.
#pragma once

struct HttpReqMessage;
struct HttpResMessage;

namespace vantrel {

void SlashPage(HttpReqMessage* request, HttpResMessage* response);
void XnmosPage(HttpReqMessage* request, HttpResMessage* response);
// The "data" of the node's own registration, under its registration mutex.
void SelfPage(HttpReqMessage* request, HttpResMessage* response);
void ReceiverTargetOptionsCb(HttpReqMessage* request, HttpResMessage* response);
// 501, no body; the request body is not read.
void ReceiverTargetPutCb(HttpReqMessage* request, HttpResMessage* response);

}  // namespace vantrel
