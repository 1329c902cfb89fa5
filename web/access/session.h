// Web sessions: rows of nrvn_s_session for signed-in browsers, the random
// token and its cookie, validation with the idle window and the absolute
// lifetime, cookie renewal, sign-out and purging. The table keeps only the
// SHA-256 of each token, so a copy of the database signs nobody in.
// Not here: the request gate (request_gate.h) or the routes (login_controller.h).
#pragma once

#include <cstdint>
#include <string>

class CDBU;

constexpr int64_t kSessionIdleSeconds = 43200;
constexpr int64_t kSessionLifetimeSeconds = 86400;
constexpr int64_t kSessionCookieReissueSeconds = 3600;
// last_seen_at and the idle expiry are written at most this often.
constexpr int64_t kSessionSeenWriteSeconds = 60;

bool IsSessionTokenText(const char* token);
// 0 created (token in the 65-byte buffer), 1 failed.
int CreateSession(CDBU* db, int64_t uid, int64_t now, const std::string& tier, char token[65]);
// 1 valid (outs set), 0 not valid, -1 the read failed. The tier handed out
// follows the account as it is now: its stored tier when it names one, else
// the tier the session was given at sign-in.
int ValidateSession(const char* token, CDBU* db, int64_t now, int64_t* uid, std::string* tier);
// The tier a valid session acts with: the account's stored tier when it
// names one, else for a directory account the session's own, else "senior".
std::string SessionTier(const std::string& accountTier, bool directoryAccount, const std::string& sessionTier);
// 1 valid (maxAge above 0 when a new cookie must be sent), 0 not valid, -1
// database failure.
int RenewSession(const char* token, CDBU* db, int64_t now, int64_t* maxAge);
// 0 deleted or nothing to do, 1 the delete failed.
int DeleteSession(CDBU* db, const char* token);
// 0 done, 1 failed or no database.
int PurgeExpiredSessions(CDBU* db, int64_t now);
// 0 lifetime over, 1 usable, 2 account not active.
int SessionLifetimeState(int64_t now, int64_t createdAt, int64_t active);
int64_t SessionMaxAge(int64_t now, int64_t createdAt);
std::string ReadSessionCookie(const char* cookieHeader, bool tls);
std::string SessionCookieHeader(const std::string& token, int64_t maxAge, bool tls);
