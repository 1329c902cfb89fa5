// The routes: each registered exact URI with its controller and declared
// access, in a list the server owns and a map published whole, so that the
// request handler finds a route without a lock while routes are still being
// added. Not the handler that serves them (civet/request_handler.cpp).
#include <memory>
#include <string_view>

#include "web/server/controller.h"
#include "web/server/web_server.h"

void DispatchToController(CWebRequest* request, CWGUIModelViewController* controller) {
  if (controller) (void)controller->ProcessInput(request);
}

int CWebServer::AddHandler(const char* uri, CWGUIModelViewController* controller,
                           const nv_route_access_t& access) {
  if (library_ != 1 || !uri) return 0;
  auto* node = new WebRouteNode;
  node->dispatch = DispatchToController;
  node->controller = controller;
  node->uri = uri;
  node->access = access;
  node->server = this;
  routes_.PushBack(node);
  // A later registration of the same URI takes its place.
  std::lock_guard<std::mutex> lock(byUriWriters_);
  auto next = std::make_shared<RouteMap>(*byUri_.Get());
  (*next)[node->uri] = node;
  byUri_.Publish(std::move(next));
  return 0;
}

const WebRouteNode* CWebServer::FindRoute(const char* uri) const {
  if (!uri) return nullptr;
  const RouteMap& routes = byUri_.Read();
  auto it = routes.find(std::string_view(uri));
  return it == routes.end() ? nullptr : it->second;
}
