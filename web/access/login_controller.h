// CWGUIModelViewControllerNV_Login: the public routes of signing in and out
// -- the login page and its script, the JSON sign-in (with a form fallback
// for browsers without scripts), the cookie renewal and the two sign-out
// routes. The one controller that does not call the request gate. Failed
// sign-ins are logged and throttled per account and address.
// Not here: the checks themselves (account.h, directory_signin.h, session.h).
#pragma once

#include <cstdint>

#include "web/access/signin_throttle.h"
#include "web/server/controller.h"

class CDBU;

// The routes the start-up registers for the controller, in this order.
extern const char* const kLoginRoutes[6];

class CWGUIModelViewControllerNV_Login : public CWGUIModelViewController {
 public:
  // The product database as it is now (null while not connected), reached
  // through the caller's context; the Unix clock, the system's unless given.
  using DatabaseFn = CDBU* (*)(void* context);
  using ClockFn = int64_t (*)();

  CWGUIModelViewControllerNV_Login(DatabaseFn database, void* context, ClockFn clock = nullptr);
  int ProcessInput(CWebRequest* request) override;

 private:
  int ServeLoginPage(CWebRequest* request);
  int ApiLogin(CWebRequest* request);
  int ApiSessionRenew(CWebRequest* request);
  int ApiLogout(CWebRequest* request);
  int LinkLogout(CWebRequest* request);
  CDBU* Database() const;
  int64_t Now() const;

  DatabaseFn database_;
  void* context_;
  ClockFn clock_;
  CSignInThrottle throttle_;
};
