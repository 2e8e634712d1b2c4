#pragma once

namespace vantrel {
namespace nmos {

// libevent's thread locking on (aborts when it cannot be enabled), and its own
// messages routed to the logger as debug traces.
void libevent_init();

}  // namespace nmos
}  // namespace vantrel
