// A command's first lines on one line, and the two reasons that quote them.
#include "collectors/mgmt/ssh/ssh_output_texts.h"

#include <algorithm>
#include <cstdio>

#include "storage/utf8_repair.h"

namespace {

// The first lines of a command's output quoted in a reason.
constexpr size_t kQuotedLines = 3;
constexpr size_t kQuotedBytes = 160;

std::string SecondsText(int64_t ms) {
  char text[32];
  if (ms % 1000 == 0 || ms >= 10000) snprintf(text, sizeof text, "%lld s", static_cast<long long>((ms + 500) / 1000));
  else snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

// The first non-blank lines of output (at most maxLines) on one line:
// control characters as spaces, runs of spaces as one, bytes that are no
// UTF-8 as '?', lines joined by " / ", cut at a character after
// kQuotedBytes.
std::string FirstLines(const std::string& output, size_t maxLines = kQuotedLines) {
  std::string out;
  size_t lines = 0;
  size_t start = 0;
  bool cut = false;
  while (start < output.size() && lines < maxLines && !cut) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line;
    const auto* p = reinterpret_cast<const unsigned char*>(output.data());
    for (size_t i = start; i < end;) {
      int32_t consumed = 1;
      if (p[i] < 0x20 || p[i] == 0x7f) {
        if (!line.empty() && line.back() != ' ') line.push_back(' ');
      } else if (p[i] == ' ') {
        if (!line.empty() && line.back() != ' ') line.push_back(' ');
      } else if (p[i] < 0x80) {
        line.push_back(static_cast<char>(p[i]));
      } else if (utf8_check_sequence(p + i, static_cast<int32_t>(end - i), &consumed)) {
        line.append(output, i, static_cast<size_t>(consumed));
      } else {
        line.push_back('?');
      }
      i += static_cast<size_t>(std::max<int32_t>(consumed, 1));
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    start = end + 1;
    if (line.empty()) continue;
    const std::string joined = out.empty() ? line : out + " / " + line;
    if (joined.size() > kQuotedBytes) {
      size_t keep = kQuotedBytes;
      while (keep > 0 && (static_cast<unsigned char>(joined[keep]) & 0xC0) == 0x80) --keep;
      out = joined.substr(0, keep) + "...";
      cut = true;
    } else {
      out = joined;
    }
    ++lines;
  }
  return out;
}

}  // namespace

std::string SshTooMuchOutputText(const std::string& where, const std::string& output) {
  const std::string line = FirstLines(output, 1);
  const std::string head = "The command at " + where + " printed more than 64 KiB, more than the sensor reads";
  if (line.empty()) return head + "; all of it was blank.";
  return head + "; its first line was \"" + line + "\".";
}

std::string SshStillRunningText(const std::string& where, int64_t allowedMs, bool stillSending,
                                const std::string& output) {
  const std::string after = SecondsText(allowedMs);
  const std::string lines = FirstLines(output);
  if (lines.empty()) return "The command at " + where + " had printed nothing and had not ended after " + after + ".";
  if (stillSending)
    return "The command at " + where + " was still sending output after " + after + "; its first lines were \"" +
           lines + "\".";
  return "The command at " + where + " had not ended after " + after + "; its first lines were \"" + lines + "\".";
}
