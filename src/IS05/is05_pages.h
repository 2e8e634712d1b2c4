// The read pages of the IS-05 Connection API: a sender's or receiver's staged
// and active documents and its constraints, the transport type, the bulk GET
// (always 405) and the CORS pre-flight answers. Each writes a complete
// response; the id is taken from the request target.
#pragma once

struct HttpReqMessage;
struct HttpResMessage;

// The document printed under its mutex; "{}" when the resource has none.
void CMSenderReceiverStagedPage(HttpReqMessage* request, HttpResMessage* response, bool isSender);
void CMSenderReceiverActivePage(HttpReqMessage* request, HttpResMessage* response, bool isSender);
void CMSenderStagedPage(HttpReqMessage* request, HttpResMessage* response);
void CMReceiverStagedPage(HttpReqMessage* request, HttpResMessage* response);
void CMSenderActivePage(HttpReqMessage* request, HttpResMessage* response);
void CMReceiverActivePage(HttpReqMessage* request, HttpResMessage* response);

// One constraint object per staged leg of the resource, with a member for
// each of that leg's transport parameters: the node's configured constraint
// of the same leg position and name, or {}. A data sender's RTCP members are
// left out.
void ConstraintsPage(HttpReqMessage* request, HttpResMessage* response, bool isSender);
void CMSenderConstraintsPage(HttpReqMessage* request, HttpResMessage* response);
void CMReceiverConstraintsPage(HttpReqMessage* request, HttpResMessage* response);

// "urn:x-nmos:transport:rtp" from API version 1.1 on; 409 below.
void CMSenderReceiverTransportType(HttpReqMessage* request, HttpResMessage* response);
void CMBulkGet(HttpReqMessage* request, HttpResMessage* response);
void CMBulkSenderReceiverOptions(HttpReqMessage* request, HttpResMessage* response);
void CMSenderReceiverStagedOption(HttpReqMessage* request, HttpResMessage* response);

// Pages for a host's own routes (no tree of the library uses them): the
// receiver ids of the node, and the pages below one receiver.
void CMSingleReceiversPage(HttpReqMessage* request, HttpResMessage* response);
void CMSingleReceiversIDPage(HttpReqMessage* request, HttpResMessage* response);
