// Journal entries as event XML.
#include "platform/eventlog/journal_entry_xml.h"

#include <cstdio>
#include <ctime>

std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

int JournalLevel(const std::string& priority) {
  if (priority.size() != 1 || priority[0] < '0' || priority[0] > '7') return 4;
  const int p = priority[0] - '0';
  if (p <= 2) return 1;
  if (p == 3) return 2;
  if (p == 4) return 3;
  if (p <= 6) return 4;
  return 5;
}

std::string JournalEntryXml(const std::map<std::string, std::string>& fields, uint64_t realtimeUsec,
                            const std::string& channel) {
  const auto field = [&](const char* name) {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  };
  const time_t secs = static_cast<time_t>(realtimeUsec / 1000000);
  struct tm tm {};
  gmtime_r(&secs, &tm);
  char when[64];
  std::snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02d.%06uZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<unsigned>(realtimeUsec % 1000000));
  std::string x = "<Event xmlns=\"http://schemas.microsoft.com/win/2004/08/events/event\"><System>";
  x += "<Provider Name=\"" + XmlEscape(field("SYSLOG_IDENTIFIER")) + "\"/>";
  x += "<EventID>" + XmlEscape(field("MESSAGE_ID")) + "</EventID>";
  x += "<Level>" + std::to_string(JournalLevel(field("PRIORITY"))) + "</Level>";
  x += "<TimeCreated SystemTime=\"" + std::string(when) + "\"/>";
  x += "<Channel>" + XmlEscape(channel) + "</Channel>";
  x += "<Computer>" + XmlEscape(field("_HOSTNAME")) + "</Computer>";
  x += "</System><EventData>";
  for (const char* name : {"MESSAGE", "_PID", "_SYSTEMD_UNIT"}) {
    auto it = fields.find(name);
    if (it != fields.end()) x += std::string("<Data Name=\"") + name + "\">" + XmlEscape(it->second) + "</Data>";
  }
  x += "</EventData></Event>";
  return x;
}
