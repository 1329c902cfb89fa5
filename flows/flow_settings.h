// The flow collection settings: eight text rows of nrvn_s_appstate that
// say where the NetFlow/IPFIX and sFlow listeners listen, how many talkers
// the flow store keeps, how long it keeps minute and hourly history, how
// large it may grow and which address exporters are told to send to. The
// record, the check of each value with its message, the read, the load
// with the norvand.cnf fallback and the source labels, and the saves of the
// console (every key) and of the control panel (the keys of a mask), each
// in one transaction with its audit row.
#pragma once

#include <cstdint>
#include <string>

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
int LoadFlowSettings(CDBU* db, const nv_flow_settings_t& fallback, FlowSettings* out, FlowSettingSources* sources,
                     std::string* error);
std::string FlowSettingsAuditText(const FlowSettings& before, const FlowSettings& after, const std::string& user,
                                  int32_t mask = 0xff);
// The console's save: all eight keys and the audit row in one transaction.
// 0 saved, -1 not with the reason.
int SaveFlowSettings(CDBU* db, const FlowSettings& before, const FlowSettings& after, const std::string& user,
                     int64_t now, std::string* error, int64_t uid);
// The control panel's save: only the keys of mask are checked, written and
// listed; the audit row has no account (NULL uid).
int SaveFlowSettings(CDBU* db, const FlowSettings& before, const FlowSettings& after, int32_t mask,
                     const std::string& actor, int64_t now, std::string* error);

// The start-up's form: the settings in force laid over the fallback record,
// with one bit per setting that came from the database in *sources.
int LoadFlowSettings(CDBU* db, const nv_flow_settings_t& fallback, nv_flow_settings_t* settings,
                     uint32_t* sources, std::string* reason);
std::string FlowSettingsStartLine(const nv_flow_settings_t& settings);
std::string FlowSettingsReadWarning(const std::string& reason);
