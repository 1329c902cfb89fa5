// "modbus": one read request over Modbus/TCP and the first register,
// register pair, coil or input of the answer as a number.
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/industrial/industrial_collectors.h"
#include "collectors/net/industrial/modbus_frame.h"
#include "collectors/net/net_collectors.h"
#include "service/net/net_failure_text.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"

namespace {

int Fail(const std::string& reason) {
  CollectNoteFromText(reason);
  return -1;
}

bool KnownType(const std::string& type) {
  return type.empty() || type == "uint16" || type == "int16" || type == "uint32" || type == "int32" ||
         type == "float32";
}

}  // namespace

int CollectModbus(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "modbus") return Fail("The job's method is not \"modbus\".");
  const int port = SettingPort(job.cfg, "port", 502);
  const int unit = SettingGetInt(job.cfg, "unit", 1);
  const int fc = SettingGetInt(job.cfg, "fc", 3);
  const int addr = SettingGetInt(job.cfg, "addr", 0);
  const std::string type = SettingGet(job.cfg, "type", "uint16");
  const bool wide = type == "uint32" || type == "int32" || type == "float32";
  const int count = SettingGetInt(job.cfg, "count", wide ? 2 : 1);
  const std::string wordOrder = SettingGet(job.cfg, "word_order", "big");
  const int timeout = ContextTimeoutMs(context, kModbusTimeoutMs);
  std::string unfit;
  if (!ModbusReadFits(unit, fc, addr, count, &unfit)) return Fail(unfit);
  if (port < 1 || port > 65535) return Fail("The port " + SettingShownValue(job.cfg, "port") + " is not a TCP port.");
  if (!KnownType(type)) return Fail("The value type is not one of uint16, int16, uint32, int32 and float32.");
  const std::string where = HostPortText(job.address, port);

  std::string ip;
  if (!ResolveDeviceAddress(job.address, std::max(ClampToCollectDeadline(timeout), 2000), &ip))
    return Fail("The name " + job.address + " did not resolve to an address.");
  const int t = ClampToCollectDeadline(timeout);
  const int sock = TcpConnectTimeout(ip.c_str(), port, t);
  if (sock == kNoSocket) return Fail(ConnectFailureText(job.address, port, t, errno));
  SetRecvTimeout(sock, t);
  SetSendTimeout(sock, t);
  const std::vector<uint8_t> request = ModbusBuildRequest(unit, fc, addr, count);
  if (send(sock, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    CloseSocket(sock);
    return Fail("The read request could not be sent to " + where + ".");
  }
  std::vector<uint8_t> response(6);
  if (!RecvExact(sock, response.data(), 6, t)) {
    CloseSocket(sock);
    return Fail("The Modbus device at " + where + " sent no whole answer header in time.");
  }
  const int length = ModbusHeaderLength(response.data());
  if (length < kModbusMinLength || length > kModbusMaxLength) {
    CloseSocket(sock);
    return Fail("The Modbus answer's length field " + std::to_string(length) + " lies outside 2 to 260.");
  }
  response.resize(6 + static_cast<size_t>(length));
  const bool whole = RecvExact(sock, response.data() + 6, length, t);
  CloseSocket(sock);
  if (!whole) return Fail("The Modbus device at " + where + " did not send its whole answer in time.");

  std::vector<uint16_t> registers;
  std::string why;
  if (!ModbusCheckResponse(response, fc, count, &registers, &why)) return Fail(why);
  double value = 0;
  if (!ModbusDecodeValue(registers, type, wordOrder, &value))
    return Fail("The answer holds too few registers for a " + type + " value.");
  if (!std::isfinite(value)) return Fail("The registers hold a float32 that is not a finite number.");
  nv_reading_t r = ReadingInit();
  r.value = value;
  out->push_back(r);
  return 0;
}
