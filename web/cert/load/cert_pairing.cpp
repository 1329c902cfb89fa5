// Key choice, leaf choice and chain building of a certificate load.
#include "web/cert/load/cert_pairing.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "web/cert/load/cert_bundle.h"
#include "web/cert/check/cert_judge.h"
#include "web/cert/cert_text.h"

namespace {
constexpr size_t kMaxChain = 16;

struct nv_validity_t {
  bool validNow = false;
  int64_t notAfter = 0;
};

nv_validity_t Validity(X509* cert, int64_t now) {
  nv_validity_t v;
  int64_t before = 0, after = 0;
  bool hb = Asn1TimeToUnix(X509_get0_notBefore(cert), &before);
  bool ha = Asn1TimeToUnix(X509_get0_notAfter(cert), &after);
  v.notAfter = ha ? after : INT64_MIN;
  v.validNow = hb && ha && before <= now && now <= after;
  return v;
}

bool Matches(X509* cert, EVP_PKEY* key) {
  EVP_PKEY* pub = X509_get0_pubkey(cert);
  bool ok = pub && EVP_PKEY_eq(pub, key) == 1;
  ERR_clear_error();
  return ok;
}

bool Issued(X509* issuer, X509* subject) {
  bool ok = X509_check_issued(issuer, subject) == X509_V_OK;
  ERR_clear_error();
  return ok;
}
}  // namespace

int PairKeyAndBuildChain(nv_cert_collection_t& coll, const nv_cert_pairing_t& in, nv_cert_report_t& report,
                         nv_cert_bundle_t& bundle, std::string& error) {
  const char* src = in.sourceText.c_str();
  auto fail = [&](const std::string& s) {
    error = s.substr(0, 1023);
    return 0;
  };
  const std::string tooMany =
      "more than one private key was found in " + in.sourceText + " - keep only the server's key";
  if (coll.keys.empty()) return fail(std::string("no private key was found in ") + src);
  if (coll.tooManyKeys) return fail(tooMany);

  size_t keyIndex = 0;
  if (coll.keys.size() > 1) {
    int counted = 0;
    for (size_t k = 0; k < coll.keys.size(); k++) {
      for (const auto& c : coll.certs) {
        if (Matches(c.get(), coll.keys[k].get())) {
          counted++;
          keyIndex = k;
          break;
        }
      }
    }
    if (counted == 0)
      return fail("no certificate in " + in.sourceText + " belongs to any of the " + std::to_string(coll.keys.size()) +
                  " private keys found there");
    if (counted > 1) return fail(tooMany);
  }
  EVP_PKEY* key = coll.keys[keyIndex].get();

  // The leaf: valid now beats not valid, then the later not-after, then the
  // earlier position.
  const size_t none = coll.certs.size();
  size_t leafIndex = none;
  nv_validity_t best;
  std::vector<bool> ofKey(coll.certs.size(), false), used(coll.certs.size(), false), inChain(coll.certs.size(), false);
  int certsOfKey = 0;
  for (size_t i = 0; i < coll.certs.size(); i++) {
    if (!Matches(coll.certs[i].get(), key)) continue;
    ofKey[i] = true;
    certsOfKey++;
    nv_validity_t v = Validity(coll.certs[i].get(), in.now);
    if (leafIndex == none || (v.validNow && !best.validNow) ||
        (v.validNow == best.validNow && v.notAfter > best.notAfter)) {
      leafIndex = i;
      best = v;
    }
  }
  if (leafIndex == none)
    return fail("no certificate in " + in.sourceText + " belongs to the private key from " + in.keySourceName);
  X509* leaf = coll.certs[leafIndex].get();
  used[leafIndex] = true;

  report.selfSigned = IsSelfSigned(leaf) ? 1 : 0;
  std::vector<size_t> chain;
  bool issuerMissing = false;
  if (!report.selfSigned) {
    X509* current = leaf;
    for (;;) {
      size_t winner = none;
      int bestScore = -1;
      int64_t bestAfter = INT64_MIN;
      for (size_t i = 0; i < coll.certs.size(); i++) {
        if (used[i] || ofKey[i] || !Issued(coll.certs[i].get(), current)) continue;
        nv_validity_t v = Validity(coll.certs[i].get(), in.now);
        int score = (v.validNow ? 2 : 0) + (IsSelfSigned(coll.certs[i].get()) ? 1 : 0);
        if (score > bestScore || (score == bestScore && v.notAfter > bestAfter)) {
          winner = i;
          bestScore = score;
          bestAfter = v.notAfter;
        }
      }
      if (winner == none) {
        issuerMissing = true;
        break;
      }
      used[winner] = true;
      if (IsSelfSigned(coll.certs[winner].get())) break;  // a root is never sent
      if (chain.size() >= kMaxChain) break;
      chain.push_back(winner);
      inChain[winner] = true;
      current = coll.certs[winner].get();
    }
  }

  nv_cert_judge_t judge;
  judge.leaf = leaf;
  judge.key = key;
  judge.now = in.now;
  judge.chainCount = static_cast<int>(chain.size());
  judge.issuerMissing = issuerMissing;
  judge.fromStore = in.fromStore;
  judge.trustFile = in.trustFile;
  JudgeCertificate(judge, report);

  if (certsOfKey > 1) AddCertWarning(report, "%d other certificate(s) for the same key were ignored", certsOfKey - 1);
  if (coll.keys.size() > 1) {
    std::string list;
    std::vector<std::string> seen;
    for (size_t k = 0; k < coll.keys.size(); k++) {
      if (k == keyIndex) continue;
      int s = coll.keySources[k];
      std::string name = !in.fromStore && s >= 0 && s < 3 && in.paths[s] && !in.paths[s]->empty()
                             ? CopySanitized(*in.paths[s], 1024)
                             : in.sourceText;
      bool dup = false;
      for (const auto& x : seen) dup = dup || x == name;
      if (dup) continue;
      seen.push_back(name);
      if (!list.empty()) list += ", ";
      list += name;
    }
    if (list.size() > 511) list.resize(511);
    if (list.empty()) list = in.sourceText;
    AddCertWarning(report, "%d other private key(s) in %s belong to no certificate and were ignored",
                   static_cast<int>(coll.keys.size()) - 1, list.c_str());
  }
  int unrelated = 0;
  for (size_t i = 0; i < coll.certs.size(); i++)
    if (!used[i] && !ofKey[i]) unrelated++;
  if (unrelated > 0)
    AddCertWarning(report,
                   "%d certificate(s) in the given files are not part of this certificate's chain and are not sent",
                   unrelated);

  try {
    for (size_t i : chain) bundle.chain.push_back(std::move(coll.certs[i]));
    bundle.leaf = std::move(coll.certs[leafIndex]);
    bundle.key = std::move(coll.keys[keyIndex]);
  } catch (const std::bad_alloc&) {
    FreeCertificateBundle(bundle);
    return fail("the certificate could not be loaded (out of memory)");
  }
  return 1;
}
