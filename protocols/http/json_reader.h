// A forgiving JSON reader over outside text: moves a position through the
// text, finds a value by a path such as data.items[2].value and converts it
// to a number or a raw (undecoded) string, walking only as far as the path
// needs. No document tree and no validation of the whole text. Also the
// labelled readout of arrays and the decoding of one string's escapes.
#pragma once

#include <string>
#include <vector>

// One labelled value of an array or a text series.
struct nv_labelled_value_t {
  std::string label;
  double value = 0;
};

// The text lies inside a NUL-terminated string (the number conversion may
// look past length up to the terminator).
void JsonSkipSpaces(const char* text, int length, int* pos);
bool JsonScanString(const char* text, int length, int* pos);
bool JsonReadString(const char* text, int length, int* pos, std::string* out);
bool JsonSkipValue(const char* text, int length, int* pos);
bool JsonFindMember(const char* text, int length, int* pos, const std::string& key);
bool JsonSeekPath(const char* text, int length, const std::string& path, int* pos);
bool JsonSeekPathFromStart(const char* text, int length, const std::string& path);
bool JsonGetNumber(const char* text, int length, const std::string& path, double* out);
bool JsonGetString(const char* text, int length, const std::string& path, std::string* out);
bool JsonReadLabelledArray(const char* text, int length, const std::string& valuePath,
                           const std::string& labelPath, std::vector<nv_labelled_value_t>* out);

// One element of an array: where its value begins in the text and its
// length, so that its members are read on its own span.
struct nv_json_span_t {
  int begin = 0;
  int length = 0;
};
// The elements of the array at path (empty: the text itself), at most max,
// found in one pass: the array is sought once and each element stepped over
// with JsonSkipValue, so reading n elements costs one walk of the text, not
// one walk per element. A truncated last element is left out. False when
// the path names no array.
bool JsonArraySpans(const char* text, int length, const std::string& path, int max,
                    std::vector<nv_json_span_t>* out);

// Decodes the escapes of a raw string (\" \\ \/ \b \f \n \r \t \uXXXX with
// surrogate pairs, to UTF-8). False on a malformed escape.
bool JsonUnescapeString(const std::string& raw, std::string* out);

// A number the callers accept: not NaN and within +-1.7e308.
bool JsonNumberUsable(double v);
