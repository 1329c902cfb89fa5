// The one escape of outside text bound for the process log (a request's
// path and query, a typed user name, a header's value, a directory's answer):
// control characters and DEL become "\xHH", so no input can start a line of
// its own or hide one. Not a quoting for any other sink (HTML, JSON, CSV).
#pragma once

#include <string>
#include <string_view>

std::string LogSafeText(std::string_view text);
