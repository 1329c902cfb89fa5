// FlowTemplateCache: what a NetFlow v9 / IPFIX listener learns from one
// exporter's templates and options records, kept for the data sets that
// follow: the field lists by (exporter, domain, template id) and the
// sampling intervals by (exporter, domain, sampler id). Bounded per
// exporter, since the keys come from datagram fields and a sender passes the
// gate on a source address UDP does not prove. Used by one listener thread
// only; no lock. Not the decoding (netflow_decode.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// A field length that says the field carries its own length in front.
constexpr uint16_t kFlowVariableLength = 65535;

struct FlowTemplate {
  bool options = false;
  std::vector<std::pair<uint16_t, uint16_t>> fields;  // (type, length) in record order
};

class FlowTemplateCache {
 public:
  static constexpr size_t kTemplatesPerExporter = 1024;
  static constexpr size_t kIntervalsPerExporter = 1024;

  using Key = std::tuple<std::string, uint32_t, uint32_t>;  // exporter, domain, template or sampler id

  // Stores or replaces; a new key beyond the exporter's bound is not stored
  // and counted. Answers whether it is stored.
  bool PutTemplate(const std::string& exporter, uint32_t domain, uint16_t id, FlowTemplate tmpl);
  bool PutInterval(const std::string& exporter, uint32_t domain, uint32_t samplerId, uint32_t interval);
  const FlowTemplate* FindTemplate(const std::string& exporter, uint32_t domain, uint16_t id) const;
  // 0 when none is cached.
  uint32_t FindInterval(const std::string& exporter, uint32_t domain, uint32_t samplerId) const;

  // An export time from the future booked at the receive time.
  void NoteFutureTime(const std::string& exporter);

  // What one exporter's datagrams did to the cache beyond the ordinary.
  struct ExporterNotes {
    size_t templates = 0;
    size_t intervals = 0;
    int64_t refusedTemplates = 0;  // new keys beyond the bound
    int64_t refusedIntervals = 0;
    int64_t futureTimes = 0;
    bool fullLogged = false;
    bool futureLogged = false;
  };
  const ExporterNotes* Notes(const std::string& exporter) const;
  size_t TemplateCount() const { return templates_.size(); }

  // The log lines due (each once per exporter for the cache's life), with
  // no trailing newline; the lines are marked as logged.
  std::vector<std::string> TakeLogLines();

 private:
  std::map<Key, FlowTemplate> templates_;
  std::map<Key, uint32_t> intervals_;
  std::map<std::string, ExporterNotes> notes_;
};
