// The JSON answers the device's credential endpoints (the stored credential
// kinds and the SNMP credentials) give alike: a refused form, a failed save,
// a stored secret that could not be read back. Each endpoint's own texts stay
// in its file.
#pragma once

inline constexpr char kCredentialBadArgs[] =
    "{\"ok\":false,\"error\":\"bad_args\",\"message\":\"The request was incomplete: reload the page and try again.\"}";
inline constexpr char kCredentialSaveFailed[] = "{\"ok\":false,\"error\":\"save_failed\"}";
inline constexpr char kCredentialUnreadable[] =
    "{\"ok\":false,\"error\":\"cred_unreadable\",\"message\":\"Nothing changed: the stored credential could not be "
    "read, so a blank password could not be kept. Try again.\"}";

// A JSON literal for a flag.
inline const char* JsonBool(bool v) { return v ? "true" : "false"; }
