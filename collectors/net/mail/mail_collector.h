// The "mail" check as the registry calls it: an SMTP submission of a probe
// message, an IMAP login, a POP3 login, or the round trip of a probe from
// SMTP into an IMAP mailbox. Returns 0 after appending one reading (the
// conversation's milliseconds; for the round trip the delivery delay in
// seconds), else -1 with a note saying why. The context points to the
// method's time-out in ms (null: the built-in value). Not the dialogues
// (mail_dialogue.h) and not the transport (mail_io.h).
#pragma once

#include <string>
#include <vector>

#include "collect/collector_registry.h"

constexpr int kMailTimeoutMs = 8000;

int CollectMail(void* context, const CollectJob& job, std::vector<nv_reading_t>* out);
