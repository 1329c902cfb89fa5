// Reads certificate and private-key material in the forms administrators
// hand over: PEM (in 8-bit, UTF-16 or UTF-32 text), bare base64, DER
// certificates and keys, PKCS#7, PKCS#12/PFX, PVK and key blobs. Each file
// adds to one load's collection; a file that yields nothing usable gets one
// sentence saying why. Not the pairing or judging of what was found.
#pragma once

#include <cstddef>
#include <string>

#include "web/cert/load/cert_collection.h"

constexpr size_t kMaxCertFileBytes = 1048576;

// 1 when the file contributed and no error was met (format filled), else 0
// with the sentence "<file>: ..."; missing is 1 when the file does not exist
// or is empty.
int ReadCertificateFile(const std::string& path, int source, nv_cert_collection_t& collection,
                        const nv_cert_password_t* password, std::string& format, std::string& error, int& missing);

// Parses bytes already in memory into the context.
void ParseContent(nv_cert_load_ctx_t& ctx, const unsigned char* bytes, size_t length);

// Bytes of one DER item consumed, 0 when nothing is recognised.
size_t ParseDerItem(nv_cert_load_ctx_t& ctx, const unsigned char* bytes, size_t length);

// "PEM", "base64 DER certificate + ...", with " (<encoding>)" when known.
std::string FormatDescription(const nv_cert_load_ctx_t& ctx);
