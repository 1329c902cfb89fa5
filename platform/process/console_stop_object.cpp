// Console stop object over a Unix datagram socket with sender credentials.
#include "platform/process/console_stop_object.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/files/data_home_folder.h"

namespace {

bool FillAddress(const std::string& path, struct sockaddr_un* sa) {
  memset(sa, 0, sizeof *sa);
  sa->sun_family = AF_UNIX;
  if (path.size() >= sizeof sa->sun_path) return false;
  memcpy(sa->sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string ObjectPath(const std::string& runFolder) {
  return runFolder + "/" + CConsoleStopObject::kName;
}

std::string MarkPath(const std::string& runFolder) { return runFolder + "/console-serving"; }

// Whether the process lives: its /proc entry is there and it is no zombie.
bool ProcessLives(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  return static_cast<bool>(fields >> state) && state != "Z" && state != "X";
}

// Sends one empty-marker datagram; 0 when it was delivered.
int SendTo(const std::string& path, bool probeOnly) {
  struct sockaddr_un sa;
  if (!FillAddress(path, &sa)) return -1;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc = connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
  if (rc == 0 && !probeOnly) {
    const char b = 1;
    rc = send(fd, &b, 1, MSG_NOSIGNAL) == 1 ? 0 : -1;
  }
  close(fd);
  return rc == 0 ? 0 : -1;
}

}  // namespace

std::string RunFolder() { return RunFolderOf(FindDataHome(false).home); }

CConsoleStopObject::~CConsoleStopObject() {
  if (marked_) unlink(markPath_.c_str());
  if (fd_ >= 0) {
    close(fd_);
    unlink(path_.c_str());
  }
}

int CConsoleStopObject::MarkServing(std::string* reason) const {
  if (fd_ < 0) {
    if (reason) *reason = "there is no console stop object to mark";
    return -1;
  }
  const std::string temp = markPath_ + ".new";
  unlink(temp.c_str());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (reason) *reason = "the serving mark " + temp + " could not be created: " + strerror(errno);
    return -1;
  }
  char line[32];
  const int n = snprintf(line, sizeof line, "pid=%ld\n", static_cast<long>(getpid()));
  const bool wrote = write(fd, line, static_cast<size_t>(n)) == n;
  close(fd);
  if (!wrote || rename(temp.c_str(), markPath_.c_str()) != 0) {
    if (reason) *reason = "the serving mark " + markPath_ + " could not be written: " + strerror(errno);
    unlink(temp.c_str());
    return -1;
  }
  marked_ = true;
  return 0;
}

int CConsoleStopObject::Create(const std::string& runFolder, std::string* reason) {
  if (fd_ >= 0) return 0;
  std::string path = ObjectPath(runFolder);
  struct sockaddr_un sa;
  if (!FillAddress(path, &sa)) {
    if (reason) *reason = "the console stop object path " + path + " is too long";
    return -1;
  }
  // The parent (/run/norvane) is shared with the other instances and programs.
  const size_t slash = runFolder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) mkdir(runFolder.substr(0, slash).c_str(), 0755);
  if (mkdir(runFolder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (reason) *reason = "the run folder " + runFolder + " could not be created: " + strerror(errno);
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (reason) *reason = std::string("no socket for the console stop object: ") + strerror(errno);
    return -1;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  // A socket file left by a run that ended without cleaning up is replaced;
  // one that still answers belongs to a live run and is left alone. The
  // serving mark such a run left goes first: the new object must never be
  // reachable beside a mark that is not its run's.
  if (SendTo(path, true) != 0) {
    unlink(MarkPath(runFolder).c_str());
    unlink(path.c_str());
  }
  mode_t old = umask(0177);
  int rc = bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
  int err = errno;
  umask(old);
  if (rc != 0) {
    if (reason) *reason = "the console stop object " + path + " could not be created: " + strerror(err);
    close(fd);
    return -1;
  }
  fd_ = fd;
  path_ = path;
  markPath_ = MarkPath(runFolder);
  return 0;
}

bool CConsoleStopObject::Drain() {
  bool stop = false;
  for (;;) {
    char b[16];
    char ctrl[CMSG_SPACE(sizeof(struct ucred))];
    struct iovec iov = {b, sizeof b};
    struct msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = ctrl;
    m.msg_controllen = sizeof ctrl;
    ssize_t r = recvmsg(fd_, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (r < 0) {
      if (errno == EINTR) continue;
      return stop;
    }
    bool allowed = false;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        struct ucred cred;
        memcpy(&cred, CMSG_DATA(c), sizeof cred);
        allowed = cred.uid == 0 || cred.uid == geteuid();
      }
    }
    if (allowed)
      stop = true;
    else
      ++dropped_;
  }
}

int SignalConsoleStopObject(const std::string& runFolder) { return SendTo(ObjectPath(runFolder), false); }

bool ConsoleStopObjectExists(const std::string& runFolder) { return SendTo(ObjectPath(runFolder), true) == 0; }

long ConsoleRunServingPid(const std::string& runFolder) {
  std::ifstream in(MarkPath(runFolder));
  std::string line;
  long pid = 0;
  if (!std::getline(in, line) || sscanf(line.c_str(), "pid=%ld", &pid) != 1 || pid <= 0) return 0;
  return ProcessLives(pid) ? pid : 0;
}
