// SshRunCommand as its steps: the key file, the address and the connect,
// then on one session the handshake and host-key check, the login, the
// command's channel, the read of its output and the wait for its end, and
// the closing steps, each under the exchange's one deadline.
#include "collectors/mgmt/ssh/ssh_session.h"

#include <fcntl.h>
#include <libssh2.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "collectors/mgmt/ssh/ssh_key_file.h"
#include "collectors/mgmt/ssh/ssh_known_hosts.h"
#include "collectors/mgmt/ssh/ssh_output_texts.h"
#include "collectors/mgmt/ssh/ssh_step.h"
#include "platform/host/monotonic_clock.h"
#include "service/config/sealed_value.h"
#include "service/net/net_failure_text.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"

namespace {

constexpr size_t kOutputKept = 65536;
// Output that came this close to the end counts as still coming.
constexpr int64_t kStillSendingMs = 2000;

int64_t SessionNow() { return static_cast<int64_t>(MonotonicMs()); }

// One command's exchange on a connected socket, which it owns from its
// start: the session over it, the channel of the command, and the key read
// for the login (wiped at the end). The closing steps run when it ends,
// whatever step it failed at.
class CSshExchange {
 public:
  CSshExchange(const ssh_command_request_t& request, int sock, int64_t began, int64_t deadline, std::string key)
      : request_(request),
        where_(request.host + ":" + std::to_string(request.port)),
        began_(began),
        key_(std::move(key)) {
    step_.sock = sock;
    step_.deadline = deadline;
    step_.session = libssh2_session_init();
    if (step_.session) {
      fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
      libssh2_session_set_blocking(step_.session, 0);
    }
  }
  ~CSshExchange();
  CSshExchange(const CSshExchange&) = delete;
  CSshExchange& operator=(const CSshExchange&) = delete;

  // Each step: true when done, else false with *why.
  bool Open(std::string* why);
  bool Handshake(std::string* why);
  bool Login(std::string* why);
  bool Exec(std::string* why);
  bool ReadOutput(std::string* output, std::string* why);
  bool AwaitEnd(const std::string& output, int* exitStatus, std::string* why);

 private:
  std::string TimedOutText(const char* step) const {
    return "The SSH server at " + where_ + " did not answer the " + step + " in time.";
  }
  std::string StillRunningText(const std::string& output) const;
  std::string LoginRefusedText(int rc);

  const ssh_command_request_t& request_;
  const std::string where_;
  const int64_t began_;
  std::string key_;
  SshStepContext step_;
  LIBSSH2_CHANNEL* channel_ = nullptr;
  int known_ = 1;  // the host key check's answer
  int64_t lastOutput_ = 0;
};

// The closing steps get their own time once the exchange is over (or has
// run out); a session whose freeing does not end in it is cut off at the
// socket and freed once more.
CSshExchange::~CSshExchange() {
  WipeString(&key_);
  SshStepContext& c = step_;
  if (c.session) {
    if (c.deadline > 0) c.deadline = std::max(c.deadline, SessionNow() + kSshClosingMs);
    if (c.timedOut) shutdown(c.sock, SHUT_RDWR);
    if (channel_) SshStep(&c, [&] { return libssh2_channel_free(channel_); });
    if (!c.timedOut) {
      SshStep(&c, [&] { return libssh2_session_disconnect(c.session, "done"); });
    } else {
      shutdown(c.sock, SHUT_RDWR);
    }
    c.deadline = SessionNow() + kSshFreeMs;
    if (SshStep(&c, [&] { return libssh2_session_free(c.session); }) != 0) {
      shutdown(c.sock, SHUT_RDWR);
      c.deadline = SessionNow() + kSshFreeMs;
      SshStep(&c, [&] { return libssh2_session_free(c.session); });
    }
  }
  CloseSocket(c.sock);
}

bool CSshExchange::Open(std::string* why) {
  if (step_.session) return true;
  *why = "No SSH session could be made.";
  return false;
}

bool CSshExchange::Handshake(std::string* why) {
  if (SshStep(&step_, [&] { return libssh2_session_handshake(step_.session, step_.sock); }) != 0) {
    *why = step_.timedOut ? TimedOutText("handshake") : "The SSH handshake with " + where_ + " failed.";
    return false;
  }
  std::string fingerprint;
  known_ = SshHostKeyCheck(step_.session, request_.host, request_.port, &fingerprint);
  if (known_ == -1) {
    *why = SshHostKeyChangedText(request_.host, request_.port, fingerprint);
    return false;
  }
  if (known_ == -2) {
    *why = "The host key of " + where_ + " could not be checked against ssh_known_hosts in the data home.";
    return false;
  }
  return true;
}

// A server's first key is recorded only once the login succeeded.
bool CSshExchange::Login(std::string* why) {
  const std::string& user = request_.user;
  const std::string& password = request_.password;
  int auth = 0;
  if (key_.empty()) {
    auth = SshStep(&step_, [&] {
      return libssh2_userauth_password_ex(step_.session, user.data(), static_cast<unsigned>(user.size()),
                                          password.data(), static_cast<unsigned>(password.size()), nullptr);
    });
  } else {
    auth = SshStep(&step_, [&] {
      return libssh2_userauth_publickey_frommemory(step_.session, user.data(), user.size(), nullptr, 0, key_.data(),
                                                   key_.size(), password.empty() ? nullptr : password.c_str());
    });
  }
  if (auth != 0) {
    *why = step_.timedOut ? TimedOutText("login") : LoginRefusedText(auth);
    return false;
  }
  if (known_ == 1) SshHostKeyRecord(step_.session, request_.host, request_.port);
  return true;
}

// Why a login that was answered failed: a key the library could not read,
// password logins the server does not take, or a wrong user name, password
// or key (the server tells no more).
std::string CSshExchange::LoginRefusedText(int rc) {
  const std::string& keyFile = request_.keyFile;
  const std::string& user = request_.user;
  if (!keyFile.empty() && (rc == LIBSSH2_ERROR_KEYFILE_AUTH_FAILED || rc == LIBSSH2_ERROR_FILE ||
                           rc == LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED))
    return "The key file " + keyFile + " could not be used: the passphrase (the SSH password) is wrong, or it holds "
           "no private key the SSH library reads.";
  if (rc == LIBSSH2_ERROR_PASSWORD_EXPIRED) return "The SSH server at " + where_ + " says the password has expired.";
  const char* methods = nullptr;
  SshStep(&step_, [&] {
    methods = libssh2_userauth_list(step_.session, user.data(), static_cast<unsigned>(user.size()));
    return methods ? 0 : libssh2_session_last_errno(step_.session);
  });
  const std::string offered = methods ? methods : "";
  const char* wanted = keyFile.empty() ? "password" : "publickey";
  if (methods && ("," + offered + ",").find(std::string(",") + wanted + ",") == std::string::npos)
    return "The SSH server at " + where_ + " does not take " + (keyFile.empty() ? "password" : "key") +
           " logins (it offers " + offered + ").";
  if (keyFile.empty())
    return "The SSH server at " + where_ + " refused the login: the user name or the password is wrong.";
  return "The SSH server at " + where_ + " refused the key " + keyFile + " for this user name.";
}

bool CSshExchange::Exec(std::string* why) {
  SshStep(&step_, [&] {
    channel_ = libssh2_channel_open_session(step_.session);
    return channel_ ? 0 : libssh2_session_last_errno(step_.session);
  });
  if (!channel_) {
    *why = step_.timedOut ? TimedOutText("channel request") : "The SSH server at " + where_ + " opened no channel.";
    return false;
  }
  if (SshStep(&step_, [&] { return libssh2_channel_exec(channel_, request_.command.c_str()); }) != 0) {
    *why = step_.timedOut ? TimedOutText("command") : "The SSH server at " + where_ + " refused to run the command.";
    return false;
  }
  return true;
}

// Reads to the end of the output; more than is kept means a command that
// may never end, and its first 64 KiB are no value either.
bool CSshExchange::ReadOutput(std::string* output, std::string* why) {
  char buffer[2048];
  int n = 0;
  while (output->size() <= kOutputKept) {
    n = SshStep(&step_, [&] { return static_cast<int>(libssh2_channel_read(channel_, buffer, sizeof buffer)); });
    if (n <= 0) break;
    output->append(buffer, static_cast<size_t>(n));
    lastOutput_ = SessionNow();
  }
  if (step_.timedOut) {
    *why = StillRunningText(*output);
    return false;
  }
  if (output->size() > kOutputKept) {
    output->resize(kOutputKept);
    *why = SshTooMuchOutputText(where_, *output);
    return false;
  }
  if (n < 0) {
    *why = "The SSH connection to " + where_ + " broke while the command was running.";
    return false;
  }
  return true;
}

// The output has ended; the command has ended once the server closes the
// channel, having said how (its exit status, or the signal that ended it).
// Only then is what it printed a reading.
bool CSshExchange::AwaitEnd(const std::string& output, int* exitStatus, std::string* why) {
  if (step_.deadline > 0) step_.deadline = std::max(step_.deadline, SessionNow() + kSshClosingMs);
  SshStep(&step_, [&] { return libssh2_channel_send_eof(channel_); });
  const int closed = SshStep(&step_, [&] { return libssh2_channel_wait_closed(channel_); });
  if (closed != 0) {
    *why = step_.timedOut ? StillRunningText(output)
                          : "The SSH server at " + where_ + " closed the channel without saying how the command ended.";
    return false;
  }
  char* exitSignal = nullptr;
  size_t signalLength = 0;
  libssh2_channel_get_exit_signal(channel_, &exitSignal, &signalLength, nullptr, nullptr, nullptr, nullptr);
  if (exitSignal != nullptr) {
    *why = "The command at " + where_ + " was ended by the signal " + std::string(exitSignal, signalLength) + ".";
    libssh2_free(step_.session, exitSignal);
    return false;
  }
  SshStep(&step_, [&] { return libssh2_channel_close(channel_); });
  *exitStatus = libssh2_channel_get_exit_status(channel_);
  return true;
}

std::string CSshExchange::StillRunningText(const std::string& output) const {
  const int64_t allowed = (step_.deadline > 0 ? step_.deadline : SessionNow()) - began_;
  return SshStillRunningText(where_, allowed, lastOutput_ > 0 && SessionNow() - lastOutput_ < kStillSendingMs,
                             output);
}

}  // namespace

bool SshInitOnce() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = libssh2_init(0) == 0; });
  return ready;
}

int SshRunCommand(const ssh_command_request_t& request, ssh_command_result_t* result, std::string* why) {
  std::string ignored;
  std::string& reason = why ? *why : ignored;
  ssh_command_result_t unused;
  ssh_command_result_t& out = result ? *result : unused;
  out = ssh_command_result_t{};
  if (!SshInitOnce()) {
    reason = "The SSH library could not be started.";
    return -1;
  }
  std::string key;
  if (!request.keyFile.empty()) {
    key = SshReadKeyFile(request.keyFile, &reason);
    if (key.empty()) return -1;
  }
  std::string ip;
  if (!ResolveDeviceAddress(request.host, std::max(request.timeoutMs, 2000), &ip)) {
    WipeString(&key);
    reason = "The name " + request.host + " did not resolve to an address.";
    return -1;
  }
  const int64_t began = SessionNow();
  const int64_t deadline = SshExchangeDeadline(request.timeoutMs);
  const int sock = TcpConnectTimeout(ip.c_str(), request.port, request.timeoutMs);
  if (sock == kNoSocket) {
    const int err = errno;
    WipeString(&key);
    reason = ConnectFailureText(request.host, request.port, request.timeoutMs, err);
    return -1;
  }
  CSshExchange exchange(request, sock, began, deadline, std::move(key));
  int exitStatus = -1;
  if (!exchange.Open(&reason) || !exchange.Handshake(&reason) || !exchange.Login(&reason) ||
      !exchange.Exec(&reason) || !exchange.ReadOutput(&out.output, &reason) ||
      !exchange.AwaitEnd(out.output, &exitStatus, &reason))
    return -1;
  out.exitStatus = exitStatus;
  return 0;
}
