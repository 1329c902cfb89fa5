// Text rules of device rows: lengths in UTF-16 units as the columns count
// them, cutting to such a limit, white space collapsing of discovered names,
// who maintains a device's name, and quoting of fixed program texts for SQL.
// Not here: name validation for operators (device_rename.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr size_t kDeviceNameMaxUnits = 256;

// UTF-16 units of a UTF-8 text: a valid 4-byte sequence counts 2, any other
// valid sequence 1, every stray byte 1.
size_t Utf16Length(std::string_view text);
// The text cut before the first sequence that would pass the limit.
std::string ClipUtf16Units(std::string_view text, size_t limit);
// Runs of bytes 0x00-0x20 and 0x7F become one blank; none at either end.
std::string CollapseWhitespace(std::string_view text);
// "Norvane" for built-in rows, "vCenter" for enumerated hosts and VMs, else
// empty (the operator may rename).
std::string NameMaintainer(std::string_view guid);
// Every "'" doubled; only for fixed texts of the program, never outside input.
std::string SqlQuoteText(std::string_view text);
