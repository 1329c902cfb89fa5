// Small helpers shared by the certificate code: the sanitising copy of
// outside text, error and time texts, the one-line X.509 name, and the
// self-signed test (the algorithm tables are set up by service/process/openssl_providers).
// Not a formatting library for the rest of the service.
#pragma once

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "service/process/openssl_providers.h"

// Copies at most size - 1 bytes of text (up to a zero byte), turning bytes
// 1..31 and 127 into '?'; when the copy is cut, an incomplete UTF-8
// sequence at its end is removed.
std::string CopySanitized(std::string_view text, size_t size);

// The system's sentence for an error number, sanitised, without a final
// full stop; "error <n>" when there is none.
std::string SystemErrorText(int code);

// "YYYY-MM-DD hh:mm:ss UTC" for Unix seconds (proleptic Gregorian).
std::string FormatUtcTime(int64_t unixSeconds);

bool Asn1TimeToUnix(const ASN1_TIME* t, int64_t* out);

// RFC 2253 one-line form of a name, sanitised and cut at size - 1 bytes.
std::string NameToText(const X509_NAME* name, size_t size);

// The issuer equals the subject and the certificate's own key verifies it.
bool IsSelfSigned(X509* cert);

