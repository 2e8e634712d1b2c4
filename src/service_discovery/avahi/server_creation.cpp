#include "service_discovery/avahi/server_creation.h"

#include <mutex>

namespace vantrel {

AvahiServer* newServerOneAtATime(const AvahiPoll* poll, const AvahiServerConfig* config, AvahiServerCallback callback,
                                 void* userdata, int* error) {
    static std::mutex creating;
    std::lock_guard<std::mutex> lock(creating);
    return avahi_server_new(poll, config, callback, userdata, error);
}

}  // namespace vantrel
