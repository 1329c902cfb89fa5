// Record and wire-message converters of discovery (see probe_wire_convert.h).
#include "probes/link/probe_wire_convert.h"

#include <pb_decode.h>

#include <cstdlib>
#include <cstring>

#include "probes/link/probe_envelope.h"

namespace {

constexpr size_t kMaxCount = 65535;

// An empty text is left off the wire (null); *ok is cleared when a copy of
// a non-empty text could not be made.
char* Copy(const std::string& text, bool* ok) {
  if (text.empty()) return nullptr;
  char* copy = NewCString(text.c_str());
  if (!copy) *ok = false;
  return copy;
}

std::string Text(const char* text) { return text ? text : ""; }

template <typename T>
T* NewArray(size_t count, bool* ok) {
  if (count == 0) return nullptr;
  T* array = static_cast<T*>(calloc(count, sizeof(T)));
  if (!array) *ok = false;
  return array;
}

bool CopyTexts(const std::vector<std::string>& texts, char*** out, pb_size_t* count) {
  if (texts.size() > kMaxCount) return false;
  bool ok = true;
  *out = NewArray<char*>(texts.size(), &ok);
  if (!ok) return false;
  *count = static_cast<pb_size_t>(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    // A repeated string keeps its empty entries.
    (*out)[i] = NewCString(texts[i].c_str());
    if (!(*out)[i]) return false;
  }
  return true;
}

std::vector<std::string> Texts(char** texts, pb_size_t count) {
  std::vector<std::string> out;
  for (pb_size_t i = 0; texts && i < count; ++i) out.push_back(Text(texts[i]));
  return out;
}

bool HostToWire(const disc_finding_host_t& host, disc_finding_host_wire_t* wire) {
  bool ok = true;
  wire->address = Copy(host.address, &ok);
  wire->mac = Copy(host.mac, &ok);
  wire->sys_name = Copy(host.sys_name, &ok);
  wire->sys_object_id = Copy(host.sys_object_id, &ok);
  wire->vendor = Copy(host.vendor, &ok);
  wire->model = Copy(host.model, &ok);
  if (!CopyTexts(host.methods, &wire->methods, &wire->methods_count)) return false;
  wire->confidence = static_cast<uint32_t>(host.confidence);
  if (host.neighbours.size() > kMaxCount) return false;
  wire->interfaces = NewArray<disc_interface_wire_t>(host.neighbours.size(), &ok);
  if (!ok) return false;
  wire->interfaces_count = static_cast<pb_size_t>(host.neighbours.size());
  for (size_t i = 0; i < host.neighbours.size(); ++i) {
    const disc_neighbour_row_t& n = host.neighbours[i];
    wire->interfaces[i].text_1 = Copy(n.local_port, &ok);
    wire->interfaces[i].text_2 = Copy(n.remote_system, &ok);
    wire->interfaces[i].text_3 = Copy(n.remote_port, &ok);
    wire->interfaces[i].text_4 = Copy(n.protocol, &ok);
  }
  wire->extra_a = host.sys_services;
  wire->extra_b = host.capabilities;
  wire->serial_number = Copy(host.serial_number, &ok);
  wire->firmware_version = Copy(host.firmware_version, &ok);
  wire->os_name = nullptr;
  wire->description = Copy(host.description, &ok);
  return ok;
}

}  // namespace

int DiscFindingToWire(const disc_finding_t& finding, disc_finding_wire_t* wire) {
  *wire = disc_finding_wire_t{};
  bool ok = finding.hosts.size() <= kMaxCount;
  if (ok) wire->request_id = Copy(finding.run_label, &ok);
  if (ok) wire->hosts = NewArray<disc_finding_host_wire_t>(finding.hosts.size(), &ok);
  if (ok) {
    wire->hosts_count = static_cast<pb_size_t>(finding.hosts.size());
    for (size_t i = 0; ok && i < finding.hosts.size(); ++i) ok = HostToWire(finding.hosts[i], &wire->hosts[i]);
  }
  wire->complete = finding.complete;
  if (ok) {
    wire->counters = static_cast<disc_counters_wire_t*>(calloc(1, sizeof(disc_counters_wire_t)));
    ok = wire->counters != nullptr;
  }
  if (ok) {
    wire->counters->targets = finding.counts.targets;
    wire->counters->hosts = finding.counts.hosts;
    wire->counters->failures = finding.counts.failed_methods;
    return 0;
  }
  pb_release(disc_finding_wire_t_fields, wire);
  *wire = disc_finding_wire_t{};
  return 1;
}

void DiscFindingFromWire(const disc_finding_wire_t& wire, disc_finding_t* finding) {
  *finding = disc_finding_t();
  finding->run_label = Text(wire.request_id);
  for (pb_size_t i = 0; wire.hosts && i < wire.hosts_count; ++i) {
    const disc_finding_host_wire_t& w = wire.hosts[i];
    disc_finding_host_t host;
    host.address = Text(w.address);
    host.mac = Text(w.mac);
    host.sys_name = Text(w.sys_name);
    host.sys_object_id = Text(w.sys_object_id);
    host.vendor = Text(w.vendor);
    host.model = Text(w.model);
    host.methods = Texts(w.methods, w.methods_count);
    host.confidence = static_cast<int32_t>(w.confidence);
    for (pb_size_t k = 0; w.interfaces && k < w.interfaces_count; ++k) {
      const disc_interface_wire_t& n = w.interfaces[k];
      host.neighbours.push_back({Text(n.text_1), Text(n.text_2), Text(n.text_3), Text(n.text_4)});
    }
    host.sys_services = w.extra_a;
    host.capabilities = w.extra_b;
    host.serial_number = Text(w.serial_number);
    host.firmware_version = Text(w.firmware_version);
    host.description = Text(w.description);
    finding->hosts.push_back(std::move(host));
  }
  finding->complete = wire.complete;
  if (wire.counters) {
    finding->counts.targets = wire.counters->targets;
    finding->counts.hosts = wire.counters->hosts;
    finding->counts.failed_methods = wire.counters->failures;
  }
}

int ProbeEventsToWire(const probe_events_msg_t& events, probe_events_t* wire) {
  *wire = probe_events_t{};
  bool ok = events.entries.size() <= kMaxCount;
  if (ok) wire->items = NewArray<probe_event_t>(events.entries.size(), &ok);
  if (ok) wire->items_count = static_cast<pb_size_t>(events.entries.size());
  for (size_t i = 0; ok && i < events.entries.size(); ++i) {
    const probe_event_entry_t& e = events.entries[i];
    probe_event_t& w = wire->items[i];
    w.ts = e.time;
    if (e.variant == 2) {
      w.which_detail = probe_event_t_device_state_tag;
      w.detail.device_state = static_cast<probe_device_state_t*>(calloc(1, sizeof(probe_device_state_t)));
      ok = w.detail.device_state != nullptr;
      if (ok) {
        w.detail.device_state->device_guid = Copy(e.text, &ok);
        w.detail.device_state->up = e.flag;
      }
    } else {
      w.which_detail = probe_event_t_log_line_tag;
      w.detail.log_line = static_cast<probe_log_line_t*>(calloc(1, sizeof(probe_log_line_t)));
      ok = w.detail.log_line != nullptr;
      if (ok) {
        w.detail.log_line->level = e.code;
        w.detail.log_line->text = Copy(e.text, &ok);
      }
    }
  }
  if (ok) return 0;
  pb_release(probe_events_t_fields, wire);
  *wire = probe_events_t{};
  return 1;
}

void ProbeEventsFromWire(const probe_events_t& wire, probe_events_msg_t* events) {
  *events = probe_events_msg_t();
  for (pb_size_t i = 0; wire.items && i < wire.items_count; ++i) {
    const probe_event_t& w = wire.items[i];
    probe_event_entry_t e;
    e.time = w.ts;
    if (w.which_detail == probe_event_t_device_state_tag && w.detail.device_state) {
      e.variant = 2;
      e.text = Text(w.detail.device_state->device_guid);
      e.flag = w.detail.device_state->up;
    } else if (w.which_detail == probe_event_t_log_line_tag && w.detail.log_line) {
      e.variant = 3;
      e.code = w.detail.log_line->level;
      e.text = Text(w.detail.log_line->text);
    } else {
      continue;  // an event without content says nothing
    }
    events->entries.push_back(std::move(e));
  }
}

void DiscRequestFromWire(const disc_command_t& wire, disc_request_msg_t* request) {
  *request = disc_request_msg_t();
  request->run_label = Text(wire.label);
  for (pb_size_t i = 0; wire.scopes && i < wire.scopes_count; ++i) {
    const plan_scope_t& s = wire.scopes[i];
    disc_request_entry_msg_t entry;
    entry.scope = Text(s.value);
    entry.methods = Texts(s.methods, s.methods_count);
    entry.number = s.scope_option;
    request->entries.push_back(std::move(entry));
  }
  request->number = wire.reserved_3;
  request->timeout_ms = wire.option_a;
  request->passive = wire.option_b;
}
