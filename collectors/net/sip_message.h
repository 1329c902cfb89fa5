// The SIP OPTIONS request of the "sip" collector and the reading of the
// response: status, and whether it answers this request (Call-ID and Via
// branch). Not a SIP stack: no dialogs, no retransmissions.
#pragma once

#include <string>

// prefix, the low 32 bits of the millisecond tick and 32 random bits, both
// in lower-case hexadecimal.
std::string SipToken(const char* prefix);

// The request text; transport is "UDP" or "TCP".
std::string BuildSipOptions(const std::string& requestUri, const std::string& toAddress,
                            const std::string& localAddress, int localPort, const std::string& callId,
                            const std::string& branch, const std::string& tag, const std::string& transport);

// The status of a "SIP/2.0 nnn" status line; -1 when the text is not one.
int SipStatusCode(const std::string& response);

// The header block (up to the empty line, or all the text) names this
// Call-ID and a Via header with this branch. Header names are matched
// without case, compact forms ("i", "v") included.
bool SipResponseBelongs(const std::string& response, const std::string& callId, const std::string& branch);

// The response is complete enough to judge: its header block has ended.
bool SipHeadersComplete(const std::string& response);
