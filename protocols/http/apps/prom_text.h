// The Prometheus text exposition: series lines into samples, the label
// filter of a sensor, and the choice of the one series it names. Pure
// functions over outside bytes; not the scrape.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

struct PromSample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

using PromLabelFilter = std::map<std::string, std::string>;

// Every series line as a sample, in text order; the number of samples.
size_t ParsePromText(std::string_view text, std::vector<PromSample>* out);
// At line[*pos] == '{': the label set into *labels; true with *pos just past
// the matching '}'.
bool ParsePromLabels(std::string_view line, size_t* pos, std::map<std::string, std::string>* labels);
// "name=value,name=value": names trimmed, values as written.
PromLabelFilter ParseLabelFilter(const std::string& text);
// True when exactly one sample is named metric and carries every filter pair.
bool SelectUniqueSample(const std::vector<PromSample>& samples, const std::string& metric,
                        const PromLabelFilter& filter, double* value);
bool EqualsNoCase(std::string_view a, std::string_view b);

// The same choice made in one pass over the text, without building the
// samples of other names: the reading ParsePromText and SelectUniqueSample
// give.
bool SelectUniqueSampleInText(std::string_view text, const std::string& metric, const PromLabelFilter& filter,
                              double* value);
