// Random bytes from the kernel's random source, for session identifiers, API
// tokens, password salts and generated passwords. Fails closed: there is no
// weaker fallback. UUID texts are built on it (random_uuid.h).
#pragma once

#include <cstddef>

// Fills out with size random bytes; 0, or -1 when the kernel gave none (out
// is then zeroed).
int RandomBytes(void* out, size_t size);
// Test seam: while set, every RandomBytes call fails as a failing kernel
// source would.
void SetRandomBytesFailureForTest(bool fail);
