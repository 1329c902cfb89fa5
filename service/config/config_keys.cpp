// The keys of norvand.cnf with their defaults' members, the reader's
// conversions and the record's construction. Defaults are the member
// initialisers in config.h.
#include "service/config/config_keys.h"

#include <openssl/crypto.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service/config/sealed_value.h"

namespace {

using C = CNVConfig;
using V = ConfigConv;
using W = ConfigWrite;
constexpr ConfigSecret kNoSecret = static_cast<ConfigSecret>(0);

const nv_config_key_t kKeys[] = {
    {"dbinfo", "dbtype", V::kUnsigned, &C::dbtype, W::kAlways, 0, kNoSecret},
    {"dbinfo", "dbaddr", V::kText, &C::dbaddr, W::kAlways, 0, kNoSecret},
    {"dbinfo", "dbport", V::kUnsigned, &C::dbport, W::kAlways, 0, kNoSecret},
    {"dbinfo", "dbuser", V::kText, &C::dbuser, W::kAlways, 0, kNoSecret},
    {"dbinfo", "dbpass", V::kSecret, {}, W::kAlways, 0, kSecretDbpass},
    {"dbinfo", "dbname", V::kText, &C::dbname, W::kAlways, 0, kNoSecret},
    {"dbinfo", "dbpath", V::kText, &C::dbpath, W::kAlways, 0, kNoSecret},
    {"dbinfo", "dbconfirmed", V::kUnsigned, &C::dbconfirmed, W::kAlways, 0, kNoSecret},
    {"dbinfo", "dbtls", V::kUnsigned, &C::dbtls, W::kIfNotZero, 0, kNoSecret},
    {"dbinfo", "dbtlsca", V::kText, &C::dbtlsca, W::kIfNotEmpty, 0, kNoSecret},
    {"dbinfo", "dbtlsverify", V::kUnsigned, &C::dbtlsverify, W::kIfZero, 0, kNoSecret},
    {"dbinfo", "dbencrypt", V::kUnsigned, &C::dbencrypt, W::kIfNotZero, 0, kNoSecret},

    {"wwwinfo", "httpaddr", V::kText, &C::httpaddr, W::kAlways, 0, kNoSecret},
    {"wwwinfo", "httpport", V::kUnsigned, &C::httpport, W::kAlways, 0, kNoSecret},
    {"wwwinfo", "httpsport", V::kUnsigned, &C::httpsport, W::kAlways, 0, kNoSecret},
    {"wwwinfo", "webworkers", V::kUnsigned, &C::webworkers, W::kIfNotZero, 0, kNoSecret},
    {"wwwinfo", "webperaddress", V::kUnsigned, &C::webperaddress, W::kIfNotZero, 0, kNoSecret},
    {"wwwinfo", "consoleurl", V::kText, &C::consoleurl, W::kAlways, 0, kNoSecret},
    {"wwwinfo", "sslcertpath", V::kText, &C::sslcertpath, W::kAlways, 0, kNoSecret},
    {"wwwinfo", "sslcertsource", V::kCertSource, &C::sslcertsource, W::kCertStore, 0, kNoSecret},
    {"wwwinfo", "sslkeypath", V::kText, &C::sslkeypath, W::kIfNotEmpty, 0, kNoSecret},
    {"wwwinfo", "sslchainpath", V::kText, &C::sslchainpath, W::kIfNotEmpty, 0, kNoSecret},
    {"wwwinfo", "sslstorespec", V::kText, &C::sslstorespec, W::kIfNotEmpty, 0, kNoSecret},
    {"wwwinfo", "sslpassword", V::kSecret, {}, W::kSecretIfNotEmpty, 0, kSecretSslpassword},
    {"wwwinfo", "tsdbretentiondays", V::kRetention, &C::tsdbretentiondays, W::kAlways, 0, kNoSecret},
    {"wwwinfo", "alertarchivedays", V::kUnsigned, &C::alertarchivedays, W::kAlways, 0, kNoSecret},
    {"wwwinfo", "datadir", V::kText, &C::datadir, W::kAlways, 0, kNoSecret},
    {"wwwinfo", "tsdbdir", V::kText, &C::tsdbdir, W::kAlways, 0, kNoSecret},
    {"wwwinfo", "logmaxmb", V::kUnsigned, &C::logmaxmb, W::kAlways, 0, kNoSecret},
    {"wwwinfo", "httpisen", V::kUnsigned, &C::httpisen, W::kAlways, 0, kNoSecret},
    {"wwwinfo", "httpsaddr", V::kText, &C::httpsaddr, W::kAlways, 0, kNoSecret},
    {"wwwinfo", "httpsisen", V::kUnsigned, &C::httpsisen, W::kAlways, 0, kNoSecret},
    {"wwwinfo", "chatboten", V::kUnsigned, &C::chatboten, W::kAlways, 0, kNoSecret},
    {"wwwinfo", "wwwsescookie", V::kUnsigned, &C::wwwsescookie, W::kAlways, 0, kNoSecret},
    {"wwwinfo", "wwwsslcert", V::kText, &C::wwwsslcert, W::kAlways, 0, kNoSecret},
    {"wwwinfo", "wwwsslpkey", V::kText, &C::wwwsslpkey, W::kAlways, 0, kNoSecret},
    {"wwwinfo", "wwwsslpkeypp", V::kRetired, {}, W::kNever, 0, kNoSecret},

    {"probeinfo", "mode", V::kMode, &C::mode, W::kAlways, 0, kNoSecret},
    {"probeinfo", "probename", V::kText, &C::probename, W::kAlways, 0, kNoSecret},
    {"probeinfo", "centraladdr", V::kText, &C::centraladdr, W::kAlways, 0, kNoSecret},
    {"probeinfo", "centralport", V::kUnsigned, &C::centralport, W::kAlways, 0, kNoSecret},
    {"probeinfo", "enrollsecret", V::kText, &C::enrollsecret, W::kAlways, 0, kNoSecret},
    {"probeinfo", "enrollexpires", V::kStrict64, &C::enrollexpires, W::kIfPositive, 0, kNoSecret},
    {"probeinfo", "probelistenport", V::kUnsigned, &C::probelistenport, W::kAlways, 0, kNoSecret},
    {"probeinfo", "spoolmb", V::kUnsigned, &C::spoolmb, W::kAlways, 0, kNoSecret},
    {"probeinfo", "offline_after_s", V::kUnsigned, &C::offline_after_s, W::kAlways, 0, kNoSecret},
    {"probeinfo", "sysloglistenport", V::kUnsigned, &C::sysloglistenport, W::kAlways, 0, kNoSecret},
    {"probeinfo", "traplistenport", V::kUnsigned, &C::traplistenport, W::kAlways, 0, kNoSecret},
    {"probeinfo", "qos_reflector_port", V::kUnsigned, &C::qos_reflector_port, W::kAlways, 0, kNoSecret},
    {"probeinfo", "qos_reflector_peers", V::kText, &C::qos_reflector_peers, W::kIfNotEmpty, 0, kNoSecret},
    {"probeinfo", "snmpcommunity", V::kText, &C::snmpcommunity, W::kIfNotDefault, 0, kNoSecret},
    {"probeinfo", "trapcommunities", V::kText, &C::trapcommunities, W::kIfNotEmpty, 0, kNoSecret},
    {"probeinfo", "captureinterfaces", V::kText, &C::captureinterfaces, W::kIfNotEmpty, 0, kNoSecret},
    {"probeinfo", "wineventenable", V::kUnsigned, &C::wineventenable, W::kAlways, 0, kNoSecret},
    {"probeinfo", "wineventchannels", V::kText, &C::wineventchannels, W::kAlways, 0, kNoSecret},
    {"probeinfo", "wineventxpath", V::kText, &C::wineventxpath, W::kAlways, 0, kNoSecret},
    {"probeinfo", "wineventfromoldest", V::kUnsigned, &C::wineventfromoldest, W::kAlways, 0, kNoSecret},
    {"probeinfo", "eventalertfloor", V::kSigned, &C::eventalertfloor, W::kAlways, 0, kNoSecret},
    {"probeinfo", "eventnotifymaxperpass", V::kSigned, &C::eventnotifymaxperpass, W::kAlways, 0, kNoSecret},
    {"probeinfo", "eventalertmaxage", V::kSigned64, &C::eventalertmaxage, W::kAlways, 0, kNoSecret},
    {"probeinfo", "flowlistenport", V::kUnsigned, &C::flowlistenport, W::kAlways, kFlowGivenListenPort, kNoSecret},
    {"probeinfo", "flowtopn", V::kUnsigned, &C::flowtopn, W::kAlways, kFlowGivenTopN, kNoSecret},
    {"probeinfo", "flowretentiondays", V::kUnsigned, &C::flowretentiondays, W::kAlways, kFlowGivenRetention,
     kNoSecret},
    {"probeinfo", "sflowlistenport", V::kUnsigned, &C::sflowlistenport, W::kAlways, kFlowGivenSflowPort, kNoSecret},
    {"probeinfo", "flowadvertiseaddr", V::kText, &C::flowadvertiseaddr, W::kAlways, kFlowGivenAdvertise, kNoSecret},
    {"probeinfo", "pollworkers", V::kUnsigned, &C::pollworkers, W::kAlways, 0, kNoSecret},
    {"probeinfo", "pollbudget", V::kSigned, &C::pollbudget, W::kIfNotNegative, 0, kNoSecret},
    {"probeinfo", "wmitimeout", V::kSigned, &C::wmitimeout, W::kIfNotZero, 0, kNoSecret},
    {"probeinfo", "wmitransport", V::kText, &C::wmitransport, W::kIfNotDefault, 0, kNoSecret},
    {"probeinfo", "collecttimeout", V::kSigned, &C::collecttimeout, W::kIfNotZero, 0, kNoSecret},
    {"probeinfo", "logreadings", V::kUnsigned, &C::logreadings, W::kIfNotZero, 0, kNoSecret},
    {"probeinfo", "crashrpturl", V::kText, &C::crashrpturl, W::kIfNotEmpty, 0, kNoSecret},
    {"probeinfo", "weblogtls", V::kWebLogTls, &C::weblogtls, W::kIfNotEmpty, 0, kNoSecret},

    {"loginfo", "logpath", V::kText, &C::logpath, W::kAlways, 0, kNoSecret},
    {"loginfo", "logison", V::kUnsigned, &C::logison, W::kAlways, 0, kNoSecret},
    {"loginfo", "logrollison", V::kUnsigned, &C::logrollison, W::kAlways, 0, kNoSecret},
    {"loginfo", "logrollbytes", V::kUnsigned, &C::logrollbytes, W::kAlways, 0, kNoSecret},
    {"loginfo", "logfmt", V::kUnsigned, &C::logfmt, W::kAlways, 0, kNoSecret},
    {"loginfo", "lognewfreq", V::kUnsigned, &C::lognewfreq, W::kAlways, 0, kNoSecret},
    {"loginfo", "logdbpath", V::kText, &C::logdbpath, W::kAlways, 0, kNoSecret},
    {"loginfo", "logdbison", V::kUnsigned, &C::logdbison, W::kAlways, 0, kNoSecret},
    {"loginfo", "logdbrollison", V::kUnsigned, &C::logdbrollison, W::kAlways, 0, kNoSecret},
    {"loginfo", "logdbrolldays", V::kUnsigned, &C::logdbrolldays, W::kAlways, 0, kNoSecret},

    {"mailsend", "mailsendaddr", V::kText, &C::mailsendaddr, W::kAlways, 0, kNoSecret},
    {"mailsend", "mailsendport", V::kUnsigned, &C::mailsendport, W::kAlways, 0, kNoSecret},
    {"mailsend", "mailsenduser", V::kText, &C::mailsenduser, W::kAlways, 0, kNoSecret},
    {"mailsend", "mailsendpass", V::kSecret, {}, W::kAlways, 0, kSecretMailsendpass},
    {"mailsend", "mailsendprot", V::kUnsigned, &C::mailsendprot, W::kAlways, 0, kNoSecret},

    {"runinfo", "manualstart", V::kUnsigned, &C::manualstart, W::kAlways, 0, kNoSecret},
    {"runinfo", "showquickstart", V::kUnsigned, &C::showquickstart, W::kAlways, 0, kNoSecret},
    {"runinfo", "relnseslimit", V::kUnsigned, &C::relnseslimit, W::kAlways, 0, kNoSecret},
    {"runinfo", "relntimeout", V::kUnsigned, &C::relntimeout, W::kAlways, 0, kNoSecret},
    {"runinfo", "askseslimit", V::kUnsigned, &C::askseslimit, W::kAlways, 0, kNoSecret},
    {"runinfo", "asktimeout", V::kUnsigned, &C::asktimeout, W::kAlways, 0, kNoSecret},
};

bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return *a == *b;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The C library's unsigned long conversion with a 32-bit unsigned long:
// an optional sign, digits, 4294967295 when the digits overflow, a minus
// sign wrapping the value.
uint32_t ParseUnsigned32(const char* s) {
  while (isspace(static_cast<unsigned char>(*s))) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  uint64_t v = 0;
  bool overflow = false;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + static_cast<uint64_t>(*s - '0');
    if (v > UINT32_MAX) overflow = true, v = UINT32_MAX;
  }
  if (overflow) return UINT32_MAX;
  uint32_t r = static_cast<uint32_t>(v);
  return negative ? 0u - r : r;
}

int32_t ParseSigned32(const char* s) {
  long long v = strtoll(s, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Blanks, 1 to maxDigits digits, blanks; false for anything else.
bool ParseStrictDigits(const char* s, int maxDigits, int64_t* out) {
  while (IsBlank(*s)) ++s;
  int64_t v = 0;
  int digits = 0;
  for (; *s >= '0' && *s <= '9'; ++s, ++digits) {
    if (digits == maxDigits) return false;
    v = v * 10 + (*s - '0');
  }
  if (digits == 0) return false;
  while (IsBlank(*s)) ++s;
  if (*s) return false;
  *out = v;
  return true;
}

void PrintableCopy(const char* value, char out[40]) {
  size_t n = strlen(value);
  size_t keep = n > 32 ? 32 : n;
  for (size_t i = 0; i < keep; ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    out[i] = c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?';
  }
  out[keep] = 0;
  if (n > 32) strcat(out, "...");
}

void AssignText(CStringBuffer* b, const char* value) { b->Assign(value, static_cast<int32_t>(strlen(value))); }

}  // namespace

const nv_config_key_t* ConfigKeyTable(int* count) {
  *count = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);
  return kKeys;
}

SaveKeyContext::~SaveKeyContext() {
  WipeString(&key);
}

void WipeBuffer(CStringBuffer* buffer) {
  if (buffer->Data()) OPENSSL_cleanse(buffer->Data(), static_cast<size_t>(buffer->Capacity()));
  buffer->Free();
}

CNVConfig::CNVConfig() {
  AssignText(&snmpcommunity, "public");
  AssignText(&wmitransport, "winrm");
}

CNVConfig::~CNVConfig() {
  WipeBuffer(&dbpass);
  WipeBuffer(&mailsendpass);
  WipeBuffer(&sslpassword);
}

int CNVConfig::OnKey(const char* key, const char* value, const char* section, void* record) {
  if (!key[0] || section[0]) return 0;
  CNVConfig* c = static_cast<CNVConfig*>(record);
  int count = 0;
  const nv_config_key_t* keys = ConfigKeyTable(&count);
  const nv_config_key_t* k = nullptr;
  for (int i = 0; i < count && !k; ++i)
    if (EqualsNoCase(keys[i].name, key)) k = &keys[i];
  if (!k) return 0;
  if (k->conv == V::kRetired) {
    c->wwwsslpkeyppSeen = 1;
    return 0;
  }
  ++c->keysRead;
  c->flowGiven |= k->flowBit;
  switch (k->conv) {
    case V::kUnsigned:
      c->*std::get<uint32_t C::*>(k->field) = ParseUnsigned32(value);
      if (k->field == ConfigField(&C::logmaxmb)) c->logmaxmbGiven = 1;
      break;
    case V::kSigned:
      c->*std::get<int32_t C::*>(k->field) = ParseSigned32(value);
      break;
    case V::kSigned64:
      c->*std::get<int64_t C::*>(k->field) = strtoll(value, nullptr, 10);
      break;
    case V::kText:
      AssignText(&(c->*std::get<CStringBuffer C::*>(k->field)), value);
      break;
    case V::kSecret:
      c->SetStoredSecret(k->secret, value);
      break;
    case V::kCertSource:
      c->sslcertsource = EqualsNoCase(value, "store") ? 1 : 0;
      break;
    case V::kMode:
      c->mode = EqualsNoCase(value, "probe") ? 1 : 0;
      break;
    case V::kRetention: {
      int64_t days = 0;
      if (ParseStrictDigits(value, 9, &days)) {
        c->tsdbretentiondays = static_cast<uint32_t>(days);
        c->retentionBad = 0;
        c->retentionText[0] = 0;
      } else {
        c->tsdbretentiondays = kRetentionDefaultDays;
        c->retentionBad = 1;
        PrintableCopy(value, c->retentionText);
      }
      break;
    }
    case V::kStrict64: {
      int64_t v = 0;
      c->enrollexpires = ParseStrictDigits(value, 18, &v) ? v : 0;
      break;
    }
    case V::kWebLogTls:
      AssignText(&c->weblogtls, value);
      c->weblogtlsUnknown = 0;
      c->weblogtlsMode = ParseWebLogTlsMode(value, &c->weblogtlsUnknown);
      break;
    case V::kRetired:
      break;
  }
  return 0;
}

int ParseWebLogTlsMode(const char* text, int* unknown) {
  std::string word;
  for (const char* p = text; *p; ++p) {
    if (IsBlank(*p)) continue;
    char ch = *p;
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    word += ch;
  }
  if (word.empty() || word == "summary") return 0;
  if (word == "full") return 1;
  if (word == "off") return 2;
  if (unknown) *unknown = 1;
  return 0;
}

int RetentionSettingNote(const CNVConfig& record, std::string* text) {
  char note[320];
  int n;
  if (record.retentionBad)
    n = snprintf(note, sizeof note, "[retention] %s '%s' is not a number of days; the default of %d applies",
                 "tsdbretentiondays", record.retentionText, static_cast<int>(kRetentionDefaultDays));
  else if (record.tsdbretentiondays == 0)
    n = snprintf(note, sizeof note, "[retention] %s=0: history is kept forever (set a number of days to purge)",
                 "tsdbretentiondays");
  else {
    text->clear();
    return 0;
  }
  if (n < 0 || n >= static_cast<int>(sizeof note)) {
    text->clear();
    return -1;
  }
  *text = note;
  return 1;
}
