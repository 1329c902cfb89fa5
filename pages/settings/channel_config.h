// The configuration text of a notification channel as the console writes
// it: the channel form's fields become key=value entries per channel type,
// a field holding a separator is reported by its label, and the two keep
// rules let an edit leave the stored SMTP password, webhook address or
// program path in place without showing them. Also the sealed form of the
// SMTP password and the check that a program lies in the data home's
// notify-programs folder. The form is read through a lookup so that the
// fuzz target needs no request.
// Not here: the handlers (notify_channels_api.h), the delivery (alerts/).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class CDBU;

// The posted value of a form field, empty when absent.
using nv_form_lookup_t = std::function<std::string(const char* name)>;

// The text without ';', CR and LF.
std::string StripSettingSeparators(std::string_view text);
// The field without separators; when the raw value held one and *error is
// still empty, the label goes into *error (the first offending field wins).
std::string ChannelFormField(const nv_form_lookup_t& form, const char* name, const char* label, std::string* error);
// The configuration text of the form for the channel type: "exec" keeps its
// final ';', the other types lose it; no non-empty field gives "".
std::string BuildChannelConfig(const nv_form_lookup_t& form, const std::string& ntype, std::string* error);
// The value of key replaced (the entry must exist); entries are the text cut
// at ';'. The text unchanged when no entry has the key.
std::string ReplaceSettingValue(const std::string& text, std::string_view key, const std::string& value);

// For an "email" text without "smtp_pass" of an existing channel: -1 the
// stored row could not be read; 0 the stored password (sealed as stored)
// appended, or nothing to keep; 1 the server, port, user or encryption
// changed, so the password is not carried over.
int KeepStoredSmtpPassword(CDBU* db, std::string* config, int64_t ncid);
// The stored "url" (webhook) or "path" (exec, script) appended when the new
// text has none; 0, or -1 the stored row could not be read.
int KeepStoredChannelTarget(CDBU* db, const std::string& ntype, int64_t ncid, std::string* config);

// The text with a plain "smtp_pass" sealed under the process key; false when
// sealing failed (nothing may be stored then).
bool SealChannelPassword(std::string* config);

// "<data home>/notify-programs".
std::string NotifyProgramsFolder(const std::string& dataHome);
// True when the program word of the path value (its first word) resolves,
// through any links, to a regular executable file inside the data home's
// notify-programs folder; else false with the operator's sentence.
bool NotifyProgramAllowed(const std::string& dataHome, const std::string& pathValue, std::string* reason);
