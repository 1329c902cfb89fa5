// The store list: enumeration of the file-backed store and the list view's
// cell texts.
#include "controlpanel/certificates/store_list.h"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "controlpanel/nvgui_state.h"
#include "service/datahome/data_home.h"
#include "web/cert/cert_text.h"
#include "web/cert/load/cert_collection.h"
#include "web/cert/load/cert_password.h"
#include "web/cert/load/cert_reader.h"
#include "web/cert/serve/cert_default.h"

namespace {

struct StoreFolder {
  const char* name;   // the folder under LocalMachine
  const char* label;  // the store name shown and stored
};
constexpr StoreFolder kStores[] = {{"My", "LocalMachine\\My"}, {"WebHosting", "LocalMachine\\WebHosting"}};

std::string CommonNameUtf8(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  const int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (i < 0) return "";
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, data);
  if (n < 0) return "";
  std::string text(reinterpret_cast<char*>(utf8), size_t(n));
  OPENSSL_free(utf8);
  return CopySanitized(text, 256);
}

std::vector<std::string> DnsNames(X509* cert) {
  std::vector<std::string> names;
  GENERAL_NAMES* alt = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (alt == nullptr) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(alt); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(alt, i);
    if (g->type != GEN_DNS) continue;
    const ASN1_IA5STRING* s = g->d.dNSName;
    names.push_back(CopySanitized(
        std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), size_t(ASN1_STRING_length(s))),
        256));
  }
  GENERAL_NAMES_free(alt);
  return names;
}

std::string Thumbprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(cert, EVP_sha1(), md, &n) != 1) return "";
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < n; ++i) {
    text.push_back(hex[md[i] >> 4]);
    text.push_back(hex[md[i] & 15]);
  }
  return text;
}

// errno of opening the folder, 0 when it was read, -1 when it does not
// exist (an empty store).
int ReadStore(const std::string& folder, const StoreFolder& store, const nv_cert_password_t* pw,
              std::vector<StoreCertEntry>* out) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return errno == ENOENT || errno == ENOTDIR ? -1 : errno;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (out->size() >= size_t(kStoreListMax)) break;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    nv_cert_collection_t contents;
    std::string format, error;
    int missing = 0;
    ReadCertificateFile(path, kCertSourceStore, contents, pw, format, error, missing);
    for (const X509Ptr& cert : contents.certs) {
      if (out->size() >= size_t(kStoreListMax)) break;
      EVP_PKEY* pub = X509_get0_pubkey(cert.get());
      bool keyed = false;
      for (const PKeyPtr& key : contents.keys) {
        if (pub != nullptr && EVP_PKEY_eq(pub, key.get()) == 1) keyed = true;
      }
      if (!keyed) continue;
      StoreCertEntry e;
      e.storeName = store.label;
      e.thumbprint = Thumbprint(cert.get());
      e.storeChoice = (e.storeName + ":" + e.thumbprint).substr(0, 127);
      const std::vector<std::string> dns = DnsNames(cert.get());
      e.subject = CommonNameUtf8(cert.get());
      if (e.subject.empty() && !dns.empty()) e.subject = dns.front();
      for (const std::string& d : dns) {
        const std::string joined = e.dnsNames.empty() ? d : e.dnsNames + ", " + d;
        if (joined.size() > 511) break;
        e.dnsNames = joined;
      }
      Asn1TimeToUnix(X509_get0_notAfter(cert.get()), &e.notAfter);
      e.expiry = FormatUtcTime(e.notAfter);
      e.exportable = true;  // the key was read from the file
      out->push_back(std::move(e));
    }
    ERR_clear_error();
  }
  return 0;
}

}  // namespace

int EnumerateStoreCertificates(const std::string& certsDir, const char* password, std::vector<StoreCertEntry>* out,
                               std::string* error) {
  error->clear();
  if (out == nullptr) {
    *error = "Certificate store: invalid arguments";
    return -1;
  }
  out->clear();
  nv_cert_password_t pw;
  PreparePasswordForms(pw, password != nullptr ? password : "", -1);
  // A store that does not exist is empty; the stores cannot be opened when
  // one exists and none of those that exist opens.
  int opened = 0, lastError = 0;
  for (const StoreFolder& store : kStores) {
    const int e = ReadStore(certsDir + "/store/LocalMachine/" + store.name, store, &pw, out);
    if (e == 0) {
      ++opened;
    } else if (e > 0) {
      lastError = e;
    }
  }
  WipePassword(pw);
  if (opened == 0 && lastError != 0) {
    *error = "Certificate store: the certificate stores cannot be opened (" + SystemErrorText(lastError) + ")";
    out->clear();
    return -1;
  }
  return int(out->size());
}

int ReadCertificateStoreList(const std::string& certsDir, const char* password, std::vector<StoreCertEntry>* list,
                             std::string* error) {
  list->clear();
  const int n = EnumerateStoreCertificates(certsDir, password, list, error);
  if (n < 0 && error->empty()) *error = "the certificate store could not be read";
  return n;
}

std::string StoreListCellText(const CNVGUI& gui, int row, int column) {
  const std::vector<StoreCertEntry>& list = gui.generalSettings.store.entries;
  if (row < 0 || size_t(row) >= list.size()) return column == -1 ? "0" : "";
  const StoreCertEntry& e = list[size_t(row)];
  switch (column) {
    case -1:
      return !e.exportable && !e.inPlace ? "1" : "0";
    case 0:
      return e.subject;
    case 1:
      return e.expiry.substr(0, 10);
    case 2: {
      const std::string& t = e.thumbprint;
      if (t.size() < 5) return t.substr(0, 6) + "..." + t;
      return t.substr(0, 6) + "..." + t.substr(t.size() - 4);
    }
    case 3:
      return e.storeName;
    case 4:
      return e.exportable ? "exportable" : e.inPlace ? "in place" : "not usable";
    default:
      return "";
  }
}

void RequestStoreRead(CNVGUI& gui) { gui.generalSettings.store.request = 1; }

void RunPendingStoreRead(CNVGUI& gui) {
  nv_general_settings_t& gs = gui.generalSettings;
  nv_store_list_state_t& s = gs.store;
  if (s.request == 1) {
    s.request = 2;
    return;
  }
  if (s.request != 2) return;
  s.request = 0;
  char home[kDataHomeMax + 1];
  DataHomeGet(home, sizeof home);
  std::string error;
  if (ReadCertificateStoreList(DefaultCertFolder(home), gs.certPassword, &s.entries, &error) < 0) {
    s.error = error;
  } else {
    s.error.clear();
  }
  s.loaded = true;
  s.selected = -1;
  for (size_t i = 0; i < s.entries.size(); ++i) {
    if (strcasecmp(s.entries[i].storeChoice.c_str(), gs.storeSpec) == 0) {
      s.selected = int(i);
      break;
    }
  }
}
