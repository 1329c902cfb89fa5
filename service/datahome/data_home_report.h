// The start-up sentences that say where the data home came from and what was
// wrong with its key files. The start-up runner logs them.
#pragma once

#include <string>

// line: one sentence (empty when it would not fit 1500 bytes); warnings:
// lines joined with a line feed, at most 4095 characters, stopping at the
// first that does not fit. Returns the source (data_home.h), 0 unresolved.
int DataHomeReport(std::string* line, std::string* warnings);

// Why a key file check code makes the value unusable ("is empty", ...).
std::string RegValueProblemText(int code);
