// Unit file writing and systemctl calls (posix_spawn, no shell).
#include "platform/host/unit_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kUnitName = "NorvaneMonitorService.service";

std::string UnitPath(const nv_unit_place_t& place) { return place.unitFolder + "/" + kUnitName; }

// Quotes a path for ExecStart: inside double quotes '\' and '"' are escaped,
// and '%' is doubled so that no specifier is expanded.
std::string QuoteForUnit(const std::string& path) {
  std::string q = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') q += '\\';
    if (c == '%') q += '%';
    q += c;
  }
  return q + "\"";
}

void SleepMs(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int Systemctl(const nv_unit_place_t& place, std::initializer_list<const char*> args, std::string* out = nullptr) {
  std::vector<const char*> v(args);
  v.push_back(nullptr);
  return RunSystemctl(place, v.data(), out);
}

// The unit's state word ("active", "deactivating", "inactive", ...); empty
// when the service manager could not be asked.
std::string ActiveState(const nv_unit_place_t& place) {
  std::string out;
  if (Systemctl(place, {"is-active", kUnitName}, &out) < 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

nv_unit_place_t UnitPlaceFromEnvironment() {
  nv_unit_place_t p;
  if (const char* d = getenv("NORVANE_UNIT_DIR"); d && *d) p.unitFolder = d;
  if (const char* s = getenv("NORVANE_SYSTEMCTL"); s && *s) p.systemctl = s;
  return p;
}

std::string UnitFileText(const std::string& programPath) {
  // The crash helper sits beside the program; "-": its outcome never
  // changes the service's result.
  const size_t slash = programPath.find_last_of('/');
  const std::string helper = (slash == std::string::npos ? std::string() : programPath.substr(0, slash + 1)) +
                             "qvappwer";
  return "# Written by norvand installauto/installman; removed by norvand -remove.\n"
         "[Unit]\n"
         "Description=Norvane Monitor Service\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "NotifyAccess=main\n"
         "ExecStart=" + QuoteForUnit(programPath) + "\n"
         "ExecStopPost=-" + QuoteForUnit(helper) + " --service-exit\n"
         "TimeoutStopSec=40\n"
         // A central with a thousand probes holds three descriptors for each
         // beside its stores' files: far above the default of 1024.
         "LimitNOFILE=" + std::to_string(kUnitOpenFiles) + "\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

namespace {

// Reads a pipe to its end, keeping at most 4096 bytes.
void DrainPipe(int fd, std::string* into) {
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0 && into->size() < 4096) into->append(buf, static_cast<size_t>(n));
}

}  // namespace

int RunSystemctl(const nv_unit_place_t& place, const char* const* args, std::string* out, std::string* err) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(place.systemctl.c_str()));
  for (const char* const* a = args; *a; ++a) argv.push_back(const_cast<char*>(*a));
  argv.push_back(nullptr);
  int outFds[2] = {-1, -1};
  int errFds[2] = {-1, -1};
  if ((out && pipe2(outFds, O_CLOEXEC) != 0) || (err && pipe2(errFds, O_CLOEXEC) != 0)) {
    for (int fd : {outFds[0], outFds[1], errFds[0], errFds[1]})
      if (fd >= 0) close(fd);
    return -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out) posix_spawn_file_actions_adddup2(&fa, outFds[1], STDOUT_FILENO);
  if (err) posix_spawn_file_actions_adddup2(&fa, errFds[1], STDERR_FILENO);
  pid_t pid;
  int rc = posix_spawn(&pid, place.systemctl.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (out) close(outFds[1]);
  if (err) close(errFds[1]);
  // Standard error is short (one refusal): it is read once standard output
  // has ended, without a deadlock on a full pipe.
  if (rc == 0 && out) DrainPipe(outFds[0], out);
  if (rc == 0 && err) DrainPipe(errFds[0], err);
  if (out) close(outFds[0]);
  if (err) close(errFds[0]);
  if (rc != 0) return -1;
  int st;
  while (waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int InstallUnit(const nv_unit_place_t& place, const std::string& programPath, bool automaticStart,
                std::string* reason) {
  const std::string path = UnitPath(place);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (reason) *reason = "the unit file " + path + " was not created: " + strerror(errno);
    return -1;
  }
  const std::string text = UnitFileText(programPath);
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  close(fd);
  if (!ok) {
    unlink(path.c_str());
    if (reason) *reason = "the unit file " + path + " could not be written";
    return -1;
  }
  if (Systemctl(place, {"daemon-reload"}) != 0) {
    if (reason) *reason = "the unit file " + path + " was written but the service manager did not reload";
    return -1;
  }
  if (automaticStart && Systemctl(place, {"enable", kUnitName}) != 0) {
    if (reason) *reason = std::string("the unit ") + kUnitName + " was installed but could not be enabled";
    return -1;
  }
  return 0;
}

int RemoveUnit(const nv_unit_place_t& place, std::string* reason) {
  const std::string path = UnitPath(place);
  if (access(path.c_str(), F_OK) != 0) {
    if (reason) *reason = "the unit file " + path + " does not exist";
    return -1;
  }
  // Only a running unit is sent a stop; one that is already stopping only
  // gets the wait.
  std::string state = ActiveState(place);
  if (state == "active" && Systemctl(place, {"stop", "--no-block", kUnitName}) != 0) {
    if (reason) *reason = std::string("the unit ") + kUnitName + " could not be stopped";
    return -1;
  }
  for (int i = 0; i < 100; ++i) {
    state = ActiveState(place);
    // Ended, or the query failed: stop waiting.
    if (state != "active" && state != "deactivating" && state != "activating" && state != "reloading") break;
    SleepMs(100);
  }
  Systemctl(place, {"disable", "--quiet", kUnitName});
  if (unlink(path.c_str()) != 0) {
    if (reason) *reason = "the unit file " + path + " could not be deleted: " + strerror(errno);
    return -1;
  }
  Systemctl(place, {"daemon-reload"});
  return 0;
}
