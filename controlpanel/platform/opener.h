// Opening a file or a web address in the desktop's program for it
// (xdg-open, or NORVANE_OPENER in tests). The target is one argument, never
// shell text. Started through sudo or pkexec, the opener runs as the account
// that started the panel, so no browser runs as root.
#pragma once

#include <string>

// 0 when the opener process was started, -1 with the reason.
int OpenWithDesktop(const std::string& target, std::string* reason);
// The account the opener runs as: SUDO_UID, else PKEXEC_UID, when it names
// an existing account and the panel runs as root; -1 for the panel's own.
long OpenerAccount();
