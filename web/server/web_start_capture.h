// The watch over the web server's messages during a start with a configured
// certificate: while it runs, errors (level 103) and other messages are kept
// (at most 32 of each), so that a TLS failure can be told apart from any
// other start failure. Process-wide; one start at a time.
#pragma once

#include <string>

// Empties both lists and starts keeping messages.
void WebStartCaptureBegin();
// Keeps the message while the capture runs (called by the message route).
void WebStartCaptureMessage(int level, const char* text);
// Ends the capture; the failure text (at most three messages joined by
// "; ") and whether it was a TLS failure.
std::string TakeCapturedStartFailure(bool* tlsFailure);
