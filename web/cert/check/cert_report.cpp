// Warnings and the summary line of a certificate load.
#include "web/cert/check/cert_report.h"

#include <cstdarg>
#include <cstdio>

void AddCertWarning(nv_cert_report_t& report, const char* format, ...) {
  if (report.warnings.size() >= kMaxCertWarnings) return;
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  report.warnings.emplace_back(buf);
}

std::string CertSummaryText(const nv_cert_report_t& r, size_t capacity) {
  std::string t = r.subject + "; issuer " + r.issuer + "; valid " + r.notBeforeText + " to " + r.notAfterText + " (" +
                  std::to_string(r.daysLeft) + " days left); names ";
  int listed = 0;
  if (r.names.empty()) {
    t += "none";
  } else {
    for (const auto& name : r.names) {
      if (t.size() > 2000) break;
      if (listed > 0) t += ", ";
      t += name;
      listed++;
    }
  }
  int more = static_cast<int>(r.names.size()) - listed + r.extraNameCount;
  if (more > 0) t += " (+" + std::to_string(more) + " more)";
  t += "; key " + r.keyType + " " + std::to_string(r.keyBits) + " bits";
  if (!r.curve.empty()) t += " " + r.curve;
  t += "; chain " + std::to_string(r.chainCount) + " intermediate certificate(s)";
  if (r.selfSigned) t += "; self-signed";
  if (!r.sourceText.empty()) t += "; from " + r.sourceText;
  if (t.size() > capacity) t.resize(capacity);
  return t;
}
