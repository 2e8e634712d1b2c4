// IS-05 writes: PATCH of one sender's or receiver's "staged" document, and
// the bulk POST of several staged changes. Each request goes through
// SenderReceiverBase::patchStaged; its result becomes 200 (no activation or
// immediate), 202 (scheduled), 400 (not JSON, unknown id, rejected) or 423
// (an activation is pending). A PATCH of more values than a staged document
// can hold is refused before it is parsed. Node thread.
#pragma once

struct HttpReqMessage;
struct HttpResMessage;

void processPatch(HttpReqMessage* request, HttpResMessage* response, bool isSender);
void CMIndividualSenderStagedPatch(HttpReqMessage* request, HttpResMessage* response);
void CMIndividualReceiverStagedPatch(HttpReqMessage* request, HttpResMessage* response);

// 200 with one {"id", "code"[, "error", "debug"]} object per element of the
// body, in order; 400 when the body is not JSON, has more elements than four
// times the node's senders (or receivers), or an element of more values than
// its id and a staged PATCH. The elements are parsed and applied one at a
// time, once the whole body has been checked.
void CMBulkSendersReceiversPost(HttpReqMessage* request, HttpResMessage* response, bool isSender);
void CMBulkSendersPost(HttpReqMessage* request, HttpResMessage* response);
void CMBulkReceiversPost(HttpReqMessage* request, HttpResMessage* response);
