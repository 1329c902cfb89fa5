// The sign-in controller and the directory sign-in settings the start-up
// reads. Until sign-in is built, a stand-in controller (503, not built) and
// a settings read that finds no directory server.
#pragma once

#include <string>

#include "pages/console_controllers.h"

class CWGUIModelViewControllerNV_Login : public CControllerNotBuilt {
 public:
  explicit CWGUIModelViewControllerNV_Login(CDBUHolder* holder) : CControllerNotBuilt("Login", holder) {}
};

struct nv_directory_sign_in_t {
  std::string server;  // empty: no directory sign-in
};

// -1 on failure with the reason.
int LoadDirectorySignInSettings(CDBU* db, nv_directory_sign_in_t* settings, std::string* reason);
