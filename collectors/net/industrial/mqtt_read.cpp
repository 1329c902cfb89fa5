// Reading one MQTT packet from a check's connection.
#include "collectors/net/industrial/mqtt_packet.h"
#include "protocols/http/conn/probe_conn.h"

bool MqttReadPacket(ProbeConn& conn, uint8_t* fixedHeader, std::vector<uint8_t>* body) {
  return MqttReadPacketFrom([&conn](uint8_t* buffer, int length) { return conn.ReadExact(buffer, length); },
                            fixedHeader, body);
}
