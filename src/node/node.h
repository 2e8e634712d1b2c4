// The library's own view of the node: the declaration the host sees
// (vantrel/nmos/node.h) and the one node of the process, through which every
// subsystem reaches it.
#pragma once

#include "resource/resource.h"
#include "vantrel/nmos/node.h"

extern vantrel::nmos::Node* gNode;
