// The bytes of the unauthenticated SMB2 name probe: the NetBIOS session
// framing, the SMB2 NEGOTIATE and SESSION_SETUP requests, the NTLM NEGOTIATE
// in its SPNEGO wrapper, and the reader of the names an NTLM CHALLENGE's
// target information lists. Not an SMB client: nothing past the CHALLENGE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t kNbssMaxMessage = 8192;
inline constexpr size_t kSmbNegotiateBytes = 108;
inline constexpr size_t kNtlmNegotiateBytes = 32;
inline constexpr size_t kSpnegoMaxToken = 256;

// The four names of a CHALLENGE's target information (AV pairs 1 to 4).
struct smb_ntlm_names_t {
  std::string netbios_computer;
  std::string netbios_domain;
  std::string dns_computer;
  std::string dns_domain;
};

// The 64-byte SMB2 header for command (0 NEGOTIATE, 1 SESSION_SETUP).
void Smb2HeaderInit(uint8_t header[64], uint16_t command, uint64_t messageId);
// The NEGOTIATE request offering dialects 2.0.2, 2.1, 3.0 and 3.0.2.
void SmbNegotiateRequest(uint8_t out[kSmbNegotiateBytes]);
// The NTLM NEGOTIATE message (unicode, OEM, target requested, NTLM, always sign).
void NtlmNegotiateMessage(uint8_t out[kNtlmNegotiateBytes]);
// The NTLM message in a SPNEGO NegTokenInit (DER) in out, which holds
// kSpnegoMaxToken bytes; the token's length, or -1 when it does not fit.
int SpnegoWrapNtlm(const uint8_t* message, size_t length, uint8_t out[kSpnegoMaxToken]);
// The SESSION_SETUP request (message ID 1) carrying token in out (88 plus
// the token's bytes); its length.
size_t SmbSessionSetupRequest(const uint8_t* token, size_t tokenLength, uint8_t* out, size_t outSize);

// Sends the 4-byte frame header and then the bytes, each in one call that
// must take them whole. 0, or -1.
int NbssSend(int sock, const uint8_t* bytes, size_t length);
// Reads one framed message into buf (at least kNbssMaxMessage bytes) before
// deadlineMs (MonotonicMs time). Its length (1-8192), or -1 on a short or
// failed read, a passed deadline, or a frame of 0 or more than 8192 bytes.
int NbssRecv(int sock, uint8_t* buf, int64_t deadlineMs);

// The offset of the first "NTLMSSP\0" in the bytes, or -1.
long NtlmFindSignature(const uint8_t* bytes, size_t length);
// Reads the target information of the CHALLENGE that starts at bytes. 0
// after reading it (names found or not), 1 when the bytes are not a usable
// CHALLENGE (too short, other type, no target information, or information
// outside the bytes).
int NtlmReadTargetInfo(const uint8_t* bytes, size_t length, smb_ntlm_names_t* names);

// UTF-16LE bytes as UTF-8: surrogate pairs joined into one 4-byte sequence,
// a lone surrogate half written as U+FFFD, a last odd byte ignored.
std::string Utf16LeToUtf8(const uint8_t* bytes, size_t length);
