// The library's own view of the node: the declaration the host sees
// (vantrel/nmos/node.h) and the one node of the process. The node's own
// files and the route modules (IS-04, IS-05, the extension and test routes)
// reach it here; the modules below them read its facts through
// node_facts/node_facts.h instead.
#pragma once

#include "resource/resource.h"
#include "vantrel/nmos/node.h"

extern vantrel::nmos::Node* gNode;
