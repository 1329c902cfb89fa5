// CollectSsh: the settings, the credentials, the exchange and the reading.
#include "collectors/mgmt/ssh/ssh_collector.h"

#include <algorithm>
#include <chrono>

#include "collectors/mgmt/ssh/ssh_session.h"
#include "collect/settings/first_number.h"
#include "collectors/net/net_collectors.h"
#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "service/config/sealed_value.h"

namespace {

int Fail(const std::string& reason) {
  CollectNoteFromText(reason);
  return -1;
}

}  // namespace

int CollectSsh(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "ssh") return Fail("The job's method is not \"ssh\".");
  const SshCollectorOptions defaults;
  const SshCollectorOptions& options = context ? *static_cast<const SshCollectorOptions*>(context) : defaults;
  const std::string command = SettingGetTail(job.cfg, "command", "");
  const std::string keyFile = SettingGet(job.cfg, "keyfile", "");
  const std::string metric = SettingGet(job.cfg, "metric", "value");
  const int port = SettingPort(job.cfg, "port", 22);
  if (command.empty()) return Fail("No command is set.");
  if (job.address.empty()) return Fail("The device has no address.");
  if (port < 1 || port > 65535) return Fail("The port " + SettingShownValue(job.cfg, "port") + " is not a TCP port.");
  const bool own = !job.ssh_user.empty();
  ssh_command_request_t request;
  request.host = job.address;
  request.port = port;
  request.user = own ? job.ssh_user : options.fallbackUser;
  request.password = own ? job.ssh_pass : options.fallbackPassword;
  request.keyFile = keyFile;
  request.command = command;
  // The collector's time-out, cut to what is left of the collection: the
  // whole exchange keeps it, so one command that does not end leaves the
  // device's other SSH sensors their turn.
  const int configured = options.timeoutMs > 0 ? options.timeoutMs : 8000;
  request.timeoutMs = std::min(configured, ClampToCollectDeadline(configured));
  ssh_command_result_t result;
  std::string why;
  const auto start = std::chrono::steady_clock::now();
  const int rc = SshRunCommand(request, &result, &why);
  const auto end = std::chrono::steady_clock::now();
  WipeString(&request.password);
  if (rc != 0) return Fail(why.empty() ? "The SSH exchange failed." : why);
  nv_reading_t r = ReadingInit();
  if (metric == "latency") {
    r.value = DurationToMs(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
  } else if (metric == "exit_code") {
    r.value = result.exitStatus;
  } else if (!FirstNumberInText(result.output, &r.value)) {
    return Fail("The command printed no number.");
  }
  out->push_back(r);
  return 0;
}
