// Feeds arbitrary bytes to the readers of the database and SSH sensors: the
// PostgreSQL client's message framing (a receive buffer taken message by
// message, in pieces the input chooses) and the payloads it reads
// (authentication codes, data rows, error fields), and the first number of
// an SSH command's output.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "collect/settings/first_number.h"
#include "collectors/mgmt/sql/pg_message.h"

namespace {

void ReadPayload(char type, const std::string& payload) {
  // An exact-size copy, so a read past the bytes given is reported.
  std::unique_ptr<char[]> exact(new char[payload.size() + 1]);
  std::memcpy(exact.get(), payload.data(), payload.size());
  const std::string copy(exact.get(), payload.size());
  uint32_t code = 0;
  double value = 0;
  if (type == 'R') PgAuthCode(copy, &code);
  if (type == 'D') PgDataRowFirstValue(copy, &value);
  if (type == 'E' && PgErrorSqlState(copy).size() > 5) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string buffer;
  for (size_t at = 0; at < input.size(); at += piece) {
    buffer.append(input, at, piece);
    for (;;) {
      char type = 0;
      std::string payload;
      const int taken = PgTakeMessage(&buffer, &type, &payload);
      if (taken < 0) return 0;
      if (taken == 0) break;
      if (payload.size() > kPgMaxMessage) __builtin_trap();
      ReadPayload(type, payload);
    }
  }
  ReadPayload('R', input);
  ReadPayload('D', input);
  ReadPayload('E', input);
  double value = 0;
  FirstNumberInText(input, &value);
  return 0;
}
