// Sealed values: secrets kept as base64 text of "NVE1", a 12-byte IV, the
// 16-byte GCM tag and the AES-256-GCM ciphertext under the process credential
// key. Sealing with a given key, opening, telling sealed from plain text, and
// the two calls every credential store makes. Not the key file.
#pragma once

#include <string>
#include <string_view>

// false unless the key is 32 bytes and every cipher step succeeds; a fresh
// random IV each time. On false the output is empty.
bool SealWithKey(std::string_view key, std::string_view plain, std::string* sealed);
// false when the key is not 32 bytes, the text is not base64, the blob is
// shorter than 32 bytes, the magic differs or the tag does not verify; the
// output is empty on false.
bool UnsealWithKey(std::string_view key, std::string_view sealed, std::string* plain);
// The text decodes as base64 to at least 4 bytes beginning with "NVE1".
bool IsSealedText(std::string_view text);

// What a credential store writes: empty for an empty secret, else the sealed
// text under the process key. No key or a cipher failure stores nothing
// (empty) and gives false: a secret is never stored in plain text.
bool SealPayload(std::string_view plain, std::string* stored);

// How a stored text was read back by UnsealPayload.
enum class StoredForm {
  kEmpty,     // nothing stored
  kOpened,    // sealed, opened with the process key
  kUnopened,  // sealed, but it did not open (no key, another key, altered): read as empty
  kPlain,     // not sealed: returned unchanged; the caller re-seals it on its next write
};
// What a credential store reads back. Values stored in plain text still read,
// and form tells the caller so. The caller wipes the result (WipeString).
std::string UnsealPayload(std::string_view stored, StoredForm* form);

std::string SealedBase64Encode(std::string_view bytes);
// Carriage returns, line feeds and "=" are skipped wherever they stand; any
// other byte outside the alphabet fails; left-over bits are dropped.
bool SealedBase64Decode(std::string_view text, std::string* bytes);

// Overwrites the text's bytes with zeros, then empties it.
void WipeString(std::string* text);
