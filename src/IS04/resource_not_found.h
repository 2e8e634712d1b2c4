// Body of the plain 404 that the Node API and the Connection API send after
// header404 when a page names no resource of theirs.
#pragma once

extern const char resourceNotFoundBody[];  // "Error: 404 requested resource does not exist"
