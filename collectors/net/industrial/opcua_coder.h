// OPC UA binary encoding of the "opcua" check: little-endian integers,
// strings, NodeIds, the RequestHeader and whole chunks to send; bounded
// readers of integers, strings, NodeIds, chunk headers and DataValues from
// a received message; and the node text of the check's settings.
// Decoders take a position that they advance past what they read and
// return false, leaving it where it was, when the bytes are missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using OpcBytes = std::vector<uint8_t>;

// The largest message the check accepts (header included).
constexpr uint32_t kOpcMaxMessage = 8u * 1024 * 1024;
constexpr int kOpcMessageHeader = 8;

void OpcPutU16(OpcBytes* out, uint16_t v);
void OpcPutU32(OpcBytes* out, uint32_t v);
void OpcPutU64(OpcBytes* out, uint64_t v);
void OpcPutDouble(OpcBytes* out, double v);
// Int32 length and the bytes (an empty text keeps length 0).
void OpcPutString(OpcBytes* out, const std::string& text);
// An empty text as the null String (length -1).
void OpcPutStringOrNull(OpcBytes* out, const std::string& text);
// The null String, ByteString or array: length -1.
void OpcPutNull(OpcBytes* out);
// In the shortest of the TwoByte, FourByte and Numeric forms.
void OpcPutNumericNodeId(OpcBytes* out, uint16_t ns, uint32_t id);
void OpcPutStringNodeId(OpcBytes* out, uint16_t ns, const std::string& id);
// AuthenticationToken as its raw bytes (empty: the null NodeId), Timestamp
// 0, handle, no diagnostics, no audit id, no time-out hint, an empty
// additional header.
void OpcPutRequestHeader(OpcBytes* out, const OpcBytes& token, uint32_t handle);
// One final chunk: type ("OPN", "MSG", "CLO"), the channel, the asymmetric
// security header of the None policy (asymmetric) or the token id, the
// sequence header, the request's type id and body; MessageSize filled in.
OpcBytes OpcBuildChunk(const char* type, uint32_t channelId, uint32_t tokenId, bool asymmetric, uint32_t sequence,
                       uint32_t requestId, uint32_t typeId, const OpcBytes& body);
// Writes the message's length into its MessageSize field.
void OpcPatchMessageSize(OpcBytes* message);
// The Hello for endpointUrl.
OpcBytes OpcBuildHello(const std::string& endpointUrl);

bool OpcGetU16(const OpcBytes& in, size_t* pos, uint16_t* v);
bool OpcGetU32(const OpcBytes& in, size_t* pos, uint32_t* v);
bool OpcGetU64(const OpcBytes& in, size_t* pos, uint64_t* v);
// A String or ByteString; the null value reads as empty.
bool OpcGetString(const OpcBytes& in, size_t* pos, std::string* text);
// Passes over a NodeId of the TwoByte, FourByte, Numeric, String, Guid or
// ByteString form.
bool OpcSkipNodeId(const OpcBytes& in, size_t* pos);
// A secure-channel message (header included): past its channel id, the
// security header (asymmetric or the token id) and the sequence header, a
// numeric type NodeId. *bodyAt is where the body starts.
bool OpcParseChunkHeader(const OpcBytes& message, bool asymmetric, size_t* bodyAt, uint32_t* typeId);
// A ResponseHeader at *pos: false with *why for a missing field, a bad
// ServiceResult, or diagnostics or an additional header with content.
bool OpcSkipResponseHeader(const OpcBytes& message, size_t* pos, std::string* why);
// The DataValue at *pos as a number and its StatusCode: false with *why
// when it has no value, an array, a type that is not a number or missing
// bytes (the StatusCode is not judged here).
bool OpcReadDataValueNumber(const OpcBytes& message, size_t* pos, double* value, uint32_t* status, std::string* why);

// The node of the check's settings: "ns=N;i=ID" or "ns=N;s=TEXT".
struct OpcNodeId {
  uint16_t ns = 0;
  bool numeric = true;
  uint32_t id = 0;
  std::string text;
};
bool ParseOpcNodeIdText(const std::string& text, OpcNodeId* node);
