// CWGUIModelViewController: the base of every console controller. The web
// server hands each request of a registered URI to its controller's
// ProcessInput; the controller answers through the request's writers.
#pragma once

class CWebRequest;

// Base of the console controllers; one object serves all its URIs.
class CWGUIModelViewController {
 public:
  virtual ~CWGUIModelViewController() = default;
  virtual int ProcessInput(CWebRequest* request) = 0;
  // Two further operations of the controller interface; every controller
  // answers them with 0 and the web server never calls them.
  virtual int ProcessOutput(CWebRequest*) { return 0; }
  virtual int ProcessIdle() { return 0; }
};
