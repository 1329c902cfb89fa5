// The probe installer: a complete installer database that installs this
// service program as the remote probe service "NorvaneProbe", with the
// probe's configuration file and the central's CA certificate, refusing a
// machine that runs the central server or a newer probe, replacing the same
// or an older one. Not here: serving it (the probe downloads) or signing it.
#pragma once

#include <string>

class CStringBuffer;

// Writes the probe installer into out (emptied first). 0 when written; 1
// when the compound file refused it (its size limit) or memory ran out; -1
// when programPath or out is missing, the program cannot be read or is
// empty, or the random source gave no bytes for the GUIDs (logged; out then
// empty). caLength below 1 counts as 0.
int BuildProbeMsi(const char* programPath, const std::string& configText, const char* caBytes, int caLength,
                  const std::string& productVersion, CStringBuffer* out);

// A version-4 GUID text in braces and upper-case hexadecimal from 16 random
// bytes. 0, or -1 when the random source gave none (text then empty).
int MsiGuidText(std::string* text);

// The whole file's bytes in out, read in one go at the size it has when
// opened. 0; -1 when it does not open or the read comes short (out empty).
int ReadWholeFile(const char* path, CStringBuffer* out);
