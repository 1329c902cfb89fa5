// Text rules of device rows (their UTF-16 unit lengths and cuts are the
// service's, service/text/utf16_units.h): white space collapsing of discovered names,
// who maintains a device's name, and quoting of fixed program texts for SQL.
// Not here: name validation for operators (device_rename.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "service/text/utf16_units.h"

constexpr size_t kDeviceNameMaxUnits = 256;

// Runs of bytes 0x00-0x20 and 0x7F become one blank; none at either end.
std::string CollapseWhitespace(std::string_view text);
// "Norvane" for built-in rows, "vCenter" for enumerated hosts and VMs, else
// empty (the operator may rename).
std::string NameMaintainer(std::string_view guid);
// Every "'" doubled; only for fixed texts of the program, never outside input.
std::string SqlQuoteText(std::string_view text);
