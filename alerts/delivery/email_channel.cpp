// E-mail deliveries, bounded on their own thread.
#include "alerts/delivery/email_channel.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "alerts/delivery/mail_message.h"
#include "alerts/delivery/smtp_send.h"
#include "collect/collect_stop.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "platform/host/monotonic_clock.h"
#include "service/config/sealed_value.h"

namespace {

std::atomic<int> g_runningConversations{0};

// What the waiting thread and the conversation thread share; whichever lets
// go last frees it.
struct nv_notify_bounded_t {
  SmtpJob job;
  int result = -1;
  std::string text;
  std::atomic<bool> done{false};
};

void RunConversation(std::shared_ptr<nv_notify_bounded_t> state) {
  std::string text;
  const int r = state->job(&text);
  state->text = text;
  state->result = r;
  state->done.store(true);
  g_runningConversations.fetch_sub(1);
}

// local@domain: no blank, no control byte, none of the signs that would
// end or split an address in RCPT TO or a header, a domain of dotted parts.
bool IsMailboxAddress(const std::string& a) {
  const size_t at = a.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 >= a.size() || a.size() > 254) return false;
  for (unsigned char c : a)
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' || c == ';' || c == '"' ||
        c == '\\' || c == '[' || c == ']')
      return false;
  const std::string domain = a.substr(at + 1);
  if (domain.find('@') != std::string::npos || domain.front() == '.' || domain.back() == '.' ||
      domain.find("..") != std::string::npos)
    return false;
  return true;
}

}  // namespace

std::string EmailChannelConfigProblem(const std::string& nconfig) {
  const std::string to = SettingGet(nconfig, "to", "");
  if (to.empty()) return "Email needs a recipient address.";
  for (const std::string& r : SplitMailRecipients(to))
    if (!IsMailboxAddress(r))
      return "The recipient \"" + HeaderSafeText(r).substr(0, 80) +
             "\" is no mail address: write it as name@domain (several separated by commas).";
  const std::string from = SettingGet(nconfig, "from", "");
  if (!from.empty() && !IsMailboxAddress(from))
    return "The sender \"" + HeaderSafeText(from).substr(0, 80) + "\" is no mail address: write it as name@domain.";
  if (SettingGet(nconfig, "smtp_host", "").empty()) return "Email needs the SMTP server's address.";
  if (SettingPort(nconfig, "smtp_port", 25) < 0) return "The SMTP port must be a whole number from 1 to 65535.";
  return std::string();
}

void EmailChannelConfigInit(EmailChannelConfig* c) { *c = EmailChannelConfig(); }

bool ParseEmailChannelConfig(const std::string& nconfig, EmailChannelConfig* out) {
  EmailChannelConfigInit(out);
  out->to = SettingGet(nconfig, "to", "");
  out->from = SettingGet(nconfig, "from", kDefaultMailSender);
  out->smtp_host = SettingGet(nconfig, "smtp_host", "");
  out->smtp_user = SettingGet(nconfig, "smtp_user", "");
  StoredForm form = StoredForm::kEmpty;
  out->smtp_pass = UnsealPayload(SettingGet(nconfig, "smtp_pass", ""), &form);
  const std::string encrypt = SettingGet(nconfig, "encrypt", "none");
  out->encrypt = encrypt == "tls" ? 2 : encrypt == "starttls" ? 1 : 0;
  const std::string auth = SettingGet(nconfig, "auth", "basic");
  out->auth = auth == "login" ? 2 : auth == "plain" ? 1 : 0;
  out->smtp_port = SettingPort(nconfig, "smtp_port", out->encrypt == 2 ? 465 : 25);
  const int32_t t = SettingGetInt(nconfig, "timeout_s", 0);
  out->timeout_s = t > 120 ? 120 : (t >= 1 ? t : 15);
  out->allow_plain_auth = SettingGet(nconfig, "allow_plain_auth", "0") == "1";
  return !out->to.empty() && !out->smtp_host.empty();
}

int DeliverEmail(const std::string& nconfig, const std::string& subject, const std::string& body,
                 std::string* text) {
  auto settings = std::make_shared<EmailChannelConfig>();
  if (!ParseEmailChannelConfig(nconfig, settings.get())) {
    WipeString(&settings->smtp_pass);
    *text = "email config missing to/smtp_host";
    return -1;
  }
  const std::string problem = EmailChannelConfigProblem(nconfig);
  if (!problem.empty()) {
    WipeString(&settings->smtp_pass);
    *text = "email config: " + problem;
    return -1;
  }
  const int wait = settings->timeout_s * 2000 + 5000;
  const int r = RunSmtpBounded(
      wait,
      [settings, subject, body](std::string* out) {
        const int rc = SendSmtpMessage(*settings, subject, body, out);
        WipeString(&settings->smtp_pass);
        return rc;
      },
      text);
  return r;
}

int RunSmtpBounded(int waitMs, SmtpJob job, std::string* text) {
  auto state = std::make_shared<nv_notify_bounded_t>();
  state->job = std::move(job);
  g_runningConversations.fetch_add(1);
  std::thread thread;
  try {
    thread = std::thread(RunConversation, state);
  } catch (...) {
    g_runningConversations.fetch_sub(1);
    *text = "smtp: the delivery thread could not be started";
    return -1;
  }
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(waitMs > 1 ? waitMs : 1);
  while (!state->done.load()) {
    const char* outcome = nullptr;
    if (CollectStopping())
      outcome = "stopping";
    else if (MonotonicMs() < deadline)
      usleep(50 * 1000);
    else
      outcome = "time-out";
    if (!outcome || state->done.load()) continue;
    thread.detach();
    char line[160];
    if (outcome[0] == 's')
      snprintf(line, sizeof line, "%s: abandoned: the service is stopping", "smtp");
    else
      snprintf(line, sizeof line, "%s: no answer within %d s (the conversation was abandoned)", "smtp",
               waitMs / 1000);
    *text = line;
    return -1;
  }
  thread.join();
  *text = state->text;
  return state->result;
}

void WaitSmtpThreadsDone() {
  while (g_runningConversations.load() > 0) usleep(50 * 1000);
}

int RunningSmtpConversations() { return g_runningConversations.load(); }
