// The installer database's pieces: string interning, cell and table
// serialisation, stream name encoding and the summary property set.
#include "probes/packaging/msi_database.h"

namespace {

void Append16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Append32(std::string* out, uint32_t v) {
  Append16(out, v & 0xFFFF);
  Append16(out, v >> 16);
}

// The 6-bit value of a character the name encoding packs, or -1.
int StreamNameValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  if (c == '.') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

uint16_t MsiStringPoolAdd(MsiStringPool* pool, const std::string& text) {
  if (text.empty()) return 0;
  auto it = pool->ids.find(text);
  if (it != pool->ids.end()) return it->second;
  pool->strings.push_back(text);
  uint16_t id = static_cast<uint16_t>(pool->strings.size());
  pool->ids.emplace(text, id);
  return id;
}

void MsiStringPoolWrite(const MsiStringPool& pool, std::string* stringData, std::string* stringPool) {
  stringData->clear();
  stringPool->clear();
  Append32(stringPool, 0);  // code page 0, no flags
  for (const std::string& s : pool.strings) {
    stringData->append(s);
    Append16(stringPool, static_cast<uint32_t>(s.size()));
    Append16(stringPool, 1);
  }
}

uint16_t MsiColumnTypeString(int width, bool nullable, bool key) {
  return static_cast<uint16_t>(0x0D00 + (width & 0xFF) + (nullable ? 0x1000 : 0) + (key ? 0x2000 : 0));
}

uint16_t MsiColumnTypeI2(bool nullable, bool key) {
  return static_cast<uint16_t>(0x0502 + (nullable ? 0x1000 : 0) + (key ? 0x2000 : 0));
}

uint16_t MsiColumnTypeI4(bool nullable) { return static_cast<uint16_t>(0x0104 + (nullable ? 0x1000 : 0)); }

MsiCell MsiCell::String(MsiStringPool* pool, const std::string& text) {
  MsiCell c;
  c.kind = kString;
  c.width = 2;
  c.string_id = MsiStringPoolAdd(pool, text);
  c.null = c.string_id == 0;
  return c;
}

MsiCell MsiCell::I2(int32_t value) {
  MsiCell c;
  c.width = 2;
  c.null = false;
  c.value = value;
  return c;
}

MsiCell MsiCell::I4(int32_t value) {
  MsiCell c;
  c.null = false;
  c.value = value;
  return c;
}

MsiCell MsiCell::NullI4() { return MsiCell(); }

void MsiTableStreamWrite(const MsiTable& table, std::string* out) {
  out->clear();
  for (size_t col = 0; col < table.columns.size(); ++col) {
    for (const std::vector<MsiCell>& row : table.rows) {
      const MsiCell& c = row[col];
      if (c.kind == MsiCell::kString) {
        Append16(out, c.null ? 0 : c.string_id);
      } else if (c.width == 2) {
        Append16(out, c.null ? 0 : (static_cast<uint32_t>(c.value) + 0x8000u) & 0xFFFFu);
      } else {
        Append32(out, c.null ? 0 : static_cast<uint32_t>(c.value) + 0x80000000u);
      }
    }
  }
}

std::u16string MsiStreamName(const std::string& text, bool table) {
  std::u16string out;
  if (table) out.push_back(static_cast<char16_t>(0x4840));
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    int first = StreamNameValue(c);
    if (first < 0) {
      out.push_back(static_cast<char16_t>(c));
      continue;
    }
    int second = i + 1 < text.size() ? StreamNameValue(static_cast<unsigned char>(text[i + 1])) : -1;
    if (second >= 0) {
      out.push_back(static_cast<char16_t>(0x3800 + first + 64 * second));
      ++i;
    } else {
      out.push_back(static_cast<char16_t>(0x4800 + first));
    }
  }
  return out;
}

std::u16string MsiPlainStreamName(const std::string& text) {
  std::u16string out;
  for (unsigned char c : text) out.push_back(static_cast<char16_t>(c));
  return out;
}

std::string MsiSummaryInfo(const std::string& packageCode, const std::string& subject,
                           const std::string& templateText) {
  struct Property {
    uint32_t id;
    uint32_t type;  // 2 VT_I2, 3 VT_I4, 30 VT_LPSTR
    int32_t number;
    std::string text;
  };
  const Property props[] = {
      {1, 2, 1252, {}},           {2, 30, 0, "Installation Database"},
      {3, 30, 0, subject},        {4, 30, 0, "Norvane"},
      {7, 30, 0, templateText},   {9, 30, 0, packageCode},
      {14, 3, 200, {}},           {15, 3, 2, {}},
      {19, 3, 2, {}},
  };
  const uint32_t count = sizeof props / sizeof props[0];

  std::string values;
  std::string index;
  for (const Property& p : props) {
    Append32(&index, p.id);
    Append32(&index, 8 + 8 * count + static_cast<uint32_t>(values.size()));
    Append32(&values, p.type);
    if (p.type == 30) {
      Append32(&values, static_cast<uint32_t>(p.text.size() + 1));
      values.append(p.text);
      values.push_back('\0');
      while (values.size() % 4) values.push_back('\0');
    } else if (p.type == 2) {
      Append16(&values, static_cast<uint32_t>(p.number) & 0xFFFF);
      Append16(&values, 0);
    } else {
      Append32(&values, static_cast<uint32_t>(p.number));
    }
  }

  // {F29F85E0-4FF9-1068-AB91-08002B27B3D9}
  static const unsigned char kFmtid[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                           0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
  std::string out;
  Append16(&out, 0xFFFE);
  Append16(&out, 0);
  Append32(&out, 0x00020006);
  out.append(16, '\0');
  Append32(&out, 1);
  out.append(reinterpret_cast<const char*>(kFmtid), sizeof kFmtid);
  Append32(&out, 48);
  Append32(&out, static_cast<uint32_t>(8 + index.size() + values.size()));
  Append32(&out, count);
  out.append(index);
  out.append(values);
  return out;
}
