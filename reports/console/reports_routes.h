// The reports controller's URIs in registration order and the access row
// of each (the server answers an undeclared method with 405 and a caller
// below the least tier with 403 before the controller runs).
#pragma once

#include <cstddef>

#include "web/server/route_access.h"

// The ten URIs; count receives their number.
const char* const* ReportsRouteUris(size_t* count);
// The script an asset route; the schedule list GET and HEAD; the three
// schedule changes POST for mid and above; the rest any session.
nv_route_access_t ReportsUriAccess(const char* uri);
