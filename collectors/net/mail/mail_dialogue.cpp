// SMTP submission, IMAP and POP3 logins and the mail round trip.
#include "collectors/net/mail/mail_dialogue.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "collect/collect_context.h"
#include "platform/host/monotonic_clock.h"
#include "platform/host/random_bytes.h"
#include "protocols/http/http_auth.h"
#include "service/config/sealed_value.h"
#include "service/net/socket_helpers.h"

const char kMailProbeBody[] = "Norvane mail-flow probe.";

namespace {

bool Fail(std::string* reason, const std::string& text) {
  if (reason) *reason = text;
  return false;
}

const auto& Quote = MailShownLine;
const auto& StartsWith = MailStartsWith;

std::string Joined(const std::vector<uint32_t>& numbers) {
  std::string s;
  for (uint32_t n : numbers) {
    if (!s.empty()) s += ',';
    s += std::to_string(n);
  }
  return s;
}

std::string Spaced(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

bool HighBytes(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
}

}  // namespace

std::string MailProbeMarker() {
  unsigned char b[6] = {};
  RandomBytes(b, sizeof b);
  const unsigned long high = (static_cast<unsigned long>(b[0]) << 24) | (static_cast<unsigned long>(b[1]) << 16) |
                             (static_cast<unsigned long>(b[2]) << 8) | b[3];
  const unsigned low = (static_cast<unsigned>(b[4]) << 8) | b[5];
  char text[16];
  snprintf(text, sizeof text, "%08lx%04x", high, low);
  return text;
}

std::string MailDateText(int64_t unixSeconds) {
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t t = static_cast<time_t>(unixSeconds);
  tm u{};
  gmtime_r(&t, &u);
  char text[48];
  snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[u.tm_wday % 7], u.tm_mday,
           kMonths[u.tm_mon % 12], u.tm_year + 1900, u.tm_hour, u.tm_min, u.tm_sec);
  return text;
}

std::string ImapQuoted(const std::string& value) {
  std::string q = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

bool SmtpSendProbe(nv_mail_io* io, const std::string& helo, bool starttls, const std::string& serverName,
                   const nv_smtp_login_t& login, const std::string& from, const std::string& to,
                   const std::string& subject, const std::string& body, std::string* reason) {
  const std::string ehlo = "EHLO " + (helo.empty() ? std::string("norvane") : helo);
  std::vector<std::string> mechanisms;
  auto command = [&](const std::string& text, char digit, const char* step,
                     std::vector<std::string>* offered = nullptr) {
    if (!io->SendLine(text)) return Fail(reason, std::string(step) + ": not sent");
    return SmtpExpectReply(io, digit, reason, step, offered);
  };
  if (!SmtpExpectReply(io, '2', reason, "greeting")) return false;
  if (!command(ehlo, '2', "EHLO", &mechanisms)) return false;
  if (starttls) {
    if (!command("STARTTLS", '2', "STARTTLS")) return false;
    if (!io->StartTls(serverName)) return Fail(reason, "TLS handshake failed");
    if (!command(ehlo, '2', "EHLO(tls)", &mechanisms)) return false;
  }
  // A server that takes mail without a login offers no AUTH: none is sent.
  if (!login.user.empty() && !mechanisms.empty()) {
    if (!io->IsTls() && !login.inClear)
      return Fail(reason, "AUTH: the server offers a login without TLS; the password is not sent in clear "
                          "(set tls=starttls or tls=implicit, or tls=none to allow it)");
    if (std::find(mechanisms.begin(), mechanisms.end(), "PLAIN") == mechanisms.end())
      return Fail(reason, "AUTH: the server offers no PLAIN login (it offers " +
                              MailShownLine(Spaced(mechanisms)) + ")");
    std::string plain;
    plain += '\0';
    plain += login.user;
    plain += '\0';
    plain += login.pass;
    std::string line = "AUTH PLAIN " + Base64Encode(plain);
    WipeString(&plain);
    const bool sent = io->SendLine(line);
    WipeString(&line);
    if (!sent) return Fail(reason, "AUTH: not sent");
    if (!SmtpExpectReply(io, '2', reason, "AUTH")) return false;
  }
  if (!command("MAIL FROM:<" + from + ">", '2', "MAIL FROM")) return false;
  if (!command("RCPT TO:<" + to + ">", '2', "RCPT TO")) return false;
  if (!command("DATA", '3', "DATA")) return false;
  const std::string marker = subject.size() > 12 ? subject.substr(subject.size() - 12) : subject;
  std::vector<std::string> message = {"From: <" + from + ">",
                                      "To: <" + to + ">",
                                      "Subject: " + subject,
                                      "Date: " + MailDateText(static_cast<int64_t>(time(nullptr))),
                                      "Message-ID: <" + marker + "@" + MailHostName() + ">",
                                      ""};
  std::string text = body.empty() ? std::string(kMailProbeBody) : body;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '.') line.insert(0, ".");
    message.push_back(line);
    start = end + 1;
  }
  for (const std::string& line : message) io->SendLine(line);
  if (!command(".", '2', "message accept")) return false;
  io->SendLine("QUIT");
  return true;
}

std::string ImapNextTag(int* counter) {
  char tag[24];
  snprintf(tag, sizeof tag, "a%03d", (*counter)++);
  return tag;
}

bool ImapLogin(bool starttls, nv_mail_io* io, const std::string& serverName, const std::string& user,
               const std::string& pass, int* counter, std::string* reason) {
  std::string line;
  if (!io->ReadLine(&line) || !StartsWith(line, "* OK")) return Fail(reason, "imap greeting");
  if (starttls) {
    const std::string tag = ImapNextTag(counter);
    if (!io->SendLine(tag + " STARTTLS")) return Fail(reason, "STARTTLS: not sent");
    if (!ImapReadTagged(io, tag, nullptr, reason, "STARTTLS")) return false;
    if (!io->StartTls(serverName)) return Fail(reason, "TLS handshake failed");
  }
  // LOGIN with each value as a quoted string, or as a literal when it holds
  // bytes above 127: "{N}", the server's "+" and then the bytes.
  const std::string tag = ImapNextTag(counter);
  std::string current = tag + " LOGIN";
  bool sent = true;
  for (const std::string* value : {&user, &pass}) {
    if (!HighBytes(*value)) {
      std::string q = ImapQuoted(*value);
      current += " " + q;
      WipeString(&q);
      continue;
    }
    current += " {" + std::to_string(value->size()) + "}";
    sent = io->SendLine(current);
    WipeString(&current);
    if (!sent) break;
    if (!io->ReadLine(&line)) return Fail(reason, "LOGIN: no reply");
    if (!StartsWith(line, "+")) return Fail(reason, "LOGIN: " + Quote(line));
    current = *value;
  }
  if (sent) sent = io->SendLine(current);
  WipeString(&current);
  if (!sent) return Fail(reason, "LOGIN: not sent");
  if (!ImapReadTagged(io, tag, nullptr, reason, "LOGIN")) return false;
  const std::string select = ImapNextTag(counter);
  if (!io->SendLine(select + " SELECT INBOX")) return Fail(reason, "SELECT: not sent");
  return ImapReadTagged(io, select, nullptr, reason, "SELECT");
}

bool ImapSearchSubject(nv_mail_io* io, const std::string& text, const std::string& from, int* counter,
                       std::vector<uint32_t>* uids, std::string* reason) {
  uids->clear();
  const std::string tag = ImapNextTag(counter);
  std::string command = tag + " UID SEARCH";
  if (!from.empty()) command += " FROM " + ImapQuoted(from);
  command += " SUBJECT " + ImapQuoted(text);
  if (!io->SendLine(command)) return Fail(reason, "SEARCH: not sent");
  std::vector<std::string> lines;
  if (!ImapReadTagged(io, tag, &lines, reason, "SEARCH")) return false;
  for (const std::string& line : lines) ImapSearchNumbers(line, uids);
  return true;
}

bool ImapProbeMessages(nv_mail_io* io, const std::vector<uint32_t>& uids, int* counter,
                       std::vector<nv_mail_probe_t>* probes, std::string* reason) {
  probes->clear();
  if (uids.empty()) return true;
  const std::string tag = ImapNextTag(counter);
  if (!io->SendLine(tag + " UID FETCH " + Joined(uids) + " (UID INTERNALDATE BODY.PEEK[HEADER.FIELDS (SUBJECT)])"))
    return Fail(reason, "FETCH: not sent");
  std::vector<std::string> lines;
  if (!ImapReadTagged(io, tag, &lines, reason, "FETCH")) return false;
  for (const std::string& response : lines) {
    const uint32_t uid = ImapFetchedProbeUid(response);
    if (!uid || std::find(uids.begin(), uids.end(), uid) == uids.end()) continue;
    if (std::any_of(probes->begin(), probes->end(), [uid](const nv_mail_probe_t& p) { return p.uid == uid; })) continue;
    probes->push_back({uid, ImapFetchedArrival(response)});
  }
  return true;
}

std::vector<uint32_t> MailProbesToRemove(const std::vector<nv_mail_probe_t>& probes,
                                         const std::vector<uint32_t>& thisRun, int64_t nowUnix, int64_t budgetMs) {
  const int64_t budgetS = (std::max<int64_t>(budgetMs, 0) + 999) / 1000;
  std::vector<uint32_t> out;
  for (const nv_mail_probe_t& p : probes) {
    const bool ours = std::find(thisRun.begin(), thisRun.end(), p.uid) != thisRun.end();
    const bool stale = p.arrived >= 0 && nowUnix - p.arrived > budgetS;
    if (ours || stale) out.push_back(p.uid);
  }
  return out;
}

bool ImapHasUidplus(nv_mail_io* io, int* counter) {
  const std::string tag = ImapNextTag(counter);
  if (!io->SendLine(tag + " CAPABILITY")) return false;
  std::vector<std::string> lines;
  if (!ImapReadTagged(io, tag, &lines, nullptr, "CAPABILITY")) return false;
  for (const std::string& line : lines) {
    if (line.size() < 13 || !MailEqualsNoCase(line.substr(0, 13), "* CAPABILITY ")) continue;
    size_t pos = 13;
    while (pos < line.size()) {
      size_t end = line.find(' ', pos);
      if (end == std::string::npos) end = line.size();
      if (MailEqualsNoCase(line.substr(pos, end - pos), "UIDPLUS")) return true;
      pos = end + 1;
    }
  }
  return false;
}

bool ImapDeleteMessages(nv_mail_io* io, const std::vector<uint32_t>& uids, int* counter, bool uidplus) {
  if (uids.empty()) return true;
  const std::string set = Joined(uids);
  const std::string store = ImapNextTag(counter);
  if (!io->SendLine(store + " UID STORE " + set + " +FLAGS.SILENT (\\Deleted)")) return false;
  if (!ImapReadTagged(io, store, nullptr, nullptr, "STORE")) return false;
  if (!uidplus) return true;
  const std::string expunge = ImapNextTag(counter);
  if (!io->SendLine(expunge + " UID EXPUNGE " + set)) return false;
  return ImapReadTagged(io, expunge, nullptr, nullptr, "EXPUNGE");
}

void ImapLogout(nv_mail_io* io, int* counter) {
  const std::string tag = ImapNextTag(counter);
  if (!io->SendLine(tag + " LOGOUT")) return;
  ImapReadTagged(io, tag, nullptr, nullptr, "LOGOUT");
}

bool Pop3Check(const std::string& user, nv_mail_io* io, const std::string& pass, std::string* reason,
               bool starttls, const std::string& serverName) {
  std::string line;
  if (!io->ReadLine(&line) || !StartsWith(line, "+OK")) return Fail(reason, "pop3 greeting");
  if (starttls) {
    if (!io->SendLine("STLS")) return Fail(reason, "STLS: not sent");
    if (!io->ReadLine(&line)) return Fail(reason, "STLS: no reply");
    if (!StartsWith(line, "+OK")) return Fail(reason, "STLS: " + Quote(line));
    if (!io->StartTls(serverName)) return Fail(reason, "TLS handshake failed");
  }
  if (!io->SendLine("USER " + user)) return Fail(reason, "USER: not sent");
  if (!io->ReadLine(&line)) return Fail(reason, "USER: no reply");
  if (!StartsWith(line, "+OK")) return Fail(reason, "USER: " + Quote(line));
  std::string command = "PASS " + pass;
  const bool sent = io->SendLine(command);
  WipeString(&command);
  if (!sent) return Fail(reason, "PASS: not sent");
  if (!io->ReadLine(&line) || !StartsWith(line, "+OK")) return Fail(reason, "PASS refused");
  if (!io->SendLine("STAT")) return Fail(reason, "STAT: not sent");
  if (!io->ReadLine(&line)) return Fail(reason, "STAT: no reply");
  if (!StartsWith(line, "+OK")) return Fail(reason, "STAT: " + Quote(line));
  io->SendLine("QUIT");
  return true;
}

bool MailRoundTrip(nv_mail_io* smtp, nv_mail_io* imap, const nv_mail_roundtrip_t& p, const std::string& marker,
                   int64_t budgetMs, int64_t pollGapMs, int64_t* delayMs, std::string* reason) {
  const int64_t start = static_cast<int64_t>(MonotonicMs());
  const std::string subject = kMailProbePrefix + marker;
  if (!SmtpSendProbe(smtp, p.helo, p.smtpStarttls, p.smtpHost, p.smtpLogin, p.from, p.to, subject, "", reason))
    return false;
  int counter = 1;
  if (!ImapLogin(p.imapStarttls, imap, p.imapHost, p.user, p.pass, &counter, reason)) return false;
  // The wait ends at the budget, or earlier so that the clean-up and the
  // logout still run before the collection's end.
  int64_t waitEnd = start + budgetMs;
  bool cut = false;
  const int64_t remaining = CollectRemainingMs();
  if (remaining >= 0) {
    const int64_t collectEnd = static_cast<int64_t>(MonotonicMs()) + remaining - 1000;
    if (collectEnd < waitEnd) {
      waitEnd = collectEnd;
      cut = true;
    }
  }
  bool delivered = false;
  std::vector<uint32_t> found;
  for (;;) {
    if (!ImapSearchSubject(imap, subject, p.from, &counter, &found, reason)) return false;
    if (!found.empty()) {
      delivered = true;
      break;
    }
    const int64_t now = static_cast<int64_t>(MonotonicMs());
    if (now >= waitEnd) break;
    const int64_t sleep = std::min(std::max<int64_t>(pollGapMs, 0), waitEnd - now);
    if (!SleepInterruptible(static_cast<int>(sleep))) return Fail(reason, "stopped");
    const std::string noop = ImapNextTag(&counter);
    if (imap->SendLine(noop + " NOOP")) ImapReadTagged(imap, noop, nullptr, nullptr, "NOOP");
  }
  const int64_t end = static_cast<int64_t>(MonotonicMs());
  // Clean-up: this sender's probe messages, this run's and those that came
  // in longer ago than the budget. A younger one may be another run's that
  // is still waiting for it (two sensors delivering into one mailbox).
  std::vector<uint32_t> candidates;
  std::vector<nv_mail_probe_t> probes;
  if (ImapSearchSubject(imap, kMailProbePrefix, p.from, &counter, &candidates, nullptr) &&
      ImapProbeMessages(imap, candidates, &counter, &probes, nullptr)) {
    const std::vector<uint32_t> gone = MailProbesToRemove(probes, found, static_cast<int64_t>(time(nullptr)), budgetMs);
    if (!gone.empty()) ImapDeleteMessages(imap, gone, &counter, ImapHasUidplus(imap, &counter));
  }
  ImapLogout(imap, &counter);
  if (!delivered)
    return Fail(reason, cut ? "probe not delivered within the poll interval" : "probe not delivered within budget");
  *delayMs = end - start;
  return true;
}
