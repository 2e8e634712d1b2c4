// An IS-04/IS-05 sender: hangs under a flow.
#pragma once

#include "sender_receiver_base/sender_receiver_base.h"

namespace vantrel {
namespace nmos {

class Sender : public SenderReceiverBase {
public:
    using SenderReceiverBase::SenderReceiverBase;
    Type type() const override { return Type::Sender; }
};

}  // namespace nmos
}  // namespace vantrel
