// "ipmi": one BMC value, a named sensor's reading or the DCMI power
// reading, read from ipmitool's output over IPMI-over-LAN. The password
// reaches ipmitool in its environment (-E), never on its command line, which
// every local user can read.
#include <algorithm>
#include <cstring>
#include <string>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/collect_stop.h"
#include "collect/nv_reading.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/host/host_collectors.h"
#include "collectors/net/host/host_output.h"
#include "collectors/net/host/script_runner.h"
#include "platform/files/program_in_folder.h"
#include "service/datahome/data_home.h"

namespace {

constexpr char kPowerKeyword[] = "Instantaneous power reading";

int Seconds(int timeoutSetting) { return timeoutSetting < 1 ? 10 : timeoutSetting; }

std::string ProgramsFolder(const void* context) {
  if (context) return static_cast<const IpmiCollectorContext*>(context)->programsFolder;
  char home[4096];
  DataHomeGet(home, sizeof home);
  return home[0] ? CollectorProgramsFolder(home) : std::string();
}

}  // namespace

std::string CollectorProgramsFolder(const std::string& dataHome) {
  if (dataHome.empty()) return std::string();
  return dataHome + (dataHome.back() == '/' ? "" : "/") + "collector-programs";
}

int IpmiToolWaitSeconds(int timeoutSetting) { return std::min(Seconds(timeoutSetting), 4); }

int IpmiRunTimeoutMs(int timeoutSetting) {
  const long long ms = (static_cast<long long>(Seconds(timeoutSetting)) + 5) * 1000;
  return static_cast<int>(std::clamp<long long>(ms, 10000, 3600000));
}

namespace {

// The run and, when it failed, why.
bool RunIpmiToolSaying(const std::vector<std::string>& words, const std::string& password, int timeoutSetting,
                       std::string* output, std::string* why) {
  int exitCode = -1;
  bool killed = false;
  int startErrno = 0;
  // The run ends by the collection's deadline at the latest, so that a BMC
  // that does not answer never holds the worker past the poll interval.
  const int ownMs = IpmiRunTimeoutMs(timeoutSetting);
  const int runMs = std::min(ownMs, ClampToCollectDeadline(ownMs));
  if (!ScriptRunner(words, {"IPMI_PASSWORD=" + password}, runMs, kIpmiOutputCap, output, &exitCode, &killed,
                    &startErrno)) {
    *why = "could not be started: " + std::string(strerror(startErrno));
    return false;
  }
  if (killed) {
    *why = CollectStopRequested() ? std::string("was stopped because the service is stopping")
                                  : "was stopped after " + std::to_string(runMs) + " ms" +
                                        (runMs < ownMs ? " (the time this sensor's poll interval allows)" : "");
    return false;
  }
  if (exitCode != 0) {
    *why = exitCode < 0 ? "was ended by signal " + std::to_string(-exitCode)
                        : "exited with code " + std::to_string(exitCode);
    // ipmitool's own word on it: its first "Error" line, else its first
    // line (warnings such as "Unable to Get Channel Cipher Suites" come
    // before the error), never a line that holds the password.
    const size_t error = output->rfind("Error", 0) == 0 ? 0 : output->find("\nError");
    const std::string said = FirstShownLine(error == std::string::npos ? *output : output->substr(error), 120);
    if (!said.empty() && said.find(password) == std::string::npos) *why += " (" + said + ")";
    return false;
  }
  if (output->empty()) {
    *why = "printed nothing";
    return false;
  }
  return true;
}

}  // namespace

bool RunIpmiTool(const std::vector<std::string>& words, const std::string& password, int timeoutSetting,
                 std::string* output) {
  std::string why;
  return RunIpmiToolSaying(words, password, timeoutSetting, output, &why);
}

int CollectIpmi(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "ipmi") return CollectFailed("The job's method is not \"ipmi\".");
  if (job.cloud_key.empty() || job.cloud_secret.empty())
    return CollectFailed("The device has no IPMI credential with a user and a password.");
  const std::string metric = SettingGet(job.cfg, "metric", "reading");
  const std::string sensor = SettingGet(job.cfg, "sensor", "");
  const std::string program = SettingGet(job.cfg, "ipmitool", "ipmitool");
  const int timeout = SettingGetInt(job.cfg, "timeout", 10);
  if (!SafeShellArg(job.address)) return CollectFailed("The device address cannot be handed to ipmitool.");
  if (!SafeShellArg(job.cloud_key))
    return CollectFailed("The IPMI user name holds a character that cannot be handed to ipmitool.");
  // No shell reads the password: only a NUL byte, which no environment
  // variable can carry, is refused.
  if (job.cloud_secret.find('\0') != std::string::npos)
    return CollectFailed("The IPMI password holds a NUL byte and cannot be handed to ipmitool.");
  if (metric == "reading" && !SafeShellArg(sensor))
    return CollectFailed("The sensor name is empty or holds a character that cannot be handed to ipmitool.");
  if (metric != "reading" && metric != "power")
    return CollectFailed("The metric must be \"reading\" or \"power\".");

  std::string binary = program;
  if (program.empty() || program == "ipmitool") {
    binary = "ipmitool";
  } else {
    const std::string folder = ProgramsFolder(context);
    if (!ProgramInsideFolder(folder, program))
      return CollectFailed("The ipmitool setting must be empty, \"ipmitool\" or an executable file in " +
                           (folder.empty() ? std::string("the data home's collector-programs folder") : folder) +
                           ", so nothing was run.");
  }
  std::vector<std::string> words = {binary,        "-I", "lanplus", "-H", job.address, "-U", job.cloud_key, "-E",
                                    "-N",          std::to_string(IpmiToolWaitSeconds(timeout)), "-R", "2"};
  std::string keyword;
  if (metric == "power") {
    words.insert(words.end(), {"dcmi", "power", "reading"});
    keyword = kPowerKeyword;
  } else {
    words.insert(words.end(), {"sensor", "reading", sensor});
  }
  std::string output, why;
  if (!RunIpmiToolSaying(words, job.cloud_secret, timeout, &output, &why))
    return CollectFailed("ipmitool, asked for " + job.address + ", " + why + ", so no value was read.");
  double value = 0;
  if (!ParseIpmiValue(output, keyword, &value))
    return CollectFailed(metric == "power" ? "ipmitool's power reading line holds no number."
                                           : "ipmitool's output holds no number for the sensor.");
  nv_reading_t r = ReadingInit();
  r.value = value;
  out->push_back(r);
  return 0;
}
