// One-key reads of norvand.cnf, and the gate on the probe data home's copy.
#include "service/config/config_peek.h"

#include <cstring>

#include "service/datahome/probe_config_trust.h"
#include "service/config/config.h"
#include "service/config/config_file.h"
#include "service/config/config_format.h"
#include "service/datahome/data_home.h"

namespace {

struct PeekContext {
  const char* key;
  char* buffer;
  int size;
  int found;
};

bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return *a == *b;
}

int ConfigPeekRecord(const char* key, const char* value, const char* section, void* context) {
  PeekContext* c = static_cast<PeekContext*>(context);
  if (!key[0] || section[0] || !EqualsNoCase(key, c->key)) return 0;
  size_t n = strlen(value);
  if (n < static_cast<size_t>(c->size)) {
    memcpy(c->buffer, value, n + 1);
    c->found = 1;
  } else {
    c->buffer[0] = 0;
    c->found = -1;
  }
  return 0;
}

int PeekBuffer(CStringBuffer* file, const char* key, char* buffer, int size) {
  PeekContext c{key, buffer, size, 0};
  ConfigForEachRecord(file, ConfigPeekRecord, &c);
  WipeBuffer(file);
  if (c.found != 1) buffer[0] = 0;
  return c.found;
}

}  // namespace

bool ProbeConfigUsable(const std::string& folder, const std::string& file, std::string* note) {
  note->clear();
  std::string reason;
  if (!ProbeConfigTrusted(folder, file, &reason)) {
    *note = "[conf] WARNING: " + file + " is not read: " + reason +
            " -- only a file that root or this server's account owns, in a folder nobody else can write, is read";
    return false;
  }
  CStringBuffer bytes;
  char mode[32];
  if (bytes.ReadFile(file.c_str()) < 0 ||
      PeekBuffer(&bytes, "mode", mode, sizeof mode) != 1 || !EqualsNoCase(mode, "probe")) {
    *note = "[conf] WARNING: " + file +
            " is not read: it does not set mode = probe, and the central server never takes its settings from the "
            "probe data home";
    return false;
  }
  return true;
}

int ConfigPeekValue(const char* key, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  char folder[kDataHomeMax + 1];
  EnsureDataHome(folder);
  std::string cnf = DataHomeJoin(folder, "norvand.cnf");
  std::string bak = cnf + ".bak";
  char probe[kDataHomeMax + 1];
  ProbeDataHome(probe, sizeof probe, false);
  std::string probeCnf = probe[0] ? DataHomeJoin(probe, "norvand.cnf") : "";

  std::string chosen;
  std::string note;
  if (cnf.size() <= 421 && ConfigFileReadable(cnf.c_str()))
    chosen = cnf;
  else if (bak.size() <= 429 && ConfigFileReadable(bak.c_str()))
    chosen = bak;
  else if (!probeCnf.empty() && probeCnf.size() <= 421 && ConfigFileReadable(probeCnf.c_str()) &&
           ProbeConfigUsable(probe, probeCnf, &note))
    chosen = probeCnf;
  if (chosen.empty()) return 0;

  CStringBuffer file;
  if (file.ReadFile(chosen.c_str()) < 0) return 0;
  return PeekBuffer(&file, key, buffer, size);
}
