// Start-up loading and verdict of norvand.cnf.
#include "service/config/config_start.h"

#include "service/config/config.h"
#include "service/config/config_file.h"
#include "service/datahome/data_home.h"

namespace {

// A port kept in 32 bits would be cut to 16 by the bind (70000 listens on
// 4464), so the start refuses it and names the key.
int ListenPortsCheck(const CNVConfig& config, std::string* message) {
  const struct {
    const char* section;
    const char* key;
    uint32_t value;
  } ports[] = {
      {"wwwinfo", "httpport", config.httpport},
      {"wwwinfo", "httpsport", config.httpsport},
      {"probeinfo", "centralport", config.centralport},
      {"probeinfo", "probelistenport", config.probelistenport},
      {"probeinfo", "sysloglistenport", config.sysloglistenport},
      {"probeinfo", "traplistenport", config.traplistenport},
      {"probeinfo", "qos_reflector_port", config.qos_reflector_port},
      {"probeinfo", "flowlistenport", config.flowlistenport},
      {"probeinfo", "sflowlistenport", config.sflowlistenport},
  };
  for (const auto& p : ports) {
    if (p.value <= 65535) continue;
    *message = std::string("[service] Norvane cannot start: ") + p.key + " = " + std::to_string(p.value) + " in [" +
               p.section + "] of norvand.cnf is not a port (1 to 65535, or 0 for off) -- correct it and start the "
               "service again";
    return kConfigBadPort;
  }
  // Two UDP sockets on one port both bind while only one of them receives.
  const struct {
    const char* key;
    uint32_t value;
  } udp[] = {{"sysloglistenport", config.sysloglistenport},
             {"traplistenport", config.traplistenport},
             {"qos_reflector_port", config.qos_reflector_port}};
  for (size_t i = 0; i < sizeof udp / sizeof udp[0]; ++i) {
    for (size_t j = i + 1; j < sizeof udp / sizeof udp[0]; ++j) {
      if (udp[i].value == 0 || udp[i].value != udp[j].value) continue;
      *message = std::string("[service] Norvane cannot start: ") + udp[i].key + " and " + udp[j].key +
                 " in [probeinfo] of norvand.cnf are both UDP port " + std::to_string(udp[i].value) +
                 ", and two listeners cannot share one UDP port (only one of them would receive) -- give each its "
                 "own port (or 0 for off) and start the service again";
      return kConfigBadPort;
    }
  }
  return 0;
}

}  // namespace

int ConfigCheckAtStart(const CNVConfig& config, const char* configPathText, bool backupExists, std::string* message) {
  message->clear();
  const std::string path(config.path.CStr());
  if (config.readOk && (config.mode == 1 || config.dbconfirmed == 1)) return ListenPortsCheck(config, message);
  if (config.readOk) {
    *message = "[service] Norvane is not configured: the database has not been confirmed in the control panel";
    if (config.keysRead == 0)
      *message += " (norvand.cnf at " + path + " is empty or holds no setting this server reads)";
    *message += " -- open the Norvane Monitor Control Panel and finish the Quick Start, or save General Settings";
    return kConfigNotConfirmed;
  }
  if (config.readError != 0) {
    *message = "[service] Norvane cannot read its configuration: norvand.cnf at " + path + " could not be read (error " +
               std::to_string(config.readError) +
               ") -- check that the service's account can read the file and that its volume is available, then "
               "start the service again";
    return static_cast<int>(config.readError);
  }
  *message = std::string("[service] Norvane is not configured: norvand.cnf was not found at ") + configPathText;
  char probe[kDataHomeMax + 1];
  ProbeDataHome(probe, sizeof probe, false);
  if (probe[0]) {
    std::string probeCnf = DataHomeJoin(probe, "norvand.cnf");
    if (probeCnf != configPathText) *message += " nor at " + probeCnf;
  }
  *message +=
      " -- open the Norvane Monitor Control Panel and complete the Quick Start (the service does not create it; a "
      "remote probe gets it from the probe MSI or the probe package)";
  if (backupExists) *message += " (a backup norvand.cnf.bak exists there: the control panel restores it)";
  return kConfigNotFound;
}

int ConfigLoadForStart(CNVConfig* config, std::string* message) {
  char folder[kDataHomeMax + 1];
  EnsureDataHome(folder);
  std::string path = DataHomeJoin(folder, "norvand.cnf");
  if (path.size() > 511) {
    *message = "[conf] configuration path too long -- norvand.cnf cannot be read";
    return kConfigNotFound;
  }
  config->path.Assign(path.data(), static_cast<int32_t>(path.size()));
  config->Load();
  return ConfigCheckAtStart(*config, path.c_str(), ConfigBackupExists(path.c_str()), message);
}

std::vector<std::string> ConfigStartNotices(const CNVConfig& config) {
  std::vector<std::string> lines;
  if (!config.probeFileNote.empty()) lines.push_back(config.probeFileNote);
  if (config.wwwsslpkeyppSeen)
    lines.push_back(
        "[conf] note: wwwsslpkeypp in norvand.cnf is a retired setting (an old private-key passphrase nothing used): "
        "it is ignored, and the control panel's next save drops the line");
  const struct {
    const char* name;
    ConfigSecret kind;
  } secrets[] = {{"dbpass", kSecretDbpass}, {"mailsendpass", kSecretMailsendpass}, {"sslpassword", kSecretSslpassword}};
  for (const auto& s : secrets) {
    const char* reason;
    if (config.pendingSecrets & s.kind)
      reason = "(no credential key is loaded)";
    else if (!(config.unusableSecrets & s.kind))
      continue;
    else if (config.StoredSecretIsSealed(s.kind))
      reason = "with the credential key (it was sealed under another key, or altered)";
    else
      reason = "(it is not in the encrypted form)";
    lines.push_back(std::string("[conf] WARNING: ") + s.name + " in norvand.cnf could not be opened " + reason +
                    ": it is used as EMPTY -- enter it again in the control panel");
  }
  return lines;
}
