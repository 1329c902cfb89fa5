// Finds a named number in plain-text answers: "name value" lines, key=value
// dumps and the Prometheus text format (name{labels} value), either the
// first match or one value per distinct label value. Pure functions; not a
// full exposition-format parser (no types, timestamps or escaping rules
// beyond the label values).
#pragma once

#include <string>
#include <vector>

#include "protocols/http/json_reader.h"

bool IsWordChar(unsigned char byte);
bool FindMetricInText(const char* text, int length, const std::string& name, const std::string& filter,
                      double* out);
bool FindLabelValue(const std::string& labels, const std::string& key, std::string* out);
bool FindMetricSeriesInText(const char* text, int length, const std::string& name, const std::string& filter,
                            const std::string& labelKey, std::vector<nv_labelled_value_t>* out);
