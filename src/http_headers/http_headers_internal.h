// The router's own answer to a request that no route takes.
#pragma once

// Unlike header404, no "Strict-Transport-Security" line.
extern const char routerNotFoundHead[];
extern const char routerNotFoundBody[];
