// "opcua": a minimal OPC UA client over opc.tcp with the security policy
// None and an anonymous session that reads the Value of one node, or, with
// no node, times the Hello and its Acknowledge.
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "collect/collect_context.h"
#include "collect/collect_job.h"
#include "collect/collect_note.h"
#include "collect/nv_reading.h"
#include "collect/settings/setting_port.h"
#include "collect/settings/settings_text.h"
#include "collectors/net/industrial/industrial_collectors.h"
#include "collectors/net/industrial/opcua_coder.h"
#include "collectors/net/net_collectors.h"
#include "platform/host/monotonic_clock.h"
#include "service/net/resolve_host.h"
#include "service/net/socket_helpers.h"

namespace {

// DefaultBinary encodings of the requests sent.
constexpr uint32_t kOpenSecureChannelRequest = 446;
constexpr uint32_t kCloseSecureChannelRequest = 452;
constexpr uint32_t kCreateSessionRequest = 461;
constexpr uint32_t kActivateSessionRequest = 467;
constexpr uint32_t kCloseSessionRequest = 473;
constexpr uint32_t kReadRequest = 631;
constexpr uint32_t kAnonymousIdentityToken = 321;
constexpr uint32_t kGoodLimit = 0x40000000u;

int Fail(const std::string& reason) {
  CollectNoteFromText(reason);
  return -1;
}

// One connection to the server and the wait before each receive.
struct OpcConn {
  int socket = kNoSocket;
  int waitMs = 0;

  ~OpcConn() { Close(); }
  void Close() {
    if (socket != kNoSocket) CloseSocket(socket);
    socket = kNoSocket;
  }
  bool SendAll(const OpcBytes& bytes) const {
    return send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // One whole message: 0 read, 1 the size is outside 8 to 8 MiB, -1 no
  // whole message in time.
  int ReceiveMessage(OpcBytes* message) const {
    message->resize(kOpcMessageHeader);
    if (!Receive(message->data(), kOpcMessageHeader)) return -1;
    size_t at = 4;
    uint32_t size = 0;
    OpcGetU32(*message, &at, &size);
    if (size < static_cast<uint32_t>(kOpcMessageHeader) || size > kOpcMaxMessage) return 1;
    message->resize(size);
    return Receive(message->data() + kOpcMessageHeader, size - kOpcMessageHeader) ? 0 : -1;
  }

 private:
  bool Receive(uint8_t* buffer, size_t length) const {
    size_t have = 0;
    while (have < length) {
      int ready = 0;
      if (SocketWait(socket, 1, waitMs, 0, &ready) != 1) return false;
      const ssize_t n = recv(socket, buffer + have, length - have, 0);
      if (n <= 0) return false;
      have += static_cast<size_t>(n);
    }
    return true;
  }
};

// One request and its answer, judged up to the end of the ResponseHeader;
// *pos is then where the response's own fields start.
class OpcSession {
 public:
  OpcSession(OpcConn* conn, std::string where) : conn_(conn), where_(std::move(where)) {}

  bool Exchange(const char* type, uint32_t step, uint32_t typeId, const OpcBytes& body, OpcBytes* answer, size_t* pos,
                std::string* why) {
    const bool asymmetric = std::string(type) == "OPN";
    const OpcBytes chunk = OpcBuildChunk(type, channelId_, tokenId_, asymmetric, step, step, typeId, body);
    if (!conn_->SendAll(chunk)) {
      *why = "A request could not be sent to the OPC UA server at " + where_ + ".";
      return false;
    }
    const int got = conn_->ReceiveMessage(answer);
    if (got != 0) {
      *why = got == 1 ? "The OPC UA server at " + where_ + " announced a message size outside 8 bytes to 8 MiB."
                      : "The OPC UA server at " + where_ + " sent no whole answer in time.";
      return false;
    }
    const std::string answerType(answer->begin(), answer->begin() + 3);
    if (answerType == "ERR") {
      *why = "The OPC UA server at " + where_ + " answered with an error message.";
      return false;
    }
    if (answerType != (asymmetric ? "OPN" : "MSG")) {
      *why = "The OPC UA server at " + where_ + " answered with an unexpected message type.";
      return false;
    }
    if ((*answer)[3] != 'F') {
      *why = "The OPC UA server at " + where_ + " split its answer into chunks, which are not read.";
      return false;
    }
    uint32_t answerTypeId = 0;
    if (!OpcParseChunkHeader(*answer, asymmetric, pos, &answerTypeId)) {
      *why = "The OPC UA server at " + where_ + " sent an answer too short for its chunk header.";
      return false;
    }
    return OpcSkipResponseHeader(*answer, pos, why);
  }

  void SetChannel(uint32_t channelId, uint32_t tokenId) {
    channelId_ = channelId;
    tokenId_ = tokenId;
  }

 private:
  OpcConn* conn_;
  std::string where_;
  uint32_t channelId_ = 0;
  uint32_t tokenId_ = 0;
};

OpcBytes OpenSecureChannelBody() {
  OpcBytes b;
  OpcPutRequestHeader(&b, {}, 1);
  OpcPutU32(&b, 0);        // ClientProtocolVersion
  OpcPutU32(&b, 0);        // RequestType: a new token
  OpcPutU32(&b, 1);        // SecurityMode: None
  OpcPutNull(&b);          // ClientNonce
  OpcPutU32(&b, 3600000);  // RequestedLifetime
  return b;
}

OpcBytes CreateSessionBody(const std::string& endpointUrl) {
  OpcBytes b;
  OpcPutRequestHeader(&b, {}, 2);
  OpcPutString(&b, "urn:norvane:client");
  OpcPutString(&b, "urn:norvane");
  b.push_back(0x00);  // ApplicationName: LocalizedText without fields
  OpcPutU32(&b, 1);   // ApplicationType: client
  OpcPutNull(&b);     // GatewayServerUri
  OpcPutNull(&b);     // DiscoveryProfileUri
  OpcPutNull(&b);     // DiscoveryUrls
  OpcPutNull(&b);     // ServerUri
  OpcPutString(&b, endpointUrl);
  OpcPutString(&b, "Norvane");
  OpcPutNull(&b);  // ClientNonce
  OpcPutNull(&b);  // ClientCertificate
  OpcPutDouble(&b, 120000.0);
  OpcPutU32(&b, 0);  // MaxResponseMessageSize
  return b;
}

OpcBytes ActivateSessionBody(const OpcBytes& token) {
  OpcBytes b;
  OpcPutRequestHeader(&b, token, 3);
  OpcPutNull(&b);  // ClientSignature.Algorithm
  OpcPutNull(&b);  // ClientSignature.Signature
  OpcPutNull(&b);  // ClientSoftwareCertificates
  OpcPutNull(&b);  // LocaleIds
  OpcPutNumericNodeId(&b, 0, kAnonymousIdentityToken);
  b.push_back(0x01);
  OpcPutU32(&b, 13);
  OpcPutString(&b, "anonymous");
  OpcPutNull(&b);  // UserTokenSignature.Algorithm
  OpcPutNull(&b);  // UserTokenSignature.Signature
  return b;
}

OpcBytes ReadBody(const OpcBytes& token, const OpcNodeId& node) {
  OpcBytes b;
  OpcPutRequestHeader(&b, token, 4);
  OpcPutDouble(&b, 0.0);  // MaxAge
  OpcPutU32(&b, 3);       // TimestampsToReturn: neither
  OpcPutU32(&b, 1);       // NodesToRead
  if (node.numeric) OpcPutNumericNodeId(&b, node.ns, node.id);
  else OpcPutStringNodeId(&b, node.ns, node.text);
  OpcPutU32(&b, 13);  // AttributeId: Value
  OpcPutNull(&b);     // IndexRange
  OpcPutU16(&b, 0);   // DataEncoding: namespace 0, null name
  OpcPutNull(&b);
  return b;
}

}  // namespace

int CollectOpcUa(void* context, const CollectJob& job, std::vector<nv_reading_t>* out) {
  if (!out) return -1;
  if (job.method != "opcua") return Fail("The job's method is not \"opcua\".");
  out->clear();
  // The node runs to the end of the text: entries after it are part of it.
  const std::string nodeText = SettingGetTail(job.cfg, "node", "");
  const std::string before =
      nodeText.empty() ? job.cfg : job.cfg.substr(0, job.cfg.size() - nodeText.size() - std::string("node=").size());
  const int port = SettingPort(before, "port", 4840);
  OpcNodeId node;
  if (!nodeText.empty() && !ParseOpcNodeIdText(nodeText, &node))
    return Fail("The node is not written as ns=N;i=NUMBER or ns=N;s=TEXT.");
  if (port < 1 || port > 65535) return Fail("The port " + SettingShownValue(before, "port") + " is not a TCP port.");
  const int timeout = ContextTimeoutMs(context, kOpcUaTimeoutMs);
  const std::string where = job.address + ":" + std::to_string(port);
  const std::string endpointUrl = "opc.tcp://" + job.address + ":" + std::to_string(port);

  std::string ip;
  if (!ResolveHostBounded(job.address, 2, std::max(ClampToCollectDeadline(timeout), 2000), &ip))
    return Fail("The name " + job.address + " did not resolve to an IPv4 address.");
  const int t = ClampToCollectDeadline(timeout);
  OpcConn conn;
  conn.socket = TcpConnectTimeout(ip.c_str(), port, t);
  if (conn.socket == kNoSocket) return Fail("The OPC UA server at " + where + " could not be reached.");
  SetRecvTimeout(conn.socket, t);
  SetSendTimeout(conn.socket, t);
  conn.waitMs = t;

  const uint64_t t0 = MonotonicMs();
  if (!conn.SendAll(OpcBuildHello(endpointUrl))) return Fail("The Hello could not be sent to " + where + ".");
  OpcBytes answer;
  const int got = conn.ReceiveMessage(&answer);
  if (got == 1) return Fail("The OPC UA server at " + where + " announced a message size outside 8 bytes to 8 MiB.");
  if (got != 0) return Fail("The OPC UA server at " + where + " sent no answer to the Hello in time.");
  if (answer.size() < 4 || answer[0] != 'A' || answer[1] != 'C' || answer[2] != 'K')
    return Fail("The OPC UA server at " + where + " answered the Hello with something other than an Acknowledge.");
  if (nodeText.empty()) {
    nv_reading_t r = ReadingInit();
    r.value = static_cast<double>(MonotonicMs() - t0);
    out->push_back(r);
    return 0;
  }

  OpcSession session(&conn, where);
  std::string why;
  size_t pos = 0;
  if (!session.Exchange("OPN", 1, kOpenSecureChannelRequest, OpenSecureChannelBody(), &answer, &pos, &why))
    return Fail(why);
  uint32_t version = 0, channelId = 0, tokenId = 0;
  if (!OpcGetU32(answer, &pos, &version) || !OpcGetU32(answer, &pos, &channelId) ||
      !OpcGetU32(answer, &pos, &tokenId))
    return Fail("The OPC UA server at " + where + " sent a secure channel answer without its token.");
  session.SetChannel(channelId, tokenId);

  if (!session.Exchange("MSG", 2, kCreateSessionRequest, CreateSessionBody(endpointUrl), &answer, &pos, &why))
    return Fail(why);
  const bool sessionId = OpcSkipNodeId(answer, &pos);
  const size_t tokenAt = pos;
  if (!sessionId || !OpcSkipNodeId(answer, &pos))
    return Fail("The OPC UA server at " + where + " sent a session answer without its authentication token.");
  const OpcBytes token(answer.begin() + static_cast<long>(tokenAt), answer.begin() + static_cast<long>(pos));

  if (!session.Exchange("MSG", 3, kActivateSessionRequest, ActivateSessionBody(token), &answer, &pos, &why))
    return Fail(why);
  if (!session.Exchange("MSG", 4, kReadRequest, ReadBody(token, node), &answer, &pos, &why)) return Fail(why);
  uint32_t results = 0;
  if (!OpcGetU32(answer, &pos, &results) || static_cast<int32_t>(results) <= 0)
    return Fail("The OPC UA server at " + where + " returned no result for the read.");
  double value = 0;
  uint32_t status = 0;
  if (!OpcReadDataValueNumber(answer, &pos, &value, &status, &why)) return Fail(why);
  if (status >= kGoodLimit) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", status);
    return Fail(std::string("The node's value has status ") + text + ", which is not Good.");
  }
  if (!std::isfinite(value)) return Fail("The node's value is not a finite number.");
  nv_reading_t r = ReadingInit();
  r.value = value;
  out->push_back(r);

  OpcBytes closeSession;
  OpcPutRequestHeader(&closeSession, token, 5);
  closeSession.push_back(1);  // DeleteSubscriptions
  session.Exchange("MSG", 5, kCloseSessionRequest, closeSession, &answer, &pos, &why);
  OpcBytes closeChannel;
  OpcPutRequestHeader(&closeChannel, token, 6);
  conn.SendAll(OpcBuildChunk("CLO", channelId, tokenId, false, 6, 6, kCloseSecureChannelRequest, closeChannel));
  return 0;
}
