// ipmi_sim's configuration and start for the IPMI tests.
#include "tests/collectors/net/host/ipmi_peer.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// A full sensor record (type 01) of sensor 1 on the BMC, a temperature in
// degrees C read as the raw byte, named "Temp 1". Its length byte counts the
// bytes after the five-byte header.
std::string FullSensorRecord() {
  const std::string name = "Temp 1";
  std::vector<int> body = {0x20, 0x00, 0x01, 0x01, 0x01, 0x67, 0x68, 0x01, 0x01,  // owner .. reading type
                           0, 0, 0, 0, 0, 0,                                      // event masks
                           0x00, 0x01, 0x00, 0x00,                                // units, degrees C, linear
                           0x01, 0x00, 0x00, 0x00, 0x00, 0x00,                    // M = 1, B = 0, exponents
                           0x00, 0, 0, 0, 0xff, 0x00,                             // nominal .. min reading
                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                       // thresholds .. OEM
                           0xc0 | static_cast<int>(name.size())};
  for (char c : name) body.push_back(static_cast<unsigned char>(c));
  std::vector<int> record = {0x00, 0x00, 0x51, 0x01, static_cast<int>(body.size())};
  record.insert(record.end(), body.begin(), body.end());
  std::string text;
  char hex[8];
  for (int b : record) {
    snprintf(hex, sizeof hex, " 0x%02x", b);
    text += hex;
  }
  return text;
}

bool Listening623() {
  std::ifstream udp("/proc/thread-self/net/udp");
  std::string line;
  while (std::getline(udp, line))
    if (line.find("0100007F:026F") != std::string::npos) return true;
  return false;
}

}  // namespace

bool StartIpmiSim(CPeerProcess* sim, const std::string& dir, std::string* why, int reading) {
  const std::string sim_ = FindProgram("ipmi_sim");
  std::ofstream(dir + "/lan.conf") << "name \"nvsim\"\n"
                                   << "set_working_mc 0x20\n"
                                   << "  startlan 1\n"
                                   << "    addr 127.0.0.1 623\n"
                                   << "    priv_limit admin\n"
                                   << "    allowed_auths_callback none md2 md5 straight\n"
                                   << "    allowed_auths_user none md2 md5 straight\n"
                                   << "    allowed_auths_operator none md2 md5 straight\n"
                                   << "    allowed_auths_admin none md2 md5 straight\n"
                                   << "    guid a123456789abcdefa123456789abcdef\n"
                                   << "  endlan\n"
                                   << "  user 2 true \"" << kIpmiUser << "\" \"" << kIpmiPassword
                                   << "\" admin 10 none md2 md5 straight\n";
  const std::string zeros(15, '0');
  std::ofstream(dir + "/cmds") << "mc_setbmc 0x20\n"
                               << "mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02 persist_sdr\n"
                               << "mc_enable 0x20\n"
                               << "sensor_add 0x20 0 1 0x01 0x01\n"
                               << "sensor_set_event_support 0x20 0 1 enable scanning per-state " << zeros << " "
                               << zeros << " " << zeros << " " << zeros << "\n"
                               << "sensor_set_value 0x20 0 1 " << reading << " 0\n"
                               << "main_sdr_add 0x20" << FullSensorRecord() << "\n";
  mkdir((dir + "/state").c_str(), 0700);
  if (sim_.empty() || !sim->Start({sim_, "-c", dir + "/lan.conf", "-f", dir + "/cmds", "-s", dir + "/state", "-n"},
                                  dir + "/sim.log")) {
    *why = "ipmi_sim did not start";
    return false;
  }
  if (WaitUntil(Listening623, 30000)) return true;
  *why = "ipmi_sim did not listen on 127.0.0.1:623: " + sim->Log();
  return false;
}
