// Outside text (a typed user name, a directory's answer) made safe for one
// log line: control characters become "?", so no input can forge a line.
#pragma once

#include <string>

std::string LogSafeText(const std::string& text);
