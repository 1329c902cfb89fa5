// Reading the link-layer announcements neighbours send: LLDP (ethertype
// 0x88CC) and CDP (802.3 with SNAP to 01:00:0C:CC:CC:CC) into one host
// record each, with the capability bits and the neighbour's port. Pure
// functions over captured bytes; the capture itself is the passive method's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "discovery/engine/discovery_method.h"

// Capability bits the parsers OR into disc_host_t::capabilities.
constexpr uint32_t kCapRepeater = 2;
constexpr uint32_t kCapBridge = 4;
constexpr uint32_t kCapAccessPoint = 8;
constexpr uint32_t kCapRouter = 16;
constexpr uint32_t kCapTelephone = 32;
constexpr uint32_t kCapStation = 64;

// 0 an LLDP or CDP announcement with the neighbour's identity (out filled),
// 1 one that is malformed or names no neighbour, -1 neither.
int ParsePassiveFrame(const uint8_t* frame, size_t length, const std::string& interfaceName, disc_host_t* out);
// The LLDPDU after the Ethernet header; the CDP bytes after the SNAP header.
// 0 on success, 1 otherwise.
int ParseLldpFrame(const uint8_t* data, size_t length, const std::string& interfaceName, disc_host_t* out);
int ParseCdpFrame(const uint8_t* data, size_t length, const std::string& interfaceName, disc_host_t* out);

// Six lower-case hex pairs joined by ':' (out holds 18 bytes).
void FormatMacAddress(const uint8_t* six, char* out);
// Dotted decimal (out holds 16 bytes).
void FormatIpv4Text(const uint8_t* four, char* out);
// The bytes without trailing NUL and space characters.
std::string TrimmedText(const uint8_t* data, long count);
// LLDP system capabilities (low byte) and CDP capabilities (low byte) as
// the record's bits.
uint32_t LldpCapabilityBits(uint8_t low);
uint32_t CdpCapabilityBits(uint8_t low);
