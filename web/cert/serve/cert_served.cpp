// The served-certificate record and its process-wide copy.
#include "web/cert/serve/cert_served.h"

#include <mutex>

namespace {
std::mutex g_servedLock;
nv_served_cert_t g_served;
}  // namespace

void ServedCertInit(nv_served_cert_t& record) { record = nv_served_cert_t(); }

void ServedCertDestroy(nv_served_cert_t& record) {
  record.lines.clear();
  record.lines.shrink_to_fit();
  ServedCertInit(record);
}

nv_served_cert_t ServedCertGet() {
  std::lock_guard<std::mutex> lock(g_servedLock);
  return g_served;
}

void ServedCertSet(const nv_served_cert_t& record) {
  std::lock_guard<std::mutex> lock(g_servedLock);
  g_served = record;
}
