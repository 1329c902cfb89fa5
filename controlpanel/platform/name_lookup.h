// The names the control panel's audit rows give for whoever ran it: the
// account and the computer, as "<account> on <computer>". Started through
// sudo or pkexec, the account is the one that started it (the same one the
// desktop opener runs as), else the panel's own.
#pragma once

#include <string>

// The host name; "" when it cannot be read.
std::string PanelComputerName();
// The account's name; "" when it cannot be found.
std::string PanelUserName();
// "<account> on <computer>"; the account alone when the host name cannot
// be read, the computer's name alone when the account cannot be found.
std::string PanelAccountText();
