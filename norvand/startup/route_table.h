// The console's route table: every URI with the controller that serves it
// and how it may be reached (access class, methods, least tier, body limit),
// in registration order, and its registration with the web server once the
// server runs. Session is every route's class unless it is named otherwise.
#pragma once

#include <cstddef>
#include <vector>

#include "web/server/route_access.h"

class CWGUIModelViewController;
class CWebServer;
struct nv_console_controllers_t;

struct nv_console_route_t {
  const char* uri;
  CWGUIModelViewController* controller;
  nv_route_access_t access;
};

// The routes in order; *assetsLineAt is the number of routes registered
// before the embedded-asset line is printed.
std::vector<nv_console_route_t> ConsoleRouteTable(const nv_console_controllers_t& controllers, size_t* assetsLineAt);

// Registers every route (exact URI, dispatch to the controller) and prints
// the embedded-asset lines at their place; the number registered.
int RegisterConsoleRoutes(CWebServer& server, const nv_console_controllers_t& controllers);
