// The filler of page templates: a template is an embedded asset whose
// placeholders (a name in double braces) are replaced in a fixed order; the
// search resumes after each inserted value, so a value holding a
// placeholder's text is never filled again. The caller escapes each value
// for its context first. Not here: the version marker "{{V}}", which the
// asset store fills.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Every occurrence of placeholder; the number replaced.
int TemplateReplaceAll(std::string* text, std::string_view placeholder, std::string_view value);
// The first occurrence only; false when there is none.
bool TemplateReplaceFirst(std::string* text, std::string_view placeholder, std::string_view value);
struct nv_template_value_t {
  std::string_view placeholder;
  std::string_view value;
};
// One pass from the start: every occurrence of any of the placeholders is
// replaced and the search goes on after the value, so no inserted text is
// ever searched again; the number replaced.
int TemplateFill(std::string* text, std::initializer_list<nv_template_value_t> values);
// The same over a list a page gathers from its parts (the frame's values and
// its own), so that the whole page is still filled in its one pass.
int TemplateFill(std::string* text, const std::vector<nv_template_value_t>& values);

// The page a missing template is answered with: "<name> not found in the
// working directory".
std::string TemplateMissingText(const char* name);
