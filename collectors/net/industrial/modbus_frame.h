// Modbus/TCP frames of the "modbus" check: the one read request, the
// checks of its answer and the decoding of the registers into a number.
// Pure functions over bytes, apart from RecvExact.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// MBAP length field bounds of an answer: unit id, function code and up to
// 258 bytes of data.
constexpr int kModbusMinLength = 2;
constexpr int kModbusMaxLength = 260;

// Whether a read fits the protocol: unit 0 to 255, fc 1 to 4, addr 0 to
// 65535, count 1 to 2000 coils or inputs (fc 1, 2) or 1 to 125 registers
// (fc 3, 4), the last item at address 65535 at most. false with *why, one
// sentence that names the setting, for the first that does not.
bool ModbusReadFits(int unit, int fc, int addr, int count, std::string* why);

// The 12-byte read request: transaction 1, protocol 0, length 6, then unit,
// fc, addr and count; empty for a read that ModbusReadFits refuses.
std::vector<uint8_t> ModbusBuildRequest(int unit, int fc, int addr, int count);

// The length field of a 6-byte MBAP header (big-endian bytes 4-5).
int ModbusHeaderLength(const uint8_t* header);

// Checks a whole answer (header included) to a read of count items with
// function code fc and takes its list: the registers for fc 3 and 4, one
// 0/1 entry per coil or input for fc 1 and 2. false with *why (one
// sentence) for an exception answer, a wrong function code, a byte count
// that does not fit or does not match, or too few items.
bool ModbusCheckResponse(const std::vector<uint8_t>& response, int fc, int count, std::vector<uint16_t>* registers,
                         std::string* why);

// The value of the list as type ("uint16", "int16", "uint32", "int32",
// "float32"; empty counts as "uint16"); "swap" word order puts the second
// register high. false for an empty list, too few registers or an unknown
// type.
bool ModbusDecodeValue(const std::vector<uint16_t>& registers, const std::string& type, const std::string& wordOrder,
                       double* value);

// Waits for readable (ms each time) and receives until length bytes have
// arrived; false when a wait ends without data or the peer closed.
bool RecvExact(int socket, uint8_t* buffer, int length, int ms);
