// The load, check, save and discard of General Settings.
#include "controlpanel/settings/general_settings.h"

#include <imgui.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "controlpanel/certificates/https_check.h"
#include "controlpanel/certificates/store_list.h"
#include "controlpanel/jobs/db_check_job.h"
#include "controlpanel/nvgui_state.h"
#include "controlpanel/service_control.h"
#include "controlpanel/settings/database_access.h"
#include "controlpanel/settings/database_pages.h"
#include "controlpanel/widgets/message_box.h"
#include "service/config/config.h"
#include "service/datahome/data_home.h"

namespace {

// Copies text into a field of size bytes (cut at size - 1); true when the
// text was longer than the field holds.
bool Fill(char* field, size_t size, const char* text, int32_t length) {
  const size_t n = length < 0 ? 0 : size_t(length);
  const size_t copied = n < size - 1 ? n : size - 1;
  if (copied > 0) memcpy(field, text, copied);
  field[copied] = 0;
  return n > copied;
}

bool FillFrom(char* field, size_t size, const CStringBuffer& value) {
  return Fill(field, size, value.CStr(), value.Length());
}

void Store(CStringBuffer& target, const char* field) { target.Assign(field, int32_t(strlen(field))); }

void ShowSaveBox(CNVGUI& gui, const std::string& text) {
  // Opened by DrawGeneralSettingsMessages at the caller's window level, so
  // that it stays on screen after the dialog that saved has closed.
  gui.generalSettings.saveMessage = text;
  gui.generalSettings.saveBoxPending = true;
}

std::string DefaultTsdbFolder(const CNVConfig& config) {
  std::string folder;
  if (config.datadir.Length() > 0) {
    folder.assign(config.datadir.CStr(), size_t(config.datadir.Length()));
  } else {
    char home[kDataHomeMax + 1];
    EnsureDataHome(home);
    folder = home;
  }
  std::string text = folder + "/tsdb";
  if (text.size() > 405) text.resize(405);
  return text;
}

}  // namespace

void WipeField(void* field, size_t size) { explicit_bzero(field, size); }

int StartTypeAction(int current, int choice, bool manualClicked) {
  switch (current) {
    case 2:
      return choice == 0 ? 0 : 2;
    case 3:
      return choice == 0 ? 1 : 0;
    case 4:
      if (choice == 0) return 1;
      return manualClicked ? 2 : 0;
    default:
      return choice == 0 ? 1 : 2;
  }
}

bool SaveBlockedByStore(const nv_general_settings_t& gs) {
  return gs.httpsOn && gs.certSource == 1 && gs.storeSpec[0] == 0;
}

void LoadSettingsIntoDialog(CNVGUI& gui) {
  nv_general_settings_t& gs = gui.generalSettings;
  CNVConfig* config = gui.Config();
  gs.keepStored = 0;
  gs.loaded = false;
  ResetCertificateCheck(gui);
  gs.startType = ServiceStartType();
  if (config == nullptr) return;
  config->Load();
  config->OpenSealedSecrets(true);
  CNVConfig& c = *config;

  DatabaseFieldsFromConfig(c, &gs.db);
  uint32_t dbKeep = 0;
  if (c.dbaddr.Length() > kDbFieldMax) dbKeep |= 0x001;
  if (c.dbuser.Length() > kDbFieldMax) dbKeep |= 0x002;
  if (c.dbpass.Length() > kDbFieldMax) dbKeep |= 0x004;
  if (c.dbname.Length() > kDbFieldMax) dbKeep |= 0x008;
  if (c.dbpath.Length() > kDbFieldMax) dbKeep |= 0x010;
  gs.db.keepStored = dbKeep;

  if (FillFrom(gs.httpAddress, sizeof gs.httpAddress, c.httpaddr)) gs.keepStored |= kKeepHttpAddr;
  if (gs.httpAddress[0] == 0) snprintf(gs.httpAddress, sizeof gs.httpAddress, "%s", kAllIpAddresses);
  gs.httpOn = c.httpport != 0;
  gs.httpPort = c.httpport == 0 ? 80 : int32_t(c.httpport > 65535 ? 65535 : c.httpport);
  gs.httpsOn = c.httpsport != 0;
  gs.httpsPort = c.httpsport == 0 ? 8443 : int32_t(c.httpsport > 65535 ? 65535 : c.httpsport);
  gs.probePort = int32_t(c.probelistenport > 1000000 ? 1000000 : c.probelistenport);

  gs.certSource = c.sslcertsource == 1 ? 1 : 0;
  if (FillFrom(gs.certPath, sizeof gs.certPath, c.sslcertpath)) gs.keepStored |= kKeepCertPath;
  if (FillFrom(gs.keyPath, sizeof gs.keyPath, c.sslkeypath)) gs.keepStored |= kKeepKeyPath;
  if (FillFrom(gs.chainPath, sizeof gs.chainPath, c.sslchainpath)) gs.keepStored |= kKeepChainPath;
  if (FillFrom(gs.storeSpec, sizeof gs.storeSpec, c.sslstorespec)) gs.keepStored |= kKeepStoreSpec;
  WipeField(gs.certPassword, sizeof gs.certPassword);
  if (FillFrom(gs.certPassword, sizeof gs.certPassword, c.sslpassword)) gs.keepStored |= kKeepCertPassword;

  gs.manualClicked = false;
  gs.bootStart = ServiceCanStartAtBoot();
  if (!gs.bootStart) {
    gs.startChoice = 1;  // nothing starts it at boot on this system
  } else if (gs.startType == 2) {
    gs.startChoice = 0;
  } else if (gs.startType == 3 || gs.startType == 4) {
    gs.startChoice = 1;
  } else {
    gs.startChoice = c.manualstart != 0 ? 1 : 0;
  }
  gs.showQuickStart = c.showquickstart != 0;

  gs.logMaxMb = c.logmaxmb == 0 ? 20 : int32_t(c.logmaxmb > 10240 ? 10240 : c.logmaxmb);
  if (FillFrom(gs.tsdbDir, sizeof gs.tsdbDir, c.tsdbdir)) gs.keepStored |= kKeepTsdbDir;
  gs.defaultTsdbDir = DefaultTsdbFolder(c);
  gs.loaded = true;
}

int ValidateProbeGatewayPort(const CNVGUI& gui, std::string* text) {
  const nv_general_settings_t& gs = gui.generalSettings;
  text->clear();
  int httpsPort = 0;
  if (gs.httpsOn) {
    httpsPort = gs.httpsPort;
  } else if (!gs.httpOn) {
    httpsPort = 8443;  // the service still starts HTTPS on 8443
  }
  const uint32_t port = uint32_t(gs.probePort);
  char line[256];
  if (port > 65535) {
    *text = "The remote probe gateway port must be 0 (off) or a port from 1 to 65535.";
    return 1;
  }
  if (port == 0) return 0;
  if (httpsPort != 0 && int(port) == httpsPort) {
    snprintf(line, sizeof line,
             "The gateway cannot share the web console's port: %d is the console's HTTPS port. Choose another "
             "port, or 0 to turn the gateway off.",
             int(port));
    *text = line;
    return 2;
  }
  if (gs.httpOn && int(port) == gs.httpPort) {
    snprintf(line, sizeof line,
             "The gateway cannot share the web console's port: %d is the console's HTTP port. Choose another "
             "port, or 0 to turn the gateway off.",
             int(port));
    *text = line;
    return 3;
  }
  return 0;
}

int SaveGeneralSettings(CNVGUI& gui, bool applyStartType) {
  nv_general_settings_t& gs = gui.generalSettings;
  gs.saveMessage.clear();
  std::string problem;
  if (ValidateProbeGatewayPort(gui, &problem) != 0) {
    ShowSaveBox(gui, "The settings were NOT saved: " + problem);
    return 3;
  }
  if (ValidateDatabaseAddress(gs.db, &problem) != 0) {
    ShowSaveBox(gui, "The settings were NOT saved: " + problem);
    return 3;
  }
  CNVConfig* config = gui.Config();
  if (config == nullptr) {
    ShowSaveBox(gui, "The settings were NOT saved: no configuration is loaded.");
    return 3;
  }
  CNVConfig& c = *config;
  const nv_database_fields_t& db = gs.db;
  c.dbtype = db.type == 2 || db.type == 3 ? uint32_t(db.type) : 1;
  if (!(db.keepStored & 0x001)) Store(c.dbaddr, db.address);
  if (!(db.keepStored & 0x002)) Store(c.dbuser, db.user);
  if (!(db.keepStored & 0x004)) Store(c.dbpass, db.password);
  if (!(db.keepStored & 0x008)) Store(c.dbname, db.name);
  if (!(db.keepStored & 0x010)) Store(c.dbpath, db.file);
  c.dbport = uint32_t(db.port);

  if (!(gs.keepStored & kKeepHttpAddr)) {
    if (strcasecmp(gs.httpAddress, kAllIpAddresses) == 0) {
      c.httpaddr.Assign("", 0);
    } else {
      Store(c.httpaddr, gs.httpAddress);
    }
  }
  c.httpport = gs.httpOn ? uint32_t(gs.httpPort) : 0;
  c.httpsport = gs.httpsOn ? uint32_t(gs.httpsPort) : 0;
  c.probelistenport = uint32_t(gs.probePort);

  if (!(gs.keepStored & kKeepCertPath)) Store(c.sslcertpath, gs.certPath);
  if (!(gs.keepStored & kKeepKeyPath)) Store(c.sslkeypath, gs.keyPath);
  if (!(gs.keepStored & kKeepChainPath)) Store(c.sslchainpath, gs.chainPath);
  if (!(gs.keepStored & kKeepStoreSpec)) Store(c.sslstorespec, gs.storeSpec);
  if (!(gs.keepStored & kKeepCertPassword)) Store(c.sslpassword, gs.certPassword);
  c.sslcertsource = gs.certSource == 1 ? 1 : 0;

  c.logmaxmb = gs.logMaxMb < 1 ? 20 : uint32_t(gs.logMaxMb);
  if (!(gs.keepStored & kKeepTsdbDir)) Store(c.tsdbdir, gs.tsdbDir);

  // The start type is the service manager's: a change it refuses is told
  // after the file is written. Without a service manager there is none to
  // change, and the stored choice stays as it is.
  std::string startTypeProblem;
  if (applyStartType && gs.bootStart) {
    c.manualstart = gs.startChoice == 1 ? 1 : 0;
    const int action = StartTypeAction(gs.startType, gs.startChoice, gs.manualClicked);
    const int failed = action == 1 ? SetServiceAutoStart() : action == 2 ? SetServiceManualStart() : 0;
    if (failed != 0) {
      const std::string& text = LastServiceErrorText();
      startTypeProblem = std::string("the service could not be set to ") +
                         (action == 1 ? "start automatically at boot" : "manual start") + ": " +
                         (text.empty() ? "the service manager refused it" : text) + " (error " +
                         std::to_string(LastServiceError()) + ")";
    }
  }
  c.showquickstart = gs.showQuickStart ? 1 : 0;
  c.dbconfirmed = 1;

  c.sealError.clear();
  c.saveError.clear();
  int rc = c.Save();
  const bool sealProblem = rc != 0 && !c.sealError.empty();
  if (rc == -1 || (rc != 0 && !sealProblem)) {
    // Not written: a refusal, a failed write (the old file stays) or no path.
    const std::string why = rc == -1 && c.saveError.empty()
                                ? "the configuration file has no path - the data home could not be resolved"
                                : c.saveError;
    ShowSaveBox(gui, "The settings were NOT saved: " + why + ".");
    rc = 3;
  } else {
    std::string text;
    if (sealProblem)
      text = "The settings were saved, but a password (the database's or the HTTPS certificate's) could not be "
             "stored: " +
             c.sealError +
             ".\n\nStart the Norvane Monitor service once (it prepares the credential key), then enter the "
             "password again.";
    if (!startTypeProblem.empty()) {
      text += (text.empty() ? "The settings were saved, but " : "\n\nAlso, ") + startTypeProblem + ".";
      if (rc == 0) rc = 1;
    }
    if (!text.empty()) ShowSaveBox(gui, text);
  }
  WipeField(gs.certPassword, sizeof gs.certPassword);
  c.ForgetOpenedSecret(kSecretSslpassword);
  if (rc != 3) {
    ApplyDatabaseSettings(gui);
    if (!applyStartType && (rc == 0 || sealProblem)) SeedFlowSettings(gui);
  }
  return rc;
}

void DiscardGeneralSettings(CNVGUI& gui) {
  nv_general_settings_t& gs = gui.generalSettings;
  WipeField(gs.certPassword, sizeof gs.certPassword);
  if (gui.Config() != nullptr) gui.Config()->ForgetOpenedSecret(kSecretSslpassword);
  ResetCertificateCheck(gui);
  gs.store.request = 0;
}

void DrawGeneralSettingsMessages(CNVGUI& gui) {
  nv_general_settings_t& gs = gui.generalSettings;
  if (gs.saveBoxPending && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
    gs.saveBoxPending = false;
    ShowMessageBox(kGsSaveBoxId, "Norvane Monitor", gs.saveMessage.c_str(), kMessageWarning);
  }
  DrawMessageBox(kGsSaveBoxId, nullptr, nullptr);
}
