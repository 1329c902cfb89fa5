// The operator's sentences of the network collectors' common failures: a
// name that did not resolve, a TCP connection that failed (by its errno) and
// a setting a sensor lacks. Not the failures of one protocol's answer.
#pragma once

#include <string>

// "host:port", an IPv6 literal in brackets ("[::1]:6379").
std::string HostPortText(const std::string& host, int port);
// "Not asked: <host> could not be resolved to an address".
std::string ResolveFailureText(const std::string& host);
// Why a TCP connection to address:port failed, from the connect's errno and
// the time-out it had in ms: no answer, refused, unreachable ...
std::string ConnectFailureText(const std::string& address, int port, int timeoutMs, int err);
// "Not asked: this <method> sensor has no <what>".
std::string MissingSettingText(const std::string& method, const std::string& what);
