// The IS-05 Connection API, "v1.0" and "v1.1", on the node's HTTP server: one
// endpoint tree per method (GET, PATCH, POST, OPTIONS) under the prefix route
// "/x-nmos/connection*". The leaves are the pages (IS05/is05_pages.h), the
// staged PATCH and bulk handlers (IS05/is05_staged_patch.h) and the transport
// file (IS05/sdp_transport_file.h); every handler runs on the node thread.
#pragma once

namespace vantrel {
namespace nmos {
class Node;
}
}  // namespace vantrel

// Called once by the node's start, after the IS-04 routes. The page tables
// are built on the first call and kept for the process; the tree nodes are
// made anew and handed to the server, which deletes them.
void is05_add_routes(vantrel::nmos::Node* node);
