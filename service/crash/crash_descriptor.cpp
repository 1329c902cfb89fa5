// Descriptor writing, its time text and the foreign-file check.
#include "service/crash/crash_descriptor.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "service/crash/crash_minidump.h"

namespace {

constexpr int kDescriptorVersion = 1402;
constexpr size_t kTimeReadLimit = 65536;
constexpr int kMaxNameLooks = 4096;

// Fills the one "%s" of a fixed line.
std::string Line(const char* format, const std::string& value) {
  std::string out;
  const char* mark = strstr(format, "%s");
  out.append(format, static_cast<size_t>(mark - format));
  out += value;
  out += mark + 2;
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string XmlEscapeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += (c < 32 && c != '\t') ? ' ' : static_cast<char>(c);
    }
  }
  return out;
}

std::string FormatReportUtcTime(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm;
  char buf[32];
  if (!gmtime_r(&t, &tm) || strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return std::string();
  return buf;
}

std::string JoinReportPath(const std::string& a, const std::string& b) {
  std::string base = a;
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  if (base.size() + 1 + b.size() > kMaxReportPath) return std::string();
  return base + "/" + b;
}

int WriteCrashDescriptor(const std::string& reportFolder, const std::string& guidText,
                         const std::string& imagePath, const std::string& werFile, const std::string& pidText,
                         const MinidumpSummary* summary, int64_t crashTime, const CrashDescriptorOrigin* origin) {
  const std::string path = JoinReportPath(reportFolder, "crashrpt.xml");
  if (path.empty()) return -1;
  if (origin) summary = nullptr;
  std::string x = "\xEF\xBB\xBF";
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<CrashRpt version=\"" + std::to_string(kDescriptorVersion) + "\">\n";
  x += Line("  <CrashGUID>%s</CrashGUID>\n", XmlEscapeText(guidText));
  x += Line("  <AppName>%s</AppName>\n", XmlEscapeText("Norvane Monitor"));
  x += Line("  <AppVersion>%s</AppVersion>\n", XmlEscapeText("1.2"));
  if (!imagePath.empty()) x += Line("  <ImageName>%s</ImageName>\n", XmlEscapeText(imagePath));
  struct utsname uts;
  if (uname(&uts) == 0) {
    x += Line("  <OperatingSystem>%s</OperatingSystem>\n",
              XmlEscapeText(std::string("Linux ") + uts.release + " " + uts.machine));
  }
  if (crashTime > 0) x += Line("  <SystemTimeUTC>%s</SystemTimeUTC>\n", FormatReportUtcTime(crashTime));
  if (summary && summary->valid) {
    char buf[96];
    if (summary->exceptionAddress != 0) {
      snprintf(buf, sizeof buf, "  <ExceptionAddress>0x%" PRIx64 "</ExceptionAddress>\n", summary->exceptionAddress);
      x += buf;
    }
    x += "  <ExceptionType>0</ExceptionType>\n";
    snprintf(buf, sizeof buf, "  <ExceptionCode>%d</ExceptionCode>\n", static_cast<int32_t>(summary->exceptionCode));
    x += buf;
  }
  if (origin && origin->signalNumber > 0) {
    x += "  <ExceptionType>0</ExceptionType>\n";
    x += "  <ExceptionCode>" + std::to_string(origin->signalNumber) + "</ExceptionCode>\n";
  }
  x += "  <CustomProps>\n";
  if (origin) {
    if (!origin->signalName.empty()) {
      x += Line("    <Prop name=\"Signal\" value=\"%s\"/>\n", XmlEscapeText(origin->signalName));
    }
    if (!pidText.empty()) x += Line("    <Prop name=\"Pid\" value=\"%s\"/>\n", XmlEscapeText(pidText));
    x += Line("    <Prop name=\"AdoptedFrom\" value=\"%s\"/>\n", XmlEscapeText(origin->source));
  } else {
    if (!werFile.empty()) x += Line("    <Prop name=\"WerFile\" value=\"%s\"/>\n", XmlEscapeText(werFile));
    if (!pidText.empty()) x += Line("    <Prop name=\"WerPid\" value=\"%s\"/>\n", XmlEscapeText(pidText));
    if (summary && summary->valid) {
      x += "    <Prop name=\"WerTid\" value=\"" + std::to_string(summary->threadId) + "\"/>\n";
    }
    x += "    <Prop name=\"AdoptedFrom\" value=\"WindowsErrorReporting\"/>\n";
  }
  x += "  </CustomProps>\n";
  x += "  <FileList>\n";
  x += "    <FileItem name=\"crashrpt.xml\" description=\"Crash description\"/>\n";
  if (origin) {
    x += "    <FileItem name=\"" + XmlEscapeText(origin->fileName) + "\" description=\"" +
         XmlEscapeText(origin->fileDescription) + "\"/>\n";
  } else {
    x += "    <FileItem name=\"crashdump.dmp\" description=\"Crash minidump\"/>\n";
  }
  x += "  </FileList>\n";
  x += "</CrashRpt>\n";

  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < x.size()) {
    ssize_t n = write(fd, x.data() + done, x.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == x.size() && fsync(fd) == 0;
  close(fd);
  return ok ? 0 : -1;
}

bool DescriptorNamesForeignFile(const std::string& text) {
  size_t pos = 0;
  for (int looks = 0; looks < kMaxNameLooks; ++looks) {
    pos = text.find("name", pos);
    if (pos == std::string::npos) return false;
    const size_t start = pos;
    pos += 4;
    if (start == 0 || !IsSpace(text[start - 1])) continue;
    size_t i = pos;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) continue;
    const char quote = text[i];
    const size_t close = text.find(quote, i + 1);
    if (close == std::string::npos) return false;
    const std::string value = text.substr(i + 1, close - i - 1);
    if (value.empty() || value == "." || value == ".." || value.find_first_of("\\/:&") != std::string::npos) {
      return true;
    }
    pos = close + 1;
  }
  return false;
}

int ReadDescriptorTime(const std::string& reports, const std::string& folderName, std::string* out) {
  const std::string folder = JoinReportPath(reports, folderName);
  const std::string path = folder.empty() ? folder : JoinReportPath(folder, "crashrpt.xml");
  if (path.empty()) return -1;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  std::string text(kTimeReadLimit, '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(got);
  const std::string tag = "<SystemTimeUTC>";
  const size_t a = text.find(tag);
  if (a == std::string::npos) return -1;
  const size_t b = text.find("</SystemTimeUTC>", a + tag.size());
  if (b == std::string::npos || b - (a + tag.size()) != 20) return -1;
  *out = text.substr(a + tag.size(), 20);
  return 0;
}
