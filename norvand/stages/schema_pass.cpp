// A schema pass with its one retry and the notice of each outcome.
#include "norvand/stages/schema_pass.h"

#include <cstdio>

#include "storage/dbu/dbu.h"

namespace {

int KeepNothing(void*, void*, const unsigned long*, int) { return 0; }

// Wakes a connection that went idle before a schema pass or its retry.
void DatabasePing(CDBU* db) {
  static const char kSql[] = "SELECT 1";
  CDBU::SelectWithRetry(db, kSql, static_cast<int32_t>(sizeof kSql - 1), KeepNothing, nullptr, nullptr);
}

}  // namespace

int RunSchemaPass(CDBU* db, int (*pass)(CDBU*), const nv_schema_pass_texts_t& texts,
                  std::vector<std::string>* notices) {
  DatabasePing(db);
  const int rc = pass(db);
  if (rc == 0) return 0;
  printf(texts.failLine, rc);
  CDBU::PrintMessages();
  DatabasePing(db);
  const int again = pass(db);
  if (again == 0) {
    notices->push_back(texts.againNotice);
    return 0;
  }
  // The error of the second run, read only now that it has failed.
  std::string notice = texts.twiceNotice;
  if (texts.twiceQuotesError) {
    const char* t = db->LastErrorText();
    notice += t && *t ? t : "(no error text)";
  }
  notices->push_back(notice);
  CDBU::PrintMessages();
  return again;
}
