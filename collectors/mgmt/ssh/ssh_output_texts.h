// The reasons of an SSH command whose output is no reading: one that had not
// ended when the exchange's time ran out, and one that printed more than the
// sensor reads. Each quotes the first of what the command printed, cleaned
// for one line. Not the reasons of the connection and login steps
// (ssh_session.cpp).
#pragma once

#include <cstdint>
#include <string>

// The reason of a command that had not ended when the exchange's time
// (allowedMs) ran out, with the first lines of its output when it printed
// any; stillSending: output came until about the end.
std::string SshStillRunningText(const std::string& where, int64_t allowedMs, bool stillSending,
                                const std::string& output);

// The reason of a command whose output passed the 64 KiB kept, with the
// first line of it.
std::string SshTooMuchOutputText(const std::string& where, const std::string& output);
