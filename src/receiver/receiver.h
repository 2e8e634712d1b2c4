// An IS-04/IS-05 receiver: hangs under a device.
#pragma once

#include "sender_receiver_base/sender_receiver_base.h"

namespace vantrel {
namespace nmos {

class Receiver : public SenderReceiverBase {
public:
    using SenderReceiverBase::SenderReceiverBase;
    Type type() const override { return Type::Receiver; }
};

}  // namespace nmos
}  // namespace vantrel
