// The SMTP conversation of a notification mail, on libcurl.
#include "alerts/delivery/smtp_send.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "alerts/delivery/email_channel.h"
#include "alerts/delivery/mail_message.h"
#include "collect/collect_stop.h"
#include "platform/host/random_bytes.h"

namespace {

constexpr int kStopCode = -2;  // the conversation was ended by the service stop

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void CurlInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The conversation's state as libcurl reports it.
struct nv_smtp_conversation_t {
  std::string data;
  size_t sent = 0;
  SmtpStage stage = SmtpStage::kConnect;
};

size_t ReadMessage(char* buffer, size_t size, size_t count, void* user) {
  auto* c = static_cast<nv_smtp_conversation_t*>(user);
  const size_t room = size * count;
  const size_t left = c->data.size() - c->sent;
  const size_t n = left < room ? left : room;
  memcpy(buffer, c->data.data() + c->sent, n);
  c->sent += n;
  return n;
}

// Follows the commands libcurl sends, so a refusal can be told by its step.
int WatchCommands(CURL*, curl_infotype type, char* text, size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT || size < 4) return 0;
  auto* c = static_cast<nv_smtp_conversation_t*>(user);
  if (strncasecmp(text, "MAIL", 4) == 0) c->stage = SmtpStage::kMail;
  if (strncasecmp(text, "RCPT", 4) == 0) c->stage = SmtpStage::kRecipient;
  if (strncasecmp(text, "DATA", 4) == 0) c->stage = SmtpStage::kData;
  return 0;
}

// The service stop ends a running conversation at once.
int StopCheck(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return CollectStopping() ? 1 : 0; }

std::string UrlHost(const std::string& host) {
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

std::string NewMessageId() {
  unsigned char b[12];
  RandomBytes(b, sizeof b);
  char hex[25];
  for (size_t i = 0; i < sizeof b; ++i) snprintf(hex + 2 * i, 3, "%02x", b[i]);
  return std::string(hex) + ".notify@norvane";
}

// One curl handle set up for the channel; connectOnly stops after the
// greeting, STARTTLS and the login.
std::unique_ptr<CURL, CurlFree> NewSession(const EmailChannelConfig& s, bool startTls, bool connectOnly,
                                           nv_smtp_conversation_t* c, curl_slist* recipients,
                                           const std::string& from) {
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return curl;
  CURL* h = curl.get();
  const std::string url = std::string(s.encrypt == 2 ? "smtps://" : "smtp://") + UrlHost(s.smtp_host) + ":" +
                          std::to_string(s.smtp_port) + "/";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(startTls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* file = getenv("SSL_CERT_FILE")) curl_easy_setopt(h, CURLOPT_CAINFO, file);
  if (const char* dir = getenv("SSL_CERT_DIR")) curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  if (s.timeout_s > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(s.timeout_s));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(s.timeout_s));
  }
  if (!s.smtp_user.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, s.smtp_user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, s.smtp_pass.c_str());
    curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, s.auth == 1 ? "AUTH=PLAIN" : s.auth == 2 ? "AUTH=LOGIN" : "AUTH=*");
  }
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, StopCheck);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, WatchCommands);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, c);
  if (connectOnly) {
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    return curl;
  }
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, ("<" + from + ">").c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadMessage);
  curl_easy_setopt(h, CURLOPT_READDATA, c);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(c->data.size()));
  return curl;
}

int Perform(CURL* h, nv_smtp_conversation_t* c) {
  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) return 0;
  if (rc == CURLE_ABORTED_BY_CALLBACK) return kStopCode;
  long reply = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);
  return SmtpOutcomeCode(rc, c->stage, reply);
}

}  // namespace

std::string SmtpErrorText(int code) {
  switch (code) {
    case 0: return "no error";
    case 1: return "connection failed (host/port unreachable, or the server closed the connection)";
    case 2: return "TLS not available (the server does not offer encryption on this port)";
    case 3: return "protocol parse error (unexpected server response)";
    case 4: return "the server's TLS certificate was rejected";
    case 5: return "authentication failed (user name or password rejected)";
    case 25: return "STARTTLS not available on this server/port";
    case 27: return "server storage limit reached";
    case 28: return "sending not allowed for this account";
    case 30: return "server refused the message";
    case 31: return "the server requires authentication (set a user name and password)";
    case 34: return "invalid account settings";
    case 37: return "no sender address";
    case 38: return "no valid recipient";
    default: {
      char text[48];
      snprintf(text, sizeof text, "mailcore error %d", code);
      return text;
    }
  }
}

int SmtpOutcomeCode(int curlCode, SmtpStage stage, long replyCode) {
  switch (curlCode) {
    case CURLE_OK: return 0;
    case CURLE_USE_SSL_FAILED: return 25;
    case CURLE_SSL_CONNECT_ERROR: return 2;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return 4;
    case CURLE_LOGIN_DENIED: return 5;
    case CURLE_URL_MALFORMAT: return 34;
    default: break;
  }
  if (stage != SmtpStage::kConnect) {
    if (replyCode == 530) return 31;
    if (replyCode == 552) return 27;
    if (stage == SmtpStage::kRecipient) return 38;
    if (stage == SmtpStage::kMail) return 28;
    return 30;
  }
  switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return 1;
    case CURLE_WEIRD_SERVER_REPLY: return replyCode == 530 ? 31 : 3;
    default: return 1000 + curlCode;
  }
}

int SendSmtpMessage(const EmailChannelConfig& s, const std::string& subject, const std::string& body,
                    std::string* text) {
  CurlInitOnce();
  // A password never crosses in clear: without TLS from the first byte it
  // waits for STARTTLS, unless the channel allows plain authentication.
  const bool startTls = s.encrypt == 1 || (s.encrypt == 0 && !s.smtp_user.empty() && !s.allow_plain_auth);
  const std::string where = s.smtp_host + ":" + std::to_string(s.smtp_port);
  nv_mail_message_t m;
  m.from = HeaderSafeText(s.from);
  m.to = SplitMailRecipients(s.to);
  m.subject = subject;
  m.body = body;
  m.date = static_cast<int64_t>(time(nullptr));
  m.messageId = NewMessageId();
  nv_smtp_conversation_t c;
  int code = 0;
  if (m.to.empty() || m.from.empty()) {
    // Nothing can be sent; the server is still asked, so a wrong address or
    // password is told first, as with a full conversation.
    auto h = NewSession(s, startTls, true, &c, nullptr, m.from);
    code = h ? Perform(h.get(), &c) : 1;
  } else {
    std::unique_ptr<curl_slist, SlistFree> recipients;
    for (const std::string& r : m.to) {
      curl_slist* next = curl_slist_append(recipients.get(), ("<" + r + ">").c_str());
      if (!next) break;
      recipients.release();
      recipients.reset(next);
    }
    c.data = RenderMessageData(m);
    auto h = NewSession(s, startTls, false, &c, recipients.get(), m.from);
    code = h ? Perform(h.get(), &c) : 1;
  }
  if (code == kStopCode) {
    *text = "smtp: abandoned: the service is stopping";
    return -1;
  }
  if (code != 0 && c.stage == SmtpStage::kConnect) {
    *text = "smtp connect/auth failed (" + where + "): " + SmtpErrorText(code);
    return -1;
  }
  if (code != 0) {
    *text = "smtp send failed: " + SmtpErrorText(code);
    return -1;
  }
  if (m.to.empty()) {
    *text = "email config has no usable recipient";
    return -1;
  }
  if (m.from.empty()) {
    *text = "smtp send failed: " + SmtpErrorText(37);
    return -1;
  }
  *text = std::string("SMTP ok (") + (s.encrypt == 2 ? "tls" : startTls ? "starttls" : "plain") +
          (s.smtp_user.empty() ? "" : ", auth") + ")";
  return 0;
}
