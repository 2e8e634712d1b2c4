// The kernel's id of the calling thread, as traces print it.
#pragma once

namespace vantrel {
namespace nmos {

int currentThreadId();

}  // namespace nmos
}  // namespace vantrel
