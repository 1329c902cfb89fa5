// "mqtt": a minimal MQTT 3.1.1 client that subscribes to one topic and
// takes the first number of the next message, or publishes a marker of its
// own and times its delivery back.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_secret.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/industrial/industrial_collectors.h"
#include "collectors/net/industrial/mqtt_packet.h"
#include "collectors/net/net_collectors.h"
#include "platform/host/monotonic_clock.h"
#include "platform/host/random_bytes.h"
#include "protocols/http/conn/probe_conn.h"
#include "service/config/sealed_value.h"
#include "service/net/net_failure_text.h"

namespace {

int Fail(const std::string& reason) {
  CollectNoteFromText(reason);
  return -1;
}

// prefix and eight lower-case hexadecimal digits of random bits, so that
// two checks on one broker never share a client id or a marker.
bool RandomName(const char* prefix, std::string* name) {
  uint32_t bits = 0;
  if (RandomBytes(&bits, sizeof bits) != 0) return false;
  char text[32];
  std::snprintf(text, sizeof text, "%s%08" PRIx32, prefix, bits);
  *name = text;
  return true;
}

const char* ConnackText(int code) {
  switch (code) {
    case 1: return " (unacceptable protocol version)";
    case 2: return " (client identifier rejected)";
    case 3: return " (server unavailable)";
    case 4: return " (bad user name or password)";
    case 5: return " (not authorised)";
    default: return "";
  }
}

}  // namespace

int CollectMqtt(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  out->clear();
  if (job.method != "mqtt") return Fail("The job's method is not \"mqtt\".");
  const std::string topic = SettingGet(job.cfg, "topic", "");
  if (topic.empty()) return Fail("No topic is set.");
  const bool roundtrip = SettingGet(job.cfg, "mode", "subscribe") == "roundtrip";
  const bool implicit = SettingGet(job.cfg, "tls", "none") == "implicit";
  const std::string user = SettingGet(job.cfg, "user", "");
  std::string pass = SettingGetSecret(job.cfg, "pass");
  const bool verify = SettingGet(job.cfg, "tls_verify", "1") != "0";
  const int waitS = SettingGetInt(job.cfg, "wait_s", 10);
  const int port = SettingPort(job.cfg, "port", implicit ? 8883 : 1883);
  const int timeout = ContextTimeoutMs(context, kMqttTimeoutMs);
  const std::string where = HostPortText(job.address, port);
  if (port < 1 || port > 65535) {
    WipeString(&pass);
    return Fail("The port " + SettingShownValue(job.cfg, "port") + " is not a TCP port.");
  }
  if (topic.size() > kMqttMaxString || user.size() > kMqttMaxString || pass.size() > kMqttMaxString) {
    WipeString(&pass);
    return Fail("The topic, user or password is longer than 65,535 bytes and cannot be sent.");
  }
  // A password goes out over TLS only to a broker whose certificate is checked.
  ProbeConnTrust trust;
  trust.secret = !user.empty() && !pass.empty();
  trust.allow_unverified = !verify;

  ProbeConn conn;
  const int connectMs = ClampToCollectDeadline(timeout);
  if (!conn.Connect(job.address, port, implicit, connectMs, trust)) {
    WipeString(&pass);
    if (conn.socket < 0)
      return Fail(conn.resolved ? ConnectFailureText(job.address, port, connectMs, conn.connectError)
                                : "The name " + job.address + " did not resolve to an address.");
    return Fail("The TLS handshake with " + where +
                (trust.secret && verify ? " failed (is its certificate trusted and for this name?)." : " failed."));
  }
  std::string clientId;
  if (!RandomName("norvane-", &clientId)) {
    WipeString(&pass);
    return Fail("No random bytes were to be had for the client identifier.");
  }
  std::vector<uint8_t> connect = MqttBuildConnect(clientId, user, pass);
  WipeString(&pass);
  const bool sent = conn.Send(connect);
  std::fill(connect.begin(), connect.end(), 0);
  if (!sent) return Fail("The CONNECT packet could not be sent to " + where + ".");
  uint8_t header = 0;
  std::vector<uint8_t> body;
  if (!MqttReadPacket(conn, &header, &body) || (header >> 4) != 2 || body.size() < 2)
    return Fail("The MQTT broker at " + where + " sent no CONNACK in time.");
  if (body[1] != 0)
    return Fail("The MQTT broker at " + where + " refused the connection with return code " +
                std::to_string(body[1]) + ConnackText(body[1]) + ".");
  if (!conn.Send(MqttBuildSubscribe(topic))) return Fail("The SUBSCRIBE packet could not be sent to " + where + ".");
  if (!MqttReadPacket(conn, &header, &body) || (header >> 4) != 9)
    return Fail("The MQTT broker at " + where + " sent no SUBACK in time.");

  const uint64_t t0 = MonotonicMs();
  const uint64_t end = t0 + static_cast<uint64_t>(waitS > 0 ? waitS : 0) * 1000;
  std::string marker;
  if (roundtrip) {
    if (!RandomName("nv-", &marker)) return Fail("No random bytes were to be had for the marker.");
    if (!conn.Send(MqttBuildPublish(topic, marker)))
      return Fail("The marker message could not be published to " + where + ".");
  }
  double value = 0;
  for (;;) {
    if (MonotonicMs() >= end)
      return Fail(roundtrip ? "The marker message did not come back within " + std::to_string(waitS) + " s."
                            : "No message arrived on the topic within " + std::to_string(waitS) + " s.");
    if (!MqttReadPacket(conn, &header, &body))
      return Fail(roundtrip ? "The MQTT broker at " + where + " did not deliver the marker message in time."
                            : "No whole message of at most 1 MiB arrived on the topic from " + where + " in time.");
    std::string gotTopic, payload;
    if ((header >> 4) != 3 || !MqttSplitPublish(body, &gotTopic, &payload)) continue;
    if (roundtrip) {
      if (payload != marker) continue;
      value = static_cast<double>(MonotonicMs() - t0);
      break;
    }
    if (!FindFirstNumber(payload, &value)) return Fail("The first message on the topic holds no number.");
    if (!std::isfinite(value)) return Fail("The first message on the topic holds a number too large to keep.");
    break;
  }
  conn.Send(MqttBuildPacket(0xE0, {}));
  nv_reading_t r = ReadingInit();
  r.value = value;
  out->push_back(r);
  return 0;
}
