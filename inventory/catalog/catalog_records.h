// Plain records that console handlers and the notification channels fill
// and read (a threshold being edited, one e-mail channel's settings, one
// sensor type as listed), and the category path text of a sensor type. The
// handlers that fill them live with their pages and channels.
#pragma once

#include <cstdint>
#include <string>

// A threshold while an operator edits it.
struct ThresholdSpec {
  std::string op;
  bool warnSet;
  double warn;
  bool critSet;
  double crit;
  int64_t sustain;
};

// The catalog's records of a channel and of a sensor type sit in a namespace
// of their own: alerts/delivery/ and pages/sensors/tab/ define other types
// of these names in the same program, and two definitions of one name would
// let the linker give one's out-of-line code to the other's objects.
namespace catalog {

// The settings of one e-mail notification channel.
struct EmailChannelConfig {
  std::string to;
  std::string from;
  std::string smtpHost;
  std::string smtpUser;
  std::string smtpPass;
  int32_t smtpPort;
  int32_t encrypt;  // 0 none, 1 STARTTLS, 2 TLS
  int32_t auth;     // 0 basic, 1 plain, 2 login
  int32_t timeoutS;
};

// One sensor type as listed for a device or a device type; the last three
// fields belong to the sensor views and the device-type editor.
struct ParameterDefRow {
  int64_t pid;
  std::string code;
  std::string pname;
  std::string unit;
  std::string valueType;
  std::string methodCode;
  int32_t isBuiltin;
  int64_t defaultPollInterval;
  std::string category;
  std::string subcategory;
  std::string methodName;
  int32_t viewInt1;
  int32_t viewInt2;
  std::string viewText;
};

}  // namespace catalog

using catalog::EmailChannelConfig;
using catalog::ParameterDefRow;

ThresholdSpec ThresholdSpecInit();
EmailChannelConfig EmailChannelConfigInit();
ParameterDefRow ParameterDefRowInit();

// "<category description> > <sub-category label>", or the empty text when
// the pair is not a known one.
std::string SensorCategoryPath(const std::string& category, const std::string& subcategory);
