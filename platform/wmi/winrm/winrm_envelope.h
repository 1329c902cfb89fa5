// The SOAP 1.2 envelopes of WS-Management that carry WQL queries (Identify,
// WS-Enumeration Enumerate with a WQL filter, Pull and Release) and the
// reader of the answers: the enumeration context, the end of the sequence,
// the items with their property texts, and SOAP faults with the error code
// their detail carries. Reads outside bytes: no network, no DTD, at most
// kWinRmMaxAnswerBytes. Not the HTTPS exchange (winrm_client.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kWinRmMaxAnswerBytes = 4u << 20;
constexpr int kWinRmMaxElements = 64;

// One property of an item: its local name, the texts (one unless it
// repeats, an array) and xsi:nil.
struct WinRmProperty {
  std::string name;
  std::vector<std::string> values;
  bool nil = false;
  bool array = false;
};

struct WinRmItem {
  std::string className;  // the item element's local name
  std::vector<WinRmProperty> properties;
};

struct WinRmAnswer {
  enum Kind { kOther, kIdentify, kEnumerate, kPull, kRelease, kFault };
  Kind kind = kOther;
  std::string context;         // the enumeration context, when one came
  bool endOfSequence = false;  // no further Pull
  std::vector<WinRmItem> items;
  // Faults: the code and subcode values without their prefixes ("Receiver",
  // "TimedOut"), the first reason text, and the error code of the detail
  // (the WMI error of MSFT_WmiError or __ExtendedStatus first, else the
  // innermost WSManFault's Code; 0 when none).
  std::string faultCode, faultSubcode, faultReason;
  uint32_t detailCode = 0;
};

// 0 with *out filled, or -1 when the bytes are not a SOAP envelope this
// reader knows (*why says what, without any of the bytes).
int ReadWinRmAnswer(const char* data, size_t size, WinRmAnswer* out, std::string* why);

// "http://schemas.microsoft.com/wbem/wsman/1/wmi/" + namespace with '/' + "/*".
std::string WinRmResourceUri(const std::string& wmiNamespace);
// The xs:duration of a wait in ms ("PT1.500S").
std::string WinRmDuration(int64_t ms);
std::string WinRmNewMessageId();

std::string WinRmIdentifyEnvelope();
std::string WinRmEnumerateEnvelope(const std::string& url, const std::string& resourceUri, const std::string& wql,
                                   int64_t waitMs, const std::string& messageId);
std::string WinRmPullEnvelope(const std::string& url, const std::string& resourceUri, const std::string& context,
                              int64_t waitMs, const std::string& messageId);
std::string WinRmReleaseEnvelope(const std::string& url, const std::string& resourceUri, const std::string& context,
                                 const std::string& messageId);
