// The UTC time texts of the cloud requests and answers: ISO 8601 with a "Z"
// (CloudWatch, Azure and Google windows), the compact request time of
// Signature Version 4, and the reading back of an answer's time stamp.
#pragma once

#include <cstdint>
#include <string>

// "%04d-%02d-%02dT%02d:%02d:%02dZ" of the Unix time in UTC.
std::string IsoUtcTimeText(int64_t unixSeconds);
// The current UTC time as "%04d%02d%02dT%02d%02d%02dZ" and, when dateText is
// given, its first 8 characters.
void AmzDateText(std::string* fullText, std::string* dateText);
// The Unix time of a text beginning "YYYY-MM-DDTHH:MM:SS" (a fraction and
// zone letter after it are ignored); false when it does not.
bool ParseIsoUtcTime(const std::string& text, int64_t* unixSeconds);
