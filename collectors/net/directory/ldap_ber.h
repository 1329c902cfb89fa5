// The few LDAP messages the "ldap" collector exchanges, with the minimal BER
// coder under them: elements of a tag byte, a definite length and content;
// the simple bind request, the StartTLS extended request and the reading of
// their responses. Pure functions over bytes; not the collector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The largest content the writer encodes (the 0x82 two-byte length form).
constexpr int kBerMaxWritten = 65535;

// Appends tag, the shortest definite length and the content; nothing when
// length is below 0 or above kBerMaxWritten.
void BerAppendTlv(const uint8_t* content, int length, std::vector<uint8_t>* out, uint8_t tag);

// The offset of the content of the element at offset, with its tag and
// length; 0 when the header, the length bytes or the content do not lie
// wholly inside data, or the length form is indefinite or wider than four
// bytes. Short, 0x81, 0x82, 0x83 and 0x84 forms are read.
int BerReadTlv(const std::vector<uint8_t>& data, int offset, uint8_t* tag, int* length);

// One LDAPMessage with messageID 1 holding a BindRequest (version 3, the DN
// as given, the simple password as given); empty when the DN or the
// password is longer than kBerMaxWritten bytes or the message would be.
std::vector<uint8_t> LdapBuildBindRequest(const std::string& dn, const std::string& password);

// One LDAPMessage with messageID 1 holding the StartTLS extended request.
std::vector<uint8_t> LdapBuildStartTlsRequest();

// Response tags of the two operations.
constexpr uint8_t kLdapBindResponse = 0x61;
constexpr uint8_t kLdapExtendedResponse = 0x78;

// Reads an LDAPMessage at the start of data whose protocol operation has
// responseTag: true with its resultCode (values over 32 bits read as
// 0xFFFFFFFF) and the bytes the message took; false while the message is
// incomplete or has another shape.
bool LdapReadResponse(const std::vector<uint8_t>& data, uint8_t responseTag, uint32_t* resultCode, int* used);

// A short name for the common resultCodes ("invalid credentials"), or empty.
const char* LdapResultName(uint32_t resultCode);
