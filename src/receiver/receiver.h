// The library's own view of a receiver: the declaration the host sees
// (vantrel/nmos/receiver.h) with the base's staging types.
#pragma once

#include "sender_receiver_base/sender_receiver_base.h"
#include "vantrel/nmos/receiver.h"
