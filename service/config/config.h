// CNVConfig: the in-memory form of norvand.cnf, one member per key holding
// the key's default until Load reads the file, the three passwords kept as
// their stored (sealed) texts apart from their opened values, and the outcome
// of the last read and save. Shared by the service and the control panel.
// The byte format is config_format.h; the start-up verdict config_start.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/buffer/string_buffer.h"

class CChunkBuffer;

// The three secrets, as bits of pendingSecrets and unusableSecrets.
enum ConfigSecret : uint32_t {
  kSecretDbpass = 1,
  kSecretMailsendpass = 4,
  kSecretSslpassword = 8,
};

// Bits of flowGiven: which flow keys stood in the file.
constexpr uint32_t kFlowGivenListenPort = 1;
constexpr uint32_t kFlowGivenSflowPort = 2;
constexpr uint32_t kFlowGivenTopN = 8;
constexpr uint32_t kFlowGivenRetention = 16;
constexpr uint32_t kFlowGivenAdvertise = 32;

constexpr uint32_t kRetentionDefaultDays = 90;

// One credential key check shared by the secrets of one Save.
struct SaveKeyContext {
  bool checked = false;
  bool keyAvailable = false;
  std::string key;  // copy of the credential key taken at the first check; wiped on destruction
  std::string reason;
  SaveKeyContext() = default;
  ~SaveKeyContext();
  SaveKeyContext(const SaveKeyContext&) = delete;
  SaveKeyContext& operator=(const SaveKeyContext&) = delete;
};

class CNVConfig {
 public:
  CNVConfig();
  ~CNVConfig();  // opened secrets are wiped
  CNVConfig(const CNVConfig&) = delete;
  CNVConfig& operator=(const CNVConfig&) = delete;

  // 0 when the file was read and parsed, -1 otherwise (readOk, keysRead,
  // readError tell the outcome).
  int Load();
  // 0 written with every secret sealed or empty; 1 written but a secret could
  // not be sealed (sealError), or not written because writing failed
  // (saveError; the old file stays as it was); 3 refused (saveError); -1 no
  // path.
  int Save();
  // The whole text Save writes (every section and key, in the file's
  // layout) appended to text; false when a secret could not be sealed (it
  // is then written empty). With only given, just the keys it names (and
  // the headers of their sections).
  bool BuildText(CChunkBuffer* text, const std::vector<std::string>* only = nullptr);

  static int OnKey(const char* key, const char* value, const char* section, void* record);

  void SetStoredSecret(ConfigSecret kind, const char* value);
  // Opens the pending secrets with the credential key; returns the pending
  // and unusable bits afterwards.
  uint32_t OpenSealedSecrets(bool ensureKey);
  // Wipes the opened value; returns whether the stored text is sealed.
  bool ForgetOpenedSecret(ConfigSecret kind);
  bool StoredSecretIsSealed(ConfigSecret kind) const;
  bool StoredSecretMatches(ConfigSecret kind, const std::string& key) const;
  // The text Save writes for the secret; false with sealError set when the
  // secret could not be sealed (it is then written empty).
  bool SecretTextForSave(ConfigSecret kind, std::string* text, SaveKeyContext* ctx);

  CStringBuffer* Opened(ConfigSecret kind);
  CStringBuffer* Stored(ConfigSecret kind);
  const CStringBuffer* Stored(ConfigSecret kind) const;

  // Settings, in the order of the file's sections.
  uint32_t dbtype = 1;
  CStringBuffer dbaddr;
  uint32_t dbport = 3306;
  CStringBuffer dbuser;
  CStringBuffer dbpass;  // opened
  CStringBuffer dbname;
  CStringBuffer dbpath;
  uint32_t dbconfirmed = 0;
  uint32_t dbtls = 0;        // MySQL: require TLS to the database server
  CStringBuffer dbtlsca;     // CA file for the server's certificate (empty: the system's store)
  uint32_t dbtlsverify = 1;  // check the server's certificate and host name
  uint32_t dbencrypt = 0;    // MS SQL: require an encrypted connection
  CStringBuffer httpaddr;
  uint32_t httpport = 0;
  uint32_t httpsport = 8443;
  // Console workers and each client address's share of them; 0 keeps the
  // built-in sizes.
  uint32_t webworkers = 0;
  uint32_t webperaddress = 0;
  CStringBuffer sslcertpath;
  uint32_t sslcertsource = 0;
  CStringBuffer sslkeypath;
  CStringBuffer sslchainpath;
  CStringBuffer sslstorespec;
  CStringBuffer sslpassword;  // opened
  CStringBuffer consoleurl;
  uint32_t tsdbretentiondays = kRetentionDefaultDays;
  int retentionBad = 0;
  char retentionText[40] = {};
  uint32_t alertarchivedays = 30;
  CStringBuffer datadir;
  CStringBuffer tsdbdir;
  uint32_t logmaxmb = 20;
  int logmaxmbGiven = 0;
  int weblogtlsMode = 0;  // 0 summary, 1 full, 2 off
  int weblogtlsUnknown = 0;
  CStringBuffer weblogtls;  // as read
  uint32_t mode = 0;        // 1 remote probe, 0 central
  CStringBuffer probename;
  CStringBuffer centraladdr;
  CStringBuffer flowadvertiseaddr;
  uint32_t centralport = 8444;
  CStringBuffer enrollsecret;
  int64_t enrollexpires = 0;
  uint32_t probelistenport = 0;
  uint32_t spoolmb = 32;
  uint32_t offline_after_s = 180;
  uint32_t sysloglistenport = 514;
  uint32_t traplistenport = 162;
  uint32_t qos_reflector_port = 5088;
  // Senders besides loopback the QoS reflector answers: IPv4 addresses or CIDRs.
  CStringBuffer qos_reflector_peers;
  // The SNMP community the local probe, its sweeps and reachability checks
  // use where no credential gives one ("public" unless set).
  CStringBuffer snmpcommunity;
  // The communities SNMP notifications are accepted with, comma-separated;
  // empty means snmpcommunity's value.
  CStringBuffer trapcommunities;
  // The interfaces passive discovery captures LLDP/CDP on, comma-separated;
  // empty means the up, non-loopback interfaces of the scopes' routes.
  CStringBuffer captureinterfaces;
  uint32_t pollworkers = 16;
  int32_t pollbudget = -1;
  int32_t wmitimeout = 0;
  // How WMI hosts are asked: "winrm" (WS-Management over HTTPS, the
  // default) or "none" (WMI is not available on this platform).
  CStringBuffer wmitransport;
  int32_t collecttimeout = 0;
  // A probe: 1 logs every reading it ships (device, sensor, instance, time,
  // value), for an operator comparing what it read with the central's charts.
  uint32_t logreadings = 0;
  CStringBuffer crashrpturl;
  uint32_t wineventenable = 1;
  CStringBuffer wineventchannels;
  CStringBuffer wineventxpath;
  uint32_t wineventfromoldest = 0;
  int32_t eventalertfloor = 3;
  int32_t eventnotifymaxperpass = 20;
  int64_t eventalertmaxage = 3600;
  uint32_t flowlistenport = 2055;
  uint32_t flowtopn = 50;
  uint32_t flowretentiondays = 7;
  uint32_t sflowlistenport = 6343;
  uint32_t flowGiven = 0;
  uint32_t httpisen = 0;
  CStringBuffer httpsaddr;
  uint32_t httpsisen = 1;
  uint32_t wwwsescookie = 1;
  uint32_t chatboten = 0;
  CStringBuffer wwwsslcert;
  CStringBuffer wwwsslpkey;
  int wwwsslpkeyppSeen = 0;
  CStringBuffer logpath;
  uint32_t logison = 1;
  uint32_t logrollison = 1;
  uint32_t logrollbytes = 2097152;
  uint32_t logfmt = 0;
  uint32_t lognewfreq = 0;
  CStringBuffer logdbpath;
  uint32_t logdbison = 1;
  uint32_t logdbrollison = 1;
  uint32_t logdbrolldays = 60;
  CStringBuffer mailsendaddr;
  uint32_t mailsendport = 25;
  CStringBuffer mailsenduser;
  CStringBuffer mailsendpass;  // opened
  uint32_t mailsendprot = 0;
  uint32_t manualstart = 0;
  uint32_t showquickstart = 1;
  uint32_t relnseslimit = 43200;
  uint32_t relntimeout = 0;
  uint32_t askseslimit = 43200;
  uint32_t asktimeout = 0;

  // Bookkeeping.
  CStringBuffer path;
  int readOk = 0;
  int keysRead = 0;
  uint32_t readError = 0;  // errno of the last failed read, 0 none
  CStringBuffer dbpassStored;
  CStringBuffer mailsendpassStored;
  CStringBuffer sslpasswordStored;
  uint32_t pendingSecrets = 0;
  uint32_t unusableSecrets = 0;
  std::string sealError;
  std::string saveError;
  // Set when Load passed over the probe data home's norvand.cnf: why.
  std::string probeFileNote;
};

// The note on a rejected or keep-forever tsdbretentiondays; 1 produced, 0
// none, -1 it did not fit 320 bytes (text emptied).
int RetentionSettingNote(const CNVConfig& record, std::string* text);
// 0 summary, 1 full, 2 off; an unknown word gives 0 and sets *unknown.
int ParseWebLogTlsMode(const char* text, int* unknown);

// Overwrites the buffer's bytes with zeros and frees it.
void WipeBuffer(CStringBuffer* buffer);
