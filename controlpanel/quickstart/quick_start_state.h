// What the Quick Start keeps between frames in CNVGUI: the step, the
// automatic opening and its key guard, the account step's fields and
// database state, the review's message, the settings fingerprints and the
// network step's state.
#pragma once

#include <cstdint>
#include <string>

#include "controlpanel/quickstart/network_step.h"

constexpr int kQuickStartFieldBytes = 391;

struct nv_quickstart_state_t {
  bool open = false;
  int step = 0;  // 0 introduction ... 5 review, 6 completed
  // Automatic opening: 0 undecided, 1 pending, 2 decided.
  int autoState = 0;
  double countdown = 0;
  bool automatic = false;  // the open wizard opened by itself
  // Key guard of an automatic opening: frames (-1 none) and seconds.
  int guardFrames = -1;
  double guardSeconds = 0;
  bool showAgain = false;
  char userName[kQuickStartFieldBytes] = {};
  char fullName[kQuickStartFieldBytes] = {};
  char password[kQuickStartFieldBytes] = {};
  std::string loadedUserName, loadedFullName;
  int accountDbState = -1;  // -1 not prepared, 0 not reachable, 1 reachable, 2 another database
  bool existingAccount = false;
  int64_t existingUid = 0;
  bool accountsExist = false;
  std::string message;
  int startType = -1;
  uint64_t dbAtOpening = 0, restartAtOpening = 0, dbLastPrepared = 0;
  int lastVisibleStep = -1;
  // The completion report: the save warned (a password not sealed).
  bool saveWarned = false;
  nv_network_step_t network;
};
