// Hexadecimal texts: bytes to lower-case digits and back, and the SHA-256
// of a text as 64 lower-case digits (token digests, request signatures).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Two lower-case digits per byte, high nibble first.
std::string HexLower(const void* bytes, size_t size);
// Bytes written to out (at most 64), or -1 for an odd digit count, a pair
// that is not hexadecimal (either case) or more than 64 bytes.
int HexDecode(const char* text, uint8_t out[64]);
std::string Sha256Hex(const std::string& text);
