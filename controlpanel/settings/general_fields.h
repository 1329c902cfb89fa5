// The General Settings dialog's edit state, kept in CNVGUI: the four tabs'
// fields as loaded from norvand.cnf, the keep-stored bits of the text
// fields, the tab navigation, the HTTPS settings check and the certificate
// store list. Window thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controlpanel/certificates/csr_pages.h"
#include "controlpanel/settings/database_pages.h"

constexpr int kGsFieldMax = 390;          // characters of each text field
constexpr int kGsPasswordMax = 1023;      // bytes of the certificate password
constexpr char kAllIpAddresses[] = "All IP Addresses";

// Keep-stored bits above the database page's 0x001 .. 0x010: a bit set at
// load when the stored value is longer than its field; editing the field
// clears it; a field whose bit is set is not written back.
enum : uint32_t {
  kKeepHttpAddr = 0x020,
  kKeepCertPath = 0x040,
  kKeepTsdbDir = 0x080,
  kKeepKeyPath = 0x100,
  kKeepChainPath = 0x200,
  kKeepStoreSpec = 0x400,
  kKeepCertPassword = 0x800,
};

// One certificate of the store list.
struct StoreCertEntry {
  std::string storeChoice;  // "<store>:<thumbprint>", as sslcertstorespec holds it
  std::string storeName;    // "LocalMachine\My" or "LocalMachine\WebHosting"
  std::string thumbprint;   // SHA-1, 40 lower-case hex digits
  std::string subject;      // the common name, else the first DNS name
  std::string dnsNames;     // joined by ", "
  std::string expiry;       // "YYYY-MM-DD hh:mm:ss UTC"
  int64_t notAfter = 0;
  bool exportable = false;  // the private key reads
  bool inPlace = false;     // never set: no key is usable only in place here
};

// The HTTPS settings check of the dialog.
struct nv_cert_check_state_t {
  int request = 0;  // 0 idle, 1 requested, 2 runs at this frame's pump
  int status = 0;   // 0 not checked, 1 checking, 2 OK, 3 problem
  int warnings = 0;
  bool stop = false;  // the service stops at its next start
  std::string summary;
  std::string report;
};

// The certificate store list.
struct nv_store_list_state_t {
  std::vector<StoreCertEntry> entries;
  int request = 0;  // 0 idle, 1 requested, 2 reads at this frame's pump
  bool loaded = false;
  int selected = -1;
  std::string error;
};

struct nv_general_settings_t {
  nv_database_fields_t db;
  // WWW Interface Setup.
  char httpAddress[kGsFieldMax + 1] = {};  // shared by HTTP and HTTPS
  bool httpOn = false;
  int32_t httpPort = 80;
  bool httpsOn = true;
  int32_t httpsPort = 8443;
  int32_t probePort = 0;  // as entered; checked by ValidateProbeGatewayPort
  // HTTPS Certificate dialog.
  int32_t certSource = 0;  // 0 files, 1 store
  char certPath[kGsFieldMax + 1] = {};
  char keyPath[kGsFieldMax + 1] = {};
  char chainPath[kGsFieldMax + 1] = {};
  char storeSpec[kGsFieldMax + 1] = {};
  char certPassword[kGsPasswordMax + 1] = {};  // masked, wiped at every close
  // Run Options Setup.
  int32_t startChoice = 0;  // 0 automatic, 1 manual
  bool manualClicked = false;
  int startType = -1;  // the service's, as queried at load (2, 3, 4; other unknown)
  bool bootStart = true;  // a service manager can start it at boot (queried at load)
  bool showQuickStart = true;
  // Log options Setup.
  int32_t logMaxMb = 20;
  char tsdbDir[kGsFieldMax + 1] = {};
  std::string defaultTsdbDir;  // "<folder>/tsdb"
  uint32_t keepStored = 0;     // bits 0x020 .. 0x800 (the database page keeps its own)
  // Navigation.
  int tab = 0;           // 0 .. 3, set while a tab is drawn
  int requestedTab = 0;  // 0 none, 1 .. 4
  bool loaded = false;   // a configuration was loaded into the fields
  // Pickers and browsers open across frames.
  char pickerHttp[kGsFieldMax + 1] = {};
  char pickerHttps[kGsFieldMax + 1] = {};
  int32_t pickerCombo = 0;
  int32_t pickerComboHttps = 0;
  bool tsdbPickOpen = false;
  int browseOpen = -1;  // the file row whose browser is open
  // The last save's message (also shown in the box).
  std::string saveMessage;
  bool saveBoxPending = false;
  nv_cert_check_state_t check;
  nv_store_list_state_t store;
  // The certificate signing request and self-signed certificate dialogs.
  nv_csr_dialog_t csr;
  nv_csr_dialog_t selfSigned;
};
