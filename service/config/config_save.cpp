// CNVConfig::Save: the written layout of norvand.cnf (built in memory by
// BuildText), the refusal to write over a file that could not be read, the
// checked ".bak" copy of the old file and the whole-file replacement. A
// failed save leaves the old file as it was.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/files/file_replace.h"
#include "service/buffer/chunk_buffer.h"
#include "service/config/config.h"
#include "service/config/config_file.h"
#include "service/config/config_format.h"
#include "service/config/config_keys.h"
#include "service/config/sealed_value.h"

namespace {

using C = CNVConfig;

void Line(CChunkBuffer* out, const char* name, std::string_view value) {
  out->Append(name, static_cast<uint32_t>(strlen(name)));
  out->Append(" = ", 3);
  out->Append(value.data(), static_cast<uint32_t>(value.size()));
  out->Append(kConfigLineEnd, 3);
}

void Header(CChunkBuffer* out, const char* section) {
  out->Append("[", 1);
  out->Append(section, static_cast<uint32_t>(strlen(section)));
  out->Append("]", 1);
  out->Append(kConfigLineEnd, 3);
}

std::string_view View(const CStringBuffer& b) { return {b.CStr(), static_cast<size_t>(b.Length())}; }

// Writes the whole chunk list as one file replacement.
int WriteChunks(const std::string& path, const CChunkBuffer& text, std::string* reason) {
  std::vector<std::string_view> pieces;
  for (const nv_chunk_t* c = text.Chunks().First(); c; c = c->next)
    pieces.emplace_back(c->data, static_cast<size_t>(c->used));
  return FileReplace(path, pieces, reason);
}

// Copies the current file to "<path>.bak" and reads the copy back to compare.
bool CopyToBackup(const std::string& path, std::string* reason) {
  const std::string bak = path + ".bak";
  CStringBuffer old, copy;
  bool ok = false;
  if (old.ReadFile(path.c_str()) < 0) {
    *reason = path + " could not be read for its backup (error " + std::to_string(errno) + ", " + strerror(errno) + ")";
  } else if (FileReplace(bak, {View(old)}, reason) == 0) {
    ok = copy.ReadFile(bak.c_str()) == old.Length() && View(copy) == View(old);
    if (!ok) *reason = bak + " does not read back as a copy of " + path;
  }
  WipeBuffer(&old);
  WipeBuffer(&copy);
  return ok;
}

// The first text key whose value the file cannot hold: a line end or 0x0F
// in it would end its record there, and the rest would be read as a line of
// its own. Null when every value can be written as it stands.
const char* UnstorableTextKey(const CNVConfig& config) {
  int count = 0;
  const nv_config_key_t* keys = ConfigKeyTable(&count);
  for (int i = 0; i < count; ++i) {
    const nv_config_key_t& k = keys[i];
    if (k.conv != ConfigConv::kText && k.conv != ConfigConv::kWebLogTls) continue;
    const std::string_view v = View(config.*std::get<CStringBuffer C::*>(k.field));
    if (v.find('\n') != std::string_view::npos || v.find('\x0F') != std::string_view::npos) return k.name;
  }
  return nullptr;
}

}  // namespace

bool CNVConfig::BuildText(CChunkBuffer* text, const std::vector<std::string>* only) {
  SaveKeyContext keyContext;
  bool secretFailed = false;
  const char* section = "";
  char number[32];
  int count = 0;
  const nv_config_key_t* keys = ConfigKeyTable(&count);
  for (int i = 0; i < count; ++i) {
    const nv_config_key_t& k = keys[i];
    if (only && std::find(only->begin(), only->end(), k.name) == only->end()) continue;
    if (strcmp(section, k.section) != 0) Header(text, section = k.section);
    switch (k.conv) {
      case ConfigConv::kRetired:
        break;
      case ConfigConv::kSecret: {
        std::string secret;
        if (!SecretTextForSave(k.secret, &secret, &keyContext)) secretFailed = true;
        if (k.write == ConfigWrite::kAlways || !secret.empty()) Line(text, k.name, secret);
        break;
      }
      case ConfigConv::kCertSource:
        if (sslcertsource == 1) Line(text, k.name, "store");
        break;
      case ConfigConv::kMode:
        Line(text, k.name, mode == 1 ? "probe" : "central");
        break;
      case ConfigConv::kUnsigned:
      case ConfigConv::kRetention: {
        const uint32_t v = this->*std::get<uint32_t C::*>(k.field);
        if ((k.write == ConfigWrite::kIfNotZero && v == 0) || (k.write == ConfigWrite::kIfZero && v != 0)) break;
        snprintf(number, sizeof number, "%u", v);
        Line(text, k.name, number);
        break;
      }
      case ConfigConv::kSigned: {
        int32_t v = this->*std::get<int32_t C::*>(k.field);
        if ((k.write == ConfigWrite::kIfNotNegative && v < 0) || (k.write == ConfigWrite::kIfNotZero && v == 0))
          break;
        snprintf(number, sizeof number, "%d", v);
        Line(text, k.name, number);
        break;
      }
      case ConfigConv::kSigned64:
      case ConfigConv::kStrict64: {
        int64_t v = this->*std::get<int64_t C::*>(k.field);
        if (k.write == ConfigWrite::kIfPositive && v <= 0) break;
        snprintf(number, sizeof number, "%lld", static_cast<long long>(v));
        Line(text, k.name, number);
        break;
      }
      case ConfigConv::kText:
      case ConfigConv::kWebLogTls: {
        const CStringBuffer& b = this->*std::get<CStringBuffer C::*>(k.field);
        if (k.write == ConfigWrite::kIfNotEmpty && b.Length() == 0) break;
        if (k.write == ConfigWrite::kIfNotDefault) {
          static const CNVConfig defaults;
          if (View(b) == View(defaults.*std::get<CStringBuffer C::*>(k.field))) break;
        }
        Line(text, k.name, View(b));
        break;
      }
    }
  }

  return !secretFailed;
}

int CNVConfig::Save() {
  if (path.Length() == 0) return -1;
  sealError.clear();
  saveError.clear();
  const std::string file(path.CStr());

  struct stat st;
  int attrError = stat(file.c_str(), &st) == 0 ? 0 : errno;
  const bool exists = attrError == 0 || (attrError != ENOENT && attrError != ENOTDIR);
  if (exists) {
    if (readError != 0) {
      saveError = file + " was not saved: the last read of it failed (error " + std::to_string(readError) +
                  "), so the settings shown are not the file's -- make the file readable, then close and reopen "
                  "the control panel";
      return 3;
    }
    if (!ConfigFileReadable(file.c_str())) {
      unsigned long n = attrError != 0 ? static_cast<unsigned long>(attrError) : ConfigOpenErrorCode(file.c_str());
      saveError = file + " was not saved: it exists but cannot be read (error " + std::to_string(n) +
                  "), and a file that cannot be read is never written over -- check that this account can read it "
                  "and that no other program holds it open";
      return 3;
    }
  }

  if (const char* key = UnstorableTextKey(*this)) {
    saveError = file + " was not saved: the value of " + key +
                " holds a line break or the byte 0x0F, and a value in norvand.cnf ends at its line's end -- "
                "enter it on one line";
    return 3;
  }

  CChunkBuffer text;
  const bool secretsSealed = BuildText(&text);

  std::string reason;
  if (ConfigFileReadable(file.c_str()) && !CopyToBackup(file, &reason)) {
    saveError = file + " was not saved: its backup copy could not be made (" + reason + "); the file is left as it was";
    return 1;
  }
  if (WriteChunks(file, text, &reason) != 0) {
    saveError = file + " was not saved: " + reason + "; the file is left as it was";
    return 1;
  }
  readError = 0;
  return secretsSealed ? 0 : 1;
}
