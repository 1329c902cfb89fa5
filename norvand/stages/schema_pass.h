// One schema pass of the start (the table ladder or the index pass) with
// its one retry and the notice each outcome leaves. Not the passes
// themselves: those are the storage schema's.
#pragma once

#include <string>
#include <vector>

class CDBU;

struct nv_schema_pass_texts_t {
  const char* failLine = "";     // printf format with the pass's code, after the first failure
  const char* againNotice = "";  // the retry succeeded
  const char* twiceNotice = "";  // both failed
  // With it, the twice notice ends in the database's last error text after
  // the second failure ("(no error text)" when there is none).
  bool twiceQuotesError = false;
};

// Runs pass; after a failure prints the line and the collected database
// messages and runs it once more. The notice of a retried pass joins
// notices. Returns the result of the last run.
int RunSchemaPass(CDBU* db, int (*pass)(CDBU*), const nv_schema_pass_texts_t& texts,
                  std::vector<std::string>* notices);
