// SshRunCommand and its parts: the step rule under the exchange's one
// deadline, the host-key store, the key files and the texts of a command
// that had not ended.
#include "collectors/mgmt/ssh/ssh_session.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/host/monotonic_clock.h"
#include "service/config/sealed_value.h"
#include "service/datahome/data_home.h"
#include "service/log/log.h"
#include "service/net/net_failure_text.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"
#include "service/net/wait_budget.h"
#include "storage/utf8_repair.h"

namespace {

constexpr size_t kOutputKept = 65536;
constexpr off_t kKeyFileMax = 64 * 1024;
// What the closing steps get once the exchange is over (or has run out), and
// each try at freeing the session; the exchange ends early enough for both
// within the thread's wait budget.
constexpr int64_t kClosingMs = 250;
constexpr int64_t kFreeMs = 250;
constexpr int64_t kEndingMs = kClosingMs + 2 * kFreeMs;
// The first lines of a command's output quoted in a reason.
constexpr size_t kQuotedLines = 3;
constexpr size_t kQuotedBytes = 160;
// Output that came this close to the end counts as still coming.
constexpr int64_t kStillSendingMs = 2000;

std::mutex g_knownHostsLock;

int64_t Now() { return static_cast<int64_t>(MonotonicMs()); }

std::string DataHomeFile(const char* name) {
  char home[PATH_MAX] = {0};
  DataHomeGet(home, sizeof home);
  if (!home[0]) return {};
  return DataHomeJoin(home, name);
}

// Runs call under the step rule: repeated while libssh2 would block, with
// waits for the socket in the direction it is blocked on, in slices of at
// most 250 ms, until the exchange's deadline. A wait that ends because the
// thread's wait budget is over ends the step too, so no call is repeated
// without waiting.
template <typename Call>
int Step(SshStepContext* c, Call call) {
  for (;;) {
    const int rc = call();
    if (rc != LIBSSH2_ERROR_EAGAIN) return rc;
    const int directions = libssh2_session_block_directions(c->session);
    int wanted = 0;
    if (directions & LIBSSH2_SESSION_BLOCK_INBOUND) wanted |= 1;
    if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) wanted |= 2;
    if (!wanted) wanted = 1;
    int slice = 250;
    if (c->deadline > 0) {
      const int64_t left = c->deadline - Now();
      if (left <= 0) {
        c->timedOut = true;
        return LIBSSH2_ERROR_TIMEOUT;
      }
      slice = static_cast<int>(std::min<int64_t>(left, 250));
    }
    int ready = 0;
    const int waited = SocketWait(c->sock, wanted, slice, 0, &ready);
    if (waited == -1) {  // stopped
      c->timedOut = true;
      return LIBSSH2_ERROR_TIMEOUT;
    }
    if (waited == -2) return LIBSSH2_ERROR_SOCKET_RECV;
    const WaitBudget& budget = ThreadWaitBudget();
    if (waited == 0 && budget.active && budget.deadline > 0 && Now() >= budget.deadline) {
      c->timedOut = true;
      return LIBSSH2_ERROR_TIMEOUT;
    }
  }
}

// The exchange's deadline: timeoutMs from now, and early enough before the
// end of the thread's wait budget for the closing steps.
int64_t ExchangeDeadline(int timeoutMs) {
  const int64_t now = Now();
  int64_t deadline = timeoutMs > 0 ? now + timeoutMs : 0;
  const WaitBudget& budget = ThreadWaitBudget();
  if (budget.active && budget.deadline > 0) {
    const int64_t last = std::max(now + 1, budget.deadline - kEndingMs);
    if (deadline == 0 || last < deadline) deadline = last;
  }
  return deadline;
}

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

std::string Base64NoPad(const unsigned char* data, size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (i + 1 < size) v |= uint32_t{data[i + 1]} << 8;
    if (i + 2 < size) v |= data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    if (i + 1 < size) out.push_back(kAlphabet[(v >> 6) & 63]);
    if (i + 2 < size) out.push_back(kAlphabet[v & 63]);
  }
  return out;
}

std::string Fingerprint(LIBSSH2_SESSION* session) {
  const char* hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
  if (!hash) return {};
  return "SHA256:" + Base64NoPad(reinterpret_cast<const unsigned char*>(hash), 32);
}

int KnownHostKeyType(int hostKeyType) {
  switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default: return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
  }
}

// The store read from the file (an empty one when there is no file yet).
LIBSSH2_KNOWNHOSTS* ReadKnownHosts(LIBSSH2_SESSION* session, const std::string& path, bool* ok) {
  LIBSSH2_KNOWNHOSTS* hosts = libssh2_knownhost_init(session);
  *ok = hosts != nullptr;
  if (!hosts || path.empty()) {
    *ok = false;
    return hosts;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || libssh2_knownhost_readfile(hosts, path.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0)
      *ok = false;
  }
  return hosts;
}

// Why a login that was answered failed: a key the library could not read,
// password logins the server does not take, or a wrong user name, password
// or key (the server tells no more).
std::string LoginRefusedText(SshStepContext* c, const std::string& where, const std::string& user,
                             const std::string& keyFile, int rc) {
  if (!keyFile.empty() && (rc == LIBSSH2_ERROR_KEYFILE_AUTH_FAILED || rc == LIBSSH2_ERROR_FILE ||
                           rc == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED))
    return "The key file " + keyFile + " could not be used: the passphrase (the SSH password) is wrong, or it holds "
           "no private key the SSH library reads.";
  if (rc == LIBSSH2_ERROR_PASSWORD_EXPIRED) return "The SSH server at " + where + " says the password has expired.";
  const char* methods = nullptr;
  Step(c, [&] {
    methods = libssh2_userauth_list(c->session, user.data(), static_cast<unsigned>(user.size()));
    return methods ? 0 : libssh2_session_last_errno(c->session);
  });
  const std::string offered = methods ? methods : "";
  const char* wanted = keyFile.empty() ? "password" : "publickey";
  if (methods && ("," + offered + ",").find(std::string(",") + wanted + ",") == std::string::npos)
    return "The SSH server at " + where + " does not take " + (keyFile.empty() ? "password" : "key") +
           " logins (it offers " + offered + ").";
  if (keyFile.empty())
    return "The SSH server at " + where + " refused the login: the user name or the password is wrong.";
  return "The SSH server at " + where + " refused the key " + keyFile + " for this user name.";
}

}  // namespace

bool SshInitOnce() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = libssh2_init(0) == 0; });
  return ready;
}

std::string SshHostKeyChangedText(const std::string& host, int port, const std::string& fingerprint) {
  return "the SSH host key of " + host + ":" + std::to_string(port) + " changed (now " + fingerprint +
         "); if that is expected, remove its line from ssh_known_hosts in the data home";
}

int SshHostKeyCheck(LIBSSH2_SESSION* session, const std::string& host, int port, std::string* fingerprint) {
  size_t length = 0;
  int type = 0;
  const char* key = libssh2_session_hostkey(session, &length, &type);
  if (!key || length == 0) return -2;
  *fingerprint = Fingerprint(session);
  std::lock_guard<std::mutex> lock(g_knownHostsLock);
  bool ok = false;
  LIBSSH2_KNOWNHOSTS* hosts = ReadKnownHosts(session, DataHomeFile("ssh_known_hosts"), &ok);
  if (!ok) {
    if (hosts) libssh2_knownhost_free(hosts);
    return -2;
  }
  libssh2_knownhost* found = nullptr;
  const int rc = libssh2_knownhost_checkp(hosts, host.c_str(), port, key, length,
                                          LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW, &found);
  libssh2_knownhost_free(hosts);
  if (rc == LIBSSH2_KNOWNHOST_CHECK_MATCH) return 0;
  if (rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) return -1;
  if (rc == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND) return 1;
  return -2;
}

bool SshHostKeyRecord(LIBSSH2_SESSION* session, const std::string& host, int port) {
  size_t length = 0;
  int type = 0;
  const char* key = libssh2_session_hostkey(session, &length, &type);
  const std::string path = DataHomeFile("ssh_known_hosts");
  if (!key || path.empty()) return false;
  std::lock_guard<std::mutex> lock(g_knownHostsLock);
  bool ok = false;
  LIBSSH2_KNOWNHOSTS* hosts = ReadKnownHosts(session, path, &ok);
  if (!ok) {
    if (hosts) libssh2_knownhost_free(hosts);
    return false;
  }
  const std::string name = "[" + host + "]:" + std::to_string(port);
  int added = libssh2_knownhost_addc(hosts, name.c_str(), nullptr, key, length, nullptr, 0,
                                     LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW |
                                         KnownHostKeyType(type),
                                     nullptr);
  // Written beside and moved over, mode 0600 whatever the umask.
  std::string text;
  libssh2_knownhost* entry = nullptr;
  libssh2_knownhost* previous = nullptr;
  while (added == 0 && libssh2_knownhost_get(hosts, &entry, previous) == 0) {
    char line[16384];
    size_t outLength = 0;
    if (libssh2_knownhost_writeline(hosts, entry, line, sizeof line, &outLength, LIBSSH2_KNOWNHOST_FILE_OPENSSH) ==
        0)
      text.append(line, outLength);
    previous = entry;
  }
  libssh2_knownhost_free(hosts);
  if (added != 0) return false;
  const std::string temp = path + ".new";
  unlink(temp.c_str());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  close(fd);
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  LogPrintf("[ssh] host key of %s:%d recorded (%s)\n", host.c_str(), port, Fingerprint(session).c_str());
  return true;
}

std::string SshReadKeyFile(const std::string& name, std::string* why) {
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
    *why = "The keyfile setting must be a plain file name in the data home's ssh_keys folder.";
    return {};
  }
  const std::string folder = DataHomeFile("ssh_keys");
  if (folder.empty()) {
    *why = "The data home is not known, so no key file can be read.";
    return {};
  }
  const std::string path = folder + "/" + name;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why = errno == ELOOP ? "The key file " + name + " in ssh_keys is a symbolic link, which is not followed."
                          : "The key file " + name + " is not in the data home's ssh_keys folder.";
    return {};
  }
  struct stat st {};
  std::string key;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kKeyFileMax) {
    *why = "The key file " + name + " is not a regular file of at most 64 KiB.";
  } else {
    key.resize(static_cast<size_t>(st.st_size));
    if (read(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
      WipeString(&key);
      key.clear();
      *why = "The key file " + name + " could not be read.";
    }
  }
  close(fd);
  return key;
}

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

int SshRunCommand(int port, const std::string& host, int timeoutMs, const std::string& user,
                  const std::string& password, const std::string& keyFile, const std::string& command,
                  std::string* output, int* exitStatus, std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  const std::string where = host + ":" + std::to_string(port);
  if (!SshInitOnce()) {
    reason = "The SSH library could not be started.";
    return -1;
  }
  std::string key;
  if (!keyFile.empty()) {
    key = SshReadKeyFile(keyFile, &reason);
    if (key.empty()) return -1;
  }
  std::string ip;
  if (!ResolveDeviceAddress(host, std::max(timeoutMs, 2000), &ip)) {
    WipeString(&key);
    reason = "The name " + host + " did not resolve to an address.";
    return -1;
  }
  const int64_t began = Now();
  const int64_t deadline = ExchangeDeadline(timeoutMs);
  const int sock = TcpConnectTimeout(ip.c_str(), port, timeoutMs);
  if (sock == kNoSocket) {
    const int err = errno;
    WipeString(&key);
    reason = ConnectFailureText(host, port, timeoutMs, err);
    return -1;
  }
  SshStepContext c;
  c.sock = sock;
  c.deadline = deadline;
  c.session = libssh2_session_init();
  if (!c.session) {
    WipeString(&key);
    CloseSocket(sock);
    reason = "No SSH session could be made.";
    return -1;
  }
  fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
  libssh2_session_set_blocking(c.session, 0);
  int result = -1;
  LIBSSH2_CHANNEL* channel = nullptr;
  auto timedOutText = [&](const char* step) {
    return "The SSH server at " + where + " did not answer the " + step + " in time.";
  };
  do {
    if (Step(&c, [&] { return libssh2_session_handshake(c.session, sock); }) != 0) {
      reason = c.timedOut ? timedOutText("handshake") : "The SSH handshake with " + where + " failed.";
      break;
    }
    std::string fingerprint;
    const int known = SshHostKeyCheck(c.session, host, port, &fingerprint);
    if (known == -1) {
      reason = SshHostKeyChangedText(host, port, fingerprint);
      break;
    }
    if (known == -2) {
      reason = "The host key of " + where + " could not be checked against ssh_known_hosts in the data home.";
      break;
    }
    int auth = 0;
    if (key.empty()) {
      auth = Step(&c, [&] {
        return libssh2_userauth_password_ex(c.session, user.data(), static_cast<unsigned>(user.size()),
                                            password.data(), static_cast<unsigned>(password.size()), nullptr);
      });
    } else {
      auth = Step(&c, [&] {
        return libssh2_userauth_publickey_frommemory(c.session, user.data(), user.size(), nullptr, 0, key.data(),
                                                     key.size(), password.empty() ? nullptr : password.c_str());
      });
    }
    if (auth != 0) {
      reason = c.timedOut ? timedOutText("login") : LoginRefusedText(&c, where, user, keyFile, auth);
      break;
    }
    if (known == 1) SshHostKeyRecord(c.session, host, port);
    Step(&c, [&] {
      channel = libssh2_channel_open_session(c.session);
      return channel ? 0 : libssh2_session_last_errno(c.session);
    });
    if (!channel) {
      reason = c.timedOut ? timedOutText("channel request") : "The SSH server at " + where + " opened no channel.";
      break;
    }
    if (Step(&c, [&] { return libssh2_channel_exec(channel, command.c_str()); }) != 0) {
      reason = c.timedOut ? timedOutText("command") : "The SSH server at " + where + " refused to run the command.";
      break;
    }
    output->clear();
    char buffer[2048];
    int64_t lastOutput = 0;
    int n = 0;
    // Read to the end of the output; more than is kept means a command that
    // may never end, and its first 64 KiB are no value either.
    while (output->size() <= kOutputKept) {
      n = Step(&c, [&] { return static_cast<int>(libssh2_channel_read(channel, buffer, sizeof buffer)); });
      if (n <= 0) break;
      output->append(buffer, static_cast<size_t>(n));
      lastOutput = Now();
    }
    auto stillRunning = [&] {
      const int64_t allowed = (c.deadline > 0 ? c.deadline : Now()) - began;
      return SshStillRunningText(where, allowed, lastOutput > 0 && Now() - lastOutput < kStillSendingMs, *output);
    };
    if (c.timedOut) {
      reason = stillRunning();
      break;
    }
    if (output->size() > kOutputKept) {
      output->resize(kOutputKept);
      reason = SshTooMuchOutputText(where, *output);
      break;
    }
    if (n < 0) {
      reason = "The SSH connection to " + where + " broke while the command was running.";
      break;
    }
    // The output has ended; the command has ended once the server closes
    // the channel, having said how (its exit status, or the signal that
    // ended it). Only then is what it printed a reading.
    if (c.deadline > 0) c.deadline = std::max(c.deadline, Now() + kClosingMs);
    Step(&c, [&] { return libssh2_channel_send_eof(channel); });
    const int closed = Step(&c, [&] { return libssh2_channel_wait_closed(channel); });
    if (closed != 0) {
      reason = c.timedOut ? stillRunning()
                          : "The SSH server at " + where + " closed the channel without saying how the command ended.";
      break;
    }
    char* exitSignal = nullptr;
    size_t signalLength = 0;
    libssh2_channel_get_exit_signal(channel, &exitSignal, &signalLength, nullptr, nullptr, nullptr, nullptr);
    if (exitSignal != nullptr) {
      reason = "The command at " + where + " was ended by the signal " + std::string(exitSignal, signalLength) + ".";
      libssh2_free(c.session, exitSignal);
      break;
    }
    Step(&c, [&] { return libssh2_channel_close(channel); });
    if (exitStatus) *exitStatus = libssh2_channel_get_exit_status(channel);
    result = 0;
  } while (false);
  WipeString(&key);
  if (c.deadline > 0) c.deadline = std::max(c.deadline, Now() + kClosingMs);
  if (c.timedOut) shutdown(sock, SHUT_RDWR);
  if (channel) Step(&c, [&] { return libssh2_channel_free(channel); });
  if (!c.timedOut) {
    Step(&c, [&] { return libssh2_session_disconnect(c.session, "done"); });
  } else {
    shutdown(sock, SHUT_RDWR);
  }
  c.deadline = Now() + kFreeMs;
  if (Step(&c, [&] { return libssh2_session_free(c.session); }) != 0) {
    shutdown(sock, SHUT_RDWR);
    c.deadline = Now() + kFreeMs;
    Step(&c, [&] { return libssh2_session_free(c.session); });
  }
  CloseSocket(sock);
  return result;
}
