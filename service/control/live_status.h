// The status mapping "/NorvandMon_Status" (followed by the data home's key
// for any data home but the service's default): 12 bytes of little-endian words
// {size 12, HTTPS port, 0} through which the cluster resource library learns
// the console's port. Written by the service only; one view per process,
// withdrawn at the end of the run so a stopped service is not read as
// running (a named section outlives its process here).
#pragma once

#include <cstdint>

constexpr const char* kLiveStatusName = "/NorvandMon_Status";

// Writes the record (port before size) under the status mapping name of
// this run's data home (StatusMappingNameOf); false when the section cannot be
// created or mapped (a later call tries again).
bool PublishLiveStatus(uint32_t httpsPort);

// The same on a section of another name (tests), with its own view.
bool PublishLiveStatusAt(const char* name, uint32_t httpsPort);

// Unmaps every view this process published and removes their names; a
// later publish creates the section again.
void WithdrawLiveStatus();

// Reads the three words of a section by name; false when it cannot be read.
bool ReadLiveStatus(const char* name, uint32_t words[3]);
