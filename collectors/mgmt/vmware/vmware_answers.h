// Readers of the vCenter's list answers (bare arrays or wrapped in a
// "value" member), each list read in one pass: the array is found once and
// every element read on its own span, and the texts of login answers and
// paths. Used by the collector and the inventory; outside bytes throughout.
#pragma once

#include <string>
#include <vector>

// One host, VM or datastore of a list: its id, name (escapes decoded; the
// raw text when they do not decode) and one state member.
struct VmwareObjectRow {
  std::string id;
  std::string name;
  std::string state;
  double capacity = 0;
  double freeSpace = 0;
  bool haveSpace = false;  // capacity and free_space both numbers
};

// The elements of a list answer up to the first one without the string
// idMember, at most max; stateMember may be null. False when the answer is
// not a list.
bool VmwareListRows(const std::string& body, const char* idMember, const char* stateMember, int max,
                    std::vector<VmwareObjectRow>* out);
// The datastores of "/api/vcenter/datastore": id, name, capacity, free space.
bool VmwareDatastoreRows(const std::string& body, int max, std::vector<VmwareObjectRow>* out);
// The member of a list answer's first element, as a number (a JSON number)
// or as a text (a JSON string, raw). False when the answer is not a list or
// the member is missing.
bool VmwareFirstNumber(const std::string& body, const char* member, double* out);
bool VmwareFirstString(const std::string& body, const char* member, std::string* out);

// The session id of a login answer: a bare JSON string's raw contents, or
// the string member "value"; empty when neither, or when the id holds a
// control byte, a quote or a backslash.
std::string VmwareSessionToken(const std::string& body);
// "" for a top-level array, "value" for an object whose "value" member is
// an array, "-" otherwise.
std::string VmwareListPrefix(const std::string& body);
// prefix[index].member, or [index].member without a prefix (at most 95
// characters).
std::string VmwareListPath(const std::string& prefix, int index, const char* member);
// The text percent-encoded for a query value (unreserved bytes kept).
std::string VmwarePathEncode(const std::string& text);
