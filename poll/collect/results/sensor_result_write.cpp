// Batched write-back of poll results to the sensor rows.
#include "poll/collect/results/sensor_result_write.h"

#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {

// Bytes of the UTF-8 character at p and its units (2 for a four-byte
// sequence); a malformed byte is one byte and one unit.
void CharAt(const std::string& s, size_t p, size_t* bytes, int* units) {
  const auto c = static_cast<unsigned char>(s[p]);
  size_t n = 1;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4;
  if (n > 1) {
    if (p + n > s.size()) n = 1;
    for (size_t i = 1; i < n; ++i)
      if ((static_cast<unsigned char>(s[p + i]) & 0xC0) != 0x80) {
        n = 1;
        break;
      }
  }
  *bytes = n;
  *units = n == 4 ? 2 : 1;
}

void AddText(CDBUBindList* binds, const std::string& text) {
  binds->AddText(text.c_str(), static_cast<int32_t>(text.size()));
}

}  // namespace

std::string CutLastValue(const std::string& text, bool* cut) {
  if (cut) *cut = false;
  size_t p = 0;
  int units = 0;
  while (p < text.size()) {
    size_t bytes = 1;
    int u = 1;
    CharAt(text, p, &bytes, &u);
    if (units + u > 256) {
      if (cut) *cut = true;
      return text.substr(0, p);
    }
    units += u;
    p += bytes;
  }
  return text;
}

int32_t WriteSensorResult(const std::vector<SensorResultRow>& rows, CDBU* db, int32_t* cuts, std::string* error) {
  if (cuts) *cuts = 0;
  if (!db) return static_cast<int32_t>(rows.size());
  static const char kStateOnly[] = "UPDATE nrvn_s_device_parameter SET last_polled_at=?, rate_state=? WHERE dpid=?";
  static const char kFull[] =
      "UPDATE nrvn_s_device_parameter SET last_polled_at=?, last_value=?, last_status=?, rate_state=? WHERE dpid=?";
  int32_t failed = 0;
  for (const SensorResultRow& row : rows) {
    CDBUBindList binds;
    int rc;
    binds.AddInt64(row.last_polled_at);
    if (row.state_only) {
      AddText(&binds, row.rate_state);
      binds.AddInt64(row.dpid);
      rc = db->UpdatePrepared(kStateOnly, static_cast<int32_t>(sizeof kStateOnly - 1), &binds);
    } else {
      bool cut = false;
      AddText(&binds, CutLastValue(row.last_value, &cut));
      if (cut && cuts) ++*cuts;
      AddText(&binds, row.last_status);
      AddText(&binds, row.rate_state);
      binds.AddInt64(row.dpid);
      rc = db->UpdatePrepared(kFull, static_cast<int32_t>(sizeof kFull - 1), &binds);
    }
    if (rc < 0) {
      if (failed == 0 && error) {
        const char* text = db->LastErrorText();
        *error = text && *text ? text : "(no error text)";
      }
      ++failed;
    }
  }
  return failed;
}
