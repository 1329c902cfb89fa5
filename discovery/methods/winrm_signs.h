// What the WinRM probe reads of an answer and how it labels a host: the
// case-folded search, the signs of a WinRM listener in an HTTP answer, and
// the label from the two port checks and the confirmation.
#pragma once

#include <string>

// True when text contains needle, both folded to lower case.
bool ContainsNoCase(const std::string& text, const char* needle);
// True when an answer to the unauthenticated POST looks like WinRM: it names
// Microsoft-HTTPAPI, application/soap+xml or wsman, or asks for Negotiate or
// Kerberos authentication.
bool WinrmAnswerLooksLikeWinrm(const std::string& answer);

// One unauthenticated POST to /wsman on port 5985 of address, read for
// at most ms (1000 when 0 or less) and about 5 KiB; true when the answer
// looks like WinRM.
bool WinrmConfirm(const std::string& address, int ms);

// confirmation: -1 not tried (5985 closed or the run's deadline reached), 0
// tried and not confirmed, 1 confirmed. Empty when neither port is open.
std::string WinrmLabel(bool httpOpen, bool httpsOpen, int confirmation);
