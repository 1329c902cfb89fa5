// Fuzz target of the vCenter answer readers: the login answer's session id,
// the list prefix and the host, VM and datastore list readers with the
// first-element readers. The first byte picks the reader; the rest is the
// outside text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "collectors/mgmt/vmware/vmware_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);  // NUL-terminated copy
  std::vector<VmwareObjectRow> rows;
  switch (data[0] % 4) {
    case 0: {
      // A session id never holds a byte that could end or split a header line.
      for (unsigned char c : VmwareSessionToken(text))
        if (c < 0x20 || c == 0x7f || c == '"') __builtin_trap();
      break;
    }
    case 1: {
      const std::string prefix = VmwareListPrefix(text);
      if (prefix != "" && prefix != "value" && prefix != "-") __builtin_trap();
      if (VmwareListPath(prefix + text.substr(0, 200), 8191, "memory_size_MiB").size() > 95) __builtin_trap();
      break;
    }
    case 2:
      if (VmwareListRows(text, "vm", "power_state", 64, &rows) && rows.size() > 64) __builtin_trap();
      if (VmwareListRows(text, "host", nullptr, 8, &rows) && rows.size() > 8) __builtin_trap();
      break;
    default: {
      if (VmwareDatastoreRows(text, 16, &rows) && rows.size() > 16) __builtin_trap();
      double v = 0;
      std::string s;
      VmwareFirstNumber(text, "cpu_count", &v);
      VmwareFirstString(text, "power_state", &s);
      break;
    }
  }
  return 0;
}
