// Decides which collected private key is the server's, which certificate
// of that key is the leaf, and which collected certificates form its chain
// (the leaf's issuer first, the root left out); then judges the leaf into
// the report and moves leaf, key and chain into the bundle.
#pragma once

#include <cstdint>
#include <string>

#include "web/cert/load/cert_collection.h"
#include "web/cert/check/cert_report.h"

struct nv_cert_bundle_t;

struct nv_cert_pairing_t {
  std::string sourceText;                                     // where the material came from, for sentences
  std::string keySourceName;                                  // the file (or store) that supplied the first key
  const std::string* paths[3] = {nullptr, nullptr, nullptr};  // certificate, key, chain file; none for the store
  bool fromStore = false;
  int64_t now = 0;
  std::string trustFile;  // CA bundle for the missing-issuer look-up; empty: the system's
};

// 1 with the bundle filled, 0 with the sentence.
int PairKeyAndBuildChain(nv_cert_collection_t& collection, const nv_cert_pairing_t& in, nv_cert_report_t& report,
                         nv_cert_bundle_t& bundle, std::string& error);
