// What the settings page's JSON handlers reach: the product database as it
// is now (null while not connected), the signed-in caller, the current Unix
// time and the data home (the folder of the notification programs).
// Not here: the gates (the discovery controller's route table).
#pragma once

#include <cstdint>
#include <string>

class CDBU;

struct nv_settings_api_t {
  CDBU* db = nullptr;
  int64_t uid = 0;
  int64_t now = 0;
  std::string dataHome;
  // The caller's identity came from a bearer API token, not a session.
  bool viaToken = false;
};
