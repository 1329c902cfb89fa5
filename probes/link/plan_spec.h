// The spec text of one sensor in a probe's plan: the collection job as lines
// of key "=" value, written by the central while it builds a plan and read
// back by the probe that applies it. Both ends are this program, so these
// functions are the whole format. Not the plan message around the texts
// (probe_link.proto) or the builder that fills the jobs.
#pragma once

#include <cstdint>
#include <string>

struct CollectJob;

// Appends key "=" value and a newline when value is not empty; a backslash
// is written as two and a newline byte as backslash "n".
void PlanSpecAppendText(std::string* spec, const char* key, const std::string& value);
// The same for a number other than 0, written in decimal.
void PlanSpecAppendInt(std::string* spec, const char* key, int64_t value);
// The job's 31 carried fields in their fixed order; an empty job gives "".
std::string PlanSpecWrite(const CollectJob& job);
// Resets *job and reads the text into it: unknown keys and malformed lines
// are skipped, a repeated key keeps its last value. 0 when the job is usable
// (code and method both set), else 1.
int PlanSpecRead(const std::string& spec, CollectJob* job);
