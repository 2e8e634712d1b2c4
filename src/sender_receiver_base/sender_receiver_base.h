// Base of the IS-05 resources, senders and receivers.
//
// So far only their place in the resource tree: the staged and active
// documents, legs and activation come with the senders and receivers.
#pragma once

#include "resource/resource.h"

namespace vantrel {
namespace nmos {

class SenderReceiverBase : public Resource {};

}  // namespace nmos
}  // namespace vantrel
