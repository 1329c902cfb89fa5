// The stored form of a sensor code: codes are kept to 128 UTF-16 units, so a
// longer one is cut at a character boundary and marked with a hash of the
// whole code, which keeps two long codes with the same beginning apart.
// Pure text, so the fuzz target builds from it. Not the choice of codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The start value of the code hash (FNV-1a over 64 bits). Codes already
// stored were made with it: never change it.
constexpr uint64_t kSensorCodeHashStart = 0x14650FB0739D0383ull;
constexpr size_t kSensorCodeMaxUnits = 128;

// The code unchanged when it is 128 units or shorter; otherwise its longest
// prefix of whole characters within 111 units, "_" and the hash as 16
// lower-case hexadecimal digits.
std::string ShortenSensorCode(std::string_view code);
