// What the console's JSON handlers share beyond the form readers: sending a
// JSON text, the refusal sentence for a per-device override that is not in
// the service's JSON form, and the audit row of a credential save or clear.
// Not here: each handler's own answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CDBU;
class CWebRequest;

// The text as a 200 JSON answer; the writer's result.
int SendJsonString(CWebRequest* request, std::string_view json);
// After a read that gave "no such device" for did without saying whether
// it failed: the device is looked up once more, and notFoundJson is sent
// only when it truly is not there; when it is there, or the look-up fails,
// the read failed, and the failure answer (503) is sent instead.
int SendNotFoundUnlessUnread(CWebRequest* request, CDBU* db, int64_t did, std::string_view notFoundJson);
// "Nothing was saved: the sensor "<name>" (id <dpid>) has a per-device
// override that is not in Norvane's JSON form, ..."; "this sensor" when the
// name is empty. what says what the change would lose ("the selection").
// Plain text: the caller escapes it for its answer.
std::string OverrideNotJsonMessage(std::string_view name, int64_t dpid, std::string_view what);
// The audit row of a credential save or clear: a global default (did 0 or
// less) as entity "setting" "<kind>.global", else the device. Its own
// failure is not reported.
void CredentialAuditWrite(CDBU* db, std::string_view kind, int64_t uid, int64_t did, bool cleared, int64_t now);
