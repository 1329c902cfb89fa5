// The API tokens API of the settings page: the caller's own tokens, the
// creation of one (its secret answered this once only) and its revocation.
// Create and revoke need a signed-in session: a bearer token cannot mint or
// remove tokens. Every answer is one JSON object with status 200.
// Not here: the token store and its check (web/access/accounts/api_token.h).
#pragma once

#include <cstdint>

#include "pages/settings/settings_api.h"

class CWebRequest;

// The longest expiry a token may be given: 100 years, so that now plus the
// days in seconds cannot overflow.
constexpr int64_t kTokenExpiryDaysMax = 36500;

// The expiry of a token created at now: 0 (never) for days of 0 or less,
// else now + days x 86400 with days capped at kTokenExpiryDaysMax.
int64_t TokenExpiresAt(int64_t now, int64_t days);

int HandleTokenList(CWebRequest* request, const nv_settings_api_t& api);
int HandleTokenCreate(CWebRequest* request, const nv_settings_api_t& api);
int HandleTokenRevoke(CWebRequest* request, const nv_settings_api_t& api);
