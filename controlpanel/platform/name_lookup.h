// The names the control panel's audit rows give for whoever ran it: the
// computer's name and the account, joined as "<computer>\<account>". Started
// through sudo or pkexec, the account is the one that started it (the same
// one the desktop opener runs as), else the panel's own.
#pragma once

#include <string>

// The host name; "" when it cannot be read.
std::string PanelComputerName();
// The account's name; "" when it cannot be found.
std::string PanelUserName();
// "<computer>\<account>".
std::string PanelAccountText();
