// Readers of the texts that UPnP and web-services devices answer discovery
// with: an SSDP header value, the text of one XML element (a small element
// reader, not an XML parser: attributes, entities and CDATA are not read),
// the host of a WS-Discovery XAddrs list, and the WS-Discovery Probe itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The value of the first line of an HTTP-like datagram that starts with
// name (ASCII case ignored) directly followed by ':', with leading blanks
// removed; empty when no line has it.
std::string SsdpHeaderValue(const char* data, size_t size, const char* name);

// The text of the first element named name (namespace prefix ignored) that
// has a start and an end tag, trimmed of white space. false (and *out as it
// was) when there is none.
bool XmlTagText(const uint8_t* buf, size_t length, const char* name, std::string* out);

// The host part of the first address of an XAddrs text ("http://h:p/path
// ..." gives "h"); may be a name or empty.
std::string WsdHostFromXAddrs(const std::string& xaddrs);

// The address a WS-Discovery answer is recorded under: the XAddrs host when
// it is an IPv4 literal equal to the sender or one of the targets, else the
// sender's address, so that an answer cannot place a host the run did not
// ask about.
std::string WsdAnswerAddress(const std::string& xaddrsHost, const std::string& sender,
                             const std::vector<std::string>& targets);

// The Probe (SOAP 1.2 over UDP) with message ID "urn:uuid:" + uuid: with no
// type filter, or, with devicesOnly, for the Devices Profile's wsdp:Device
// type, the only Probe that some responders (wsdd among them) answer.
std::string WsdProbeMessage(const char* uuid, bool devicesOnly = false);
