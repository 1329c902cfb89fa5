// Renders the resource library's log texts: the insertion syntax "%1!s!",
// "%2!u!", "0x%1!08x!" (a number, then a printf conversion between two
// '!'), with the arguments in the order of their numbers. Not a general
// message formatter: texts only, numbers as unsigned int.
#pragma once

#include <cstdarg>
#include <string>

std::string RenderInsertions(const char* format, va_list args);
