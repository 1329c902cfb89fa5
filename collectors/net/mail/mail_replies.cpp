// Reading SMTP replies, IMAP responses, SEARCH numbers and fetched subjects.
#include "collectors/net/mail/mail_replies.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

const char kMailProbePrefix[] = "Norvane-Probe ";

namespace {

bool Fail(std::string* reason, const std::string& text) {
  if (reason) *reason = text;
  return false;
}

// The count of a literal announced at the end of a line ("... {38}"), or -1.
long long LiteralAtEnd(const std::string& line) {
  if (line.size() < 3 || line.back() != '}') return -1;
  size_t open = line.rfind('{');
  if (open == std::string::npos || open + 2 > line.size() - 1) return -1;
  long long n = 0;
  for (size_t i = open + 1; i + 1 < line.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return -1;
    n = n * 10 + (line[i] - '0');
    if (n > static_cast<long long>(kMailMaxKeptBytes)) return static_cast<long long>(kMailMaxKeptBytes) + 1;
  }
  return n;
}

// The value of "UID n" inside a FETCH response's first line, 0 when none.
uint32_t FetchUid(const std::string& response) {
  const std::string head = response.substr(0, response.find('\n'));
  std::string upper = head;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.find(" FETCH (") == std::string::npos) return 0;
  size_t at = upper.find("UID ");
  while (at != std::string::npos && at > 0 && upper[at - 1] != '(' && upper[at - 1] != ' ')
    at = upper.find("UID ", at + 1);
  if (at == std::string::npos) return 0;
  uint64_t n = 0;
  size_t i = at + 4;
  for (; i < head.size() && std::isdigit(static_cast<unsigned char>(head[i])); ++i) {
    n = n * 10 + static_cast<uint64_t>(head[i] - '0');
    if (n > 0xFFFFFFFFull) return 0;
  }
  return i > at + 4 ? static_cast<uint32_t>(n) : 0;
}

// The one Subject field of the header lines that follow the first line:
// true with its value when exactly one, unfolded, is there.
bool FetchSubject(const std::string& response, std::string* subject) {
  int found = 0;
  size_t start = response.find('\n');
  while (start != std::string::npos) {
    ++start;
    size_t end = response.find('\n', start);
    const std::string line = response.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.size() >= 8 && MailEqualsNoCase(line.substr(0, 8), "subject:")) {
      ++found;
      *subject = line.substr(8);
      if (!subject->empty() && (*subject)[0] == ' ') subject->erase(0, 1);
    } else if (found && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      return false;  // folded: not a probe's subject
    }
    start = end;
  }
  return found == 1;
}

// Adds the mechanisms of an EHLO keyword line that offers AUTH.
void AuthMechanisms(const std::string& keywordLine, std::vector<std::string>* out) {
  if (keywordLine.size() < 5 || !MailEqualsNoCase(keywordLine.substr(0, 4), "AUTH") ||
      (keywordLine[4] != ' ' && keywordLine[4] != '='))
    return;
  size_t pos = 5;
  while (pos < keywordLine.size() && out->size() < kSmtpMaxMechanisms) {
    size_t end = keywordLine.find(' ', pos);
    if (end == std::string::npos) end = keywordLine.size();
    std::string word = keywordLine.substr(pos, std::min<size_t>(end - pos, 40));
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!word.empty() && std::find(out->begin(), out->end(), word) == out->end()) out->push_back(word);
    pos = end + 1;
  }
}

}  // namespace

std::string MailShownLine(const std::string& line) {
  std::string shown;
  for (char c : line.substr(0, 60)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
  return shown;
}

bool MailStartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool MailEqualsNoCase(const std::string& text, const char* word) {
  size_t i = 0;
  for (; i < text.size() && word[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(word[i])))
      return false;
  return i == text.size() && !word[i];
}

bool SmtpExpectReply(nv_mail_io* io, char digit, std::string* reason, const std::string& step,
                     std::vector<std::string>* mechanisms) {
  if (mechanisms) mechanisms->clear();
  for (int lines = 0; lines < kMailMaxReplyLines; ++lines) {
    std::string line;
    if (!io->ReadLine(&line)) return Fail(reason, step + ": no reply");
    if (line.size() < 4) return Fail(reason, step + ": short reply");
    if (line[0] != digit) return Fail(reason, step + ": " + MailShownLine(line));
    if (mechanisms) AuthMechanisms(line.substr(4), mechanisms);
    if (line[3] == ' ') return true;
  }
  return Fail(reason, step + ": reply too long");
}

bool ImapReadTagged(nv_mail_io* io, const std::string& tag, std::vector<std::string>* untagged,
                    std::string* reason, const std::string& step) {
  const std::string tagged = tag + " ";
  size_t kept = 0;
  bool any = false;
  for (int lines = 0; lines < kMailMaxReplyLines; ++lines) {
    std::string line;
    if (!io->ReadLine(&line)) return Fail(reason, step + (any ? ": reply cut off" : ": no reply"));
    any = true;
    if (MailStartsWith(line, tagged.c_str())) {
      size_t word = tagged.size();
      size_t end = line.find(' ', word);
      const std::string status = line.substr(word, end == std::string::npos ? std::string::npos : end - word);
      if (MailEqualsNoCase(status, "OK")) return true;
      return Fail(reason, step + ": " + MailShownLine(line));
    }
    // An untagged response with literals: their bytes arrive as lines of
    // their own and belong to the response, whatever they say.
    std::string response = line;
    for (long long literal = LiteralAtEnd(line); literal >= 0; literal = LiteralAtEnd(line)) {
      if (literal > static_cast<long long>(kMailMaxKeptBytes)) return Fail(reason, step + ": reply too long");
      long long left = literal;
      while (left > 0) {
        if (!io->ReadLine(&line) || ++lines >= kMailMaxReplyLines) return Fail(reason, step + ": reply cut off");
        response += "\n" + line;
        left -= static_cast<long long>(line.size()) + 2;
        if (response.size() > kMailMaxKeptBytes) return Fail(reason, step + ": reply too long");
      }
      // Ended at a line's end: the response goes on on the next line;
      // else the last line holds the literal's end and what follows it.
      if (left == 0) {
        if (!io->ReadLine(&line) || ++lines >= kMailMaxReplyLines) return Fail(reason, step + ": reply cut off");
        response += "\n" + line;
      }
    }
    if (untagged && response.size() > 1 && response[0] == '*') {
      kept += response.size();
      if (kept > kMailMaxKeptBytes) return Fail(reason, step + ": reply too long");
      untagged->push_back(std::move(response));
    }
  }
  return Fail(reason, step + ": reply too long");
}

bool ImapSearchNumbers(const std::string& line, std::vector<uint32_t>* numbers) {
  if (line.size() < 8 || !MailEqualsNoCase(line.substr(0, 8), "* SEARCH")) return false;
  if (line.size() > 8 && line[8] != ' ') return false;
  size_t pos = 8;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    if (end == pos) break;
    uint64_t n = 0;
    for (size_t i = pos; i < end; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(line[i]))) return true;
      n = n * 10 + static_cast<uint64_t>(line[i] - '0');
      if (n > 0xFFFFFFFFull) return true;
    }
    if (n > 0) numbers->push_back(static_cast<uint32_t>(n));
    pos = end;
  }
  return true;
}

bool IsMailProbeSubject(const std::string& subject) {
  const size_t p = sizeof kMailProbePrefix - 1;
  if (subject.size() != p + 12 || subject.compare(0, p, kMailProbePrefix) != 0) return false;
  return std::all_of(subject.begin() + static_cast<long>(p), subject.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}


uint32_t ImapFetchedProbeUid(const std::string& response) {
  std::string subject;
  const uint32_t uid = FetchUid(response);
  if (!uid || !FetchSubject(response, &subject) || !IsMailProbeSubject(subject)) return 0;
  return uid;
}

int64_t ImapFetchedArrival(const std::string& response) {
  static const char kItem[] = "INTERNALDATE \"";
  const size_t n = sizeof kItem - 1;
  size_t at = std::string::npos;
  for (size_t i = 0; i + n <= response.size(); ++i) {
    if (MailEqualsNoCase(response.substr(i, n), kItem) &&
        (i == 0 || response[i - 1] == ' ' || response[i - 1] == '(')) {
      at = i + n;
      break;
    }
  }
  // "dd-Mon-yyyy hh:mm:ss +hhmm", the day perhaps a blank and one digit.
  if (at == std::string::npos || at + 26 > response.size() || response[at + 26] != '"') return -1;
  const std::string d = response.substr(at, 26);
  auto digits = [&d](size_t from, size_t count, int* value) {
    int v = 0;
    for (size_t i = from; i < from + count; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(d[i]))) return false;
      v = v * 10 + (d[i] - '0');
    }
    *value = v;
    return true;
  };
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, zh = 0, zm = 0, month = -1;
  const bool dayOk = d[0] == ' ' ? digits(1, 1, &day) : digits(0, 2, &day);
  for (int m = 0; m < 12; ++m)
    if (d.compare(3, 3, kMonths[m]) == 0) month = m;
  if (!dayOk || d[2] != '-' || month < 0 || d[6] != '-' || !digits(7, 4, &year) || d[11] != ' ' ||
      !digits(12, 2, &hour) || d[14] != ':' || !digits(15, 2, &minute) || d[17] != ':' || !digits(18, 2, &second) ||
      d[20] != ' ' || (d[21] != '+' && d[21] != '-') || !digits(22, 2, &zh) || !digits(24, 2, &zm))
    return -1;
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || zm > 59 || year < 1970) return -1;
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  const int64_t local = static_cast<int64_t>(timegm(&t));
  const int64_t zone = (zh * 3600 + zm * 60) * (d[21] == '-' ? -1 : 1);
  return local - zone;
}
