// Whether a MIB text ends where a module must: every module begun with
// "<NAME> DEFINITIONS ::= BEGIN" reaches its END, every "{" is closed and
// every quoted string ends. The parser itself reads on past any of these
// (mib_parser.h); an upload is refused with the line where the text stopped
// making sense. Pure; not the parser.
#pragma once

#include <string>
#include <string_view>

// True when the text is whole; otherwise false with *why, a sentence that
// names the line ("the '{' on line 12 is never closed").
bool MibTextIsWhole(std::string_view text, std::string* why);
