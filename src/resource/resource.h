// The library's own view of a resource: the declaration the host sees
// (vantrel/nmos/resource.h) with the cJSON trees it works on.
#pragma once

#include <cjson/cJSON.h>

#include "vantrel/nmos/resource.h"
