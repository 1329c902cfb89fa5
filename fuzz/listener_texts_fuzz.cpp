// Fuzz target: bytes as the syslog listener reads them (one message of
// either header form) and as event XML (the journal's rendering included):
// ParseSyslog's fields stay in range, EventXmlToTelemetry and its helpers
// read anything, and escaped journal values read back as they were.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/eventlog/journal_entry_xml.h"
#include "telemetry/listeners/syslog_parse.h"
#include "telemetry/listeners/winevent_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  TelemetryEvent s;
  ParseSyslog(data, static_cast<int64_t>(size), "192.0.2.1", 1700000000, &s);
  if (s.severity < 0 || s.severity > 7 || s.facility < -1 || s.facility > 23) __builtin_trap();
  if (s.msgid.empty() && !MessageSignature(s.message).empty()) __builtin_trap();

  const std::string text(reinterpret_cast<const char*>(data), size);
  TelemetryEvent w;
  EventXmlToTelemetry(text, 1700000000, &w);
  XmlUnescape(text);
  ParseHexKeywords(text);
  ParseIsoTime(text);
  // The journal's values, escaped into the XML, come back unchanged.
  const std::string ident = text.substr(0, text.size() / 2);
  std::map<std::string, std::string> fields = {{"SYSLOG_IDENTIFIER", ident}, {"MESSAGE", text.substr(ident.size())},
                                               {"PRIORITY", text.substr(0, 1)}};
  TelemetryEvent j;
  if (!EventXmlToTelemetry(JournalEntryXml(fields, 1700000000123456ull, "System"), 0, &j)) __builtin_trap();
  if (j.app != ident || j.ts_unix != 1700000000) __builtin_trap();
  return 0;
}
