// Reading the custom-sensor form of the device page into a sensor
// definition draft: the fields, the category pair, the poll interval (whole
// seconds only), the SNMP and WMI fields, and the WMI settings text built
// from its parts, each part checked before it may join the text; the check
// that a draft has every setting its method requires. Also the shortening
// of a code the page generated from a long name. Not the writes
// (inventory/catalog/sensor_definitions.h) nor the handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct SensorDefinitionDraft;
class CWebRequest;

// A posted field's value by name; empty when absent.
using CustomFormField = std::function<std::string(const char* name)>;

// The interval text: 0 empty or blank, -1 not a whole number, 1 parsed with
// *value and *digits (without leading zeros, one "0" kept). Outputs may be
// null.
int ReadPollIntervalText(std::string_view text, int64_t* value, std::string* digits);
// The same over the posted field "poll_interval".
int ReadPollIntervalField(CWebRequest* request, int64_t* value, std::string* digits);

// 0 with the draft filled (interval 60 unless the form gives one), or -1
// with *error set to the refusal JSON (bad_category, bad_interval,
// bad_wmi_key).
int ReadCustomSensorFields(const CustomFormField& field, SensorDefinitionDraft* draft, std::string* error);
int ReadCustomSensorForm(CWebRequest* request, SensorDefinitionDraft* draft, std::string* error);

// The refusal JSON ({"ok":false,"error":"missing_setting","field":key,
// "message":...}) of a draft that lacks what its built-in method's form
// marks required: the SNMP OID, the WMI class (or a WQL query in its
// place), or the required keys of the settings text of every other method,
// each a non-blank value; the message names the method and the field. Empty
// when nothing is missing, or for a method the catalog does not know.
std::string MissingRequiredSettingJson(const SensorDefinitionDraft& draft);
// The refusal JSON ({"ok":false,"error":"bad_setting","field":key,
// "message":...}) of a settings text no poll could use: a port field that is
// not a whole number from 1 to 65535 (read as the collectors read it), a
// number field that is not a number, or mail settings its collector refuses
// at every poll. Empty when the settings can be used.
std::string UnusableSettingJson(const SensorDefinitionDraft& draft);

// The code unchanged when it is at most 128 UTF-16 units; otherwise its
// longest whole-character prefix of at most 111 units, "_" and the 64-bit
// FNV-1a hash of the whole code as 16 lower-case hexadecimal digits.
std::string ShortenSensorCode(const SensorDefinitionDraft& draft);

// "set the category of <n> sensor definition(s) (pid <changed>) to
// <category description> > <sub-category label>".
std::string CategoryAuditDetail(int n, const std::string& changedPids, const std::string& category,
                                const std::string& subcategory);

// The refusal texts the handlers share.
extern const char kBadCategoryJson[];
extern const char kBadIntervalJson[];
extern const char kBadWmiKeyJson[];
