// Random (version 4) UUID texts from the kernel's random source; the stand-in
// for the system's UUID service. Fails closed: no weak fallback.
#pragma once

#include <cstddef>

// Writes the 36-character lower-case text and its terminator; 0, or -1 when
// size is below 37 or the kernel gave no random bytes.
int RandomUuidText(char* out, size_t size);
