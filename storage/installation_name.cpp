// The installation's name in the application state table.
#include "storage/installation_name.h"

#include "platform/host/random_uuid.h"
#include "storage/discovery_settings.h"
#include "storage/dbu/dbu.h"
#include "storage/dbu/dbu_bind.h"

namespace {
constexpr char kKey[] = "installation";
}  // namespace

int InstallationName(CDBU* db, std::string* name, std::string* why) {
  name->clear();
  if (!db) {
    *why = "no database";
    return -1;
  }
  const int read = AppStateReadText(db, kKey, name);
  if (read > 0 && !name->empty()) return 0;
  if (read < 0) {
    *why = std::string("the application state could not be read: ") + db->LastErrorText();
    return -1;
  }
  char made[40];
  if (RandomUuidText(made, sizeof made) != 0) {
    *why = "no random bytes for a new name";
    return -1;
  }
  // Inserted, never written over: when another node of a cluster stored
  // one first, the insert fails and the stored one counts.
  static const char kInsert[] = "INSERT INTO nrvn_s_appstate (k, v) VALUES (?, ?)";
  CDBUBindList values;
  values.AddText(kKey);
  values.AddText(made);
  db->InsertPrepared(kInsert, sizeof kInsert - 1, &values, nullptr);
  if (AppStateReadText(db, kKey, name) <= 0 || name->empty()) {
    name->clear();
    *why = std::string("the new name could not be stored: ") + db->LastErrorText();
    return -1;
  }
  return 0;
}
