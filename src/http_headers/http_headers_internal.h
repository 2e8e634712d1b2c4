// Shared lines of the canned heads, as literals that other route modules
// combine into heads of their own, and the router's own answer to a request
// that no route takes.
#pragma once

#define VTL_CLOSE_LINE "Connection: close\r\n"
#define VTL_JSON_LINE "Content-Type: application/json\r\n"
#define VTL_JSON_UTF8_LINE "Content-Type: application/json; charset=UTF-8\r\n"
#define VTL_CORS_LINES                                      \
    "Access-Control-Allow-Headers: Content-Type,Accept\r\n" \
    "Access-Control-Allow-Origin: *\r\n"                    \
    "Access-Control-Max-Age: 3600\r\n"
#define VTL_HSTS_LINE "Strict-Transport-Security: max-age=31536000\r\n"
#define VTL_METHODS_PREFIX "Access-Control-Allow-Methods: "
#define VTL_ALL_METHODS "GET, PUT, POST, HEAD, OPTIONS, DELETE, PATCH"
#define VTL_METHODS_LINE VTL_METHODS_PREFIX VTL_ALL_METHODS "\r\n"
#define VTL_CANNED_HEAD(statusLine) \
    statusLine "\r\n" VTL_CLOSE_LINE VTL_JSON_UTF8_LINE VTL_CORS_LINES VTL_HSTS_LINE VTL_METHODS_LINE "\r\n"

// Unlike header404, no "Strict-Transport-Security" line.
extern const char routerNotFoundHead[];
extern const char routerNotFoundBody[];
