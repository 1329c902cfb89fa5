// The program channel: a local program started without a shell, with the
// subject in NV_SUBJECT and the body on its standard input, bounded by the
// channel's time-out and the service stop. Not the script sensors.
#pragma once

#include <string>

// 0 the program ran and exited with code 0, -1 otherwise; *text says how.
int deliver_exec(const std::string& nconfig, const std::string& subject, const std::string& body,
                 std::string* text);
