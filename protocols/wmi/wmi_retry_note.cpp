// The retried-WMI-test sentence.
#include "protocols/wmi/wmi_retry_note.h"

std::string WmiRetryNote(const std::string& first, bool answered, const std::string& second) {
  if (!answered) return second.empty() ? first : second;
  std::string cleaned = first;
  while (!cleaned.empty() && (cleaned.back() == '.' || cleaned.back() == ' ')) cleaned.pop_back();
  if (cleaned.empty())
    return "The first attempt did not reach the WMI collector on this server, so it says nothing about the target "
           "(a device a remote probe monitors is answered from that probe's last shipped sample, and there was no "
           "fresh one). A direct WMI query from this server then answered.";
  return "The first attempt failed: " + cleaned +
         ". A second attempt answered - the target is reachable but slow or intermittent.";
}
