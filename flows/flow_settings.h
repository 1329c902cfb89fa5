// The flow collection settings: eight text rows of nrvn_s_appstate that
// say where the NetFlow/IPFIX and sFlow listeners listen, how many talkers
// the flow store keeps, how long it keeps minute and hourly history, how
// large it may grow and which address exporters are told to send to. The
// record, the check of each value with its message, the read, the load
// with the norvand.cnf fallback and the source labels, and the saves of the
// console (every key) and of the control panel (the keys of a mask), each
// in one transaction with its audit row; what the running listeners use;
// the two lines the start-up logs about them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flows/flow_port_clash.h"
#include "flows/flow_settings_fallback.h"

class CDBU;

constexpr int kFlowSettingCount = 8;
constexpr int kFlowMaxTextUnits = 2048;

struct FlowSettings {
  uint32_t nf_port = 2055;
  uint32_t sf_port = 6343;
  std::string bind;
  uint32_t topn = 50;
  uint32_t retention_days = 0;
  std::string advertise;
  uint32_t store_max_mb = 0;
  uint32_t hourly_days = 0;
  int32_t stored_count = 0;  // settings read valid from the database
  int32_t stored_mask = 0;   // bit i: setting i read valid
  int32_t present_mask = 0;  // bit i: key i has a row, valid or not
  uint32_t EffectiveHourlyDays() const;
};

// The defaults of the table, counts and masks 0; the texts freed.
void FlowSettingsInit(FlowSettings* settings);
void FlowSettingsDestroy(FlowSettings* settings);

struct FlowSettingSources {
  std::string label[kFlowSettingCount] = {"default", "default", "default", "default",
                                          "default", "default", "default", "default"};
};

// The key of nrvn_s_appstate and the label of setting i ("" past 7).
const char* FlowSettingKey(int index);
const char* FlowSettingLabel(int index);
int FlowSettingKeyIndex(const std::string& key);
// 1 to 10 digits whose value fits 32 bits; value set only then.
bool ParseUnsignedDecimal(const std::string& text, uint32_t* value);
std::string FlowSettingText(const FlowSettings& settings, int index);
// The field takes a valid text, its default otherwise.
void ApplyFlowSetting(FlowSettings* settings, int index, const std::string& text);
std::string FieldTooLongMessage(const char* label);
// 0 valid; 1 not, with the message (message may be null).
int ValidateFlowSetting(int index, const std::string& text, std::string* message);
// 1 when a setting was read valid, 0 when none, -1 on failure (error set).
int ReadFlowSettingsFromDb(CDBU* db, FlowSettings* settings, std::string* error);
// The settings in force: database, else norvand.cnf (for the five keys it
// has), else the defaults. Returns what ReadFlowSettingsFromDb returned.
int LoadFlowSettings(CDBU* db, const FlowSettingsFallback& fallback, FlowSettings* out, FlowSettingSources* sources,
                     std::string* error);
std::string FlowSettingsAuditText(const FlowSettings& before, const FlowSettings& after, const std::string& user,
                                  int32_t mask = 0xff);
// The console's save: the keys whose value changed and the audit row in one
// transaction; nothing at all when no value changed. 0 saved (or nothing to
// save), -1 not with the reason.
int SaveFlowSettings(CDBU* db, const FlowSettings& before, const FlowSettings& after, const std::string& user,
                     int64_t now, std::string* error, int64_t uid);
// The control panel's save: only the keys of mask are checked, written and
// listed; the audit row has no account (NULL uid).
int SaveFlowSettings(CDBU* db, const FlowSettings& before, const FlowSettings& after, int32_t mask,
                     const std::string& actor, int64_t now, std::string* error);

// What the running listeners use, kept by the flows controller for the
// settings handlers and the flows page.
struct FlowListenerConfig {
  int32_t nf_port = 0;  // 0 when off
  int32_t sf_port = 0;
  std::string bind;
  FlowSettingsFallback cnf;
  std::string host_name;      // this computer's name
  std::string export_target;  // the address remote probes reach this server by
  std::vector<FlowUdpPortUse> other_udp;  // the service's other UDP listeners
};
// Ports 0, empty texts, a fallback with its defaults.
void FlowListenerConfigInit(FlowListenerConfig* config);
void FlowListenerConfigDestroy(FlowListenerConfig* config);
void FlowListenerConfigAssign(FlowListenerConfig* to, const FlowListenerConfig& from);

// "[flows] settings: NetFlow UDP 2055 (default), ..." with each value's
// source and the export target, or the probe central address standing in.
std::string FlowSettingsStartLine(const FlowSettings& settings, const FlowSettingSources& sources,
                                  const std::string& centralAddress);
// "[flows] WARNING: the flow settings could not be read from the database
// (<reason>): norvand.cnf values are used for this run".
std::string FlowSettingsReadWarning(const std::string& reason);
