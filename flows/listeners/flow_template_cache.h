// FlowTemplateCache: what a NetFlow v9 / IPFIX listener learns from one
// exporter's templates and options records, kept for the data sets that
// follow: the field lists by (exporter, domain, template id) and the
// sampling intervals by (exporter, domain, sampler id). The templates of a
// sender the flow gate does not admit yet are learnt too, so that its first
// data set after an Enable is read; such learning senders are bounded in
// number and entries (the least recently learning one gives way), every
// exporter is bounded on its own, and the whole cache in total, since the
// keys come from datagram fields and UDP does not prove a source address.
// Used by one listener thread only; no lock. Not the decoding
// (netflow_decode.h).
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
  // Senders not admitted yet whose templates are kept, and their entries.
  static constexpr size_t kLearningExporters = 256;
  static constexpr size_t kLearningEntries = 4096;
  // Templates and intervals of every exporter together.
  static constexpr size_t kEntriesTotal = 65536;

  using Key = std::tuple<std::string, uint32_t, uint32_t>;  // exporter, domain, template or sampler id

  // Stores or replaces; a new key beyond the exporter's bound, or beyond the
  // learning or total bound that no eviction frees, is not stored and
  // counted. Answers whether it is stored.
  bool PutTemplate(const std::string& exporter, uint32_t domain, uint16_t id, FlowTemplate tmpl);
  bool PutInterval(const std::string& exporter, uint32_t domain, uint32_t samplerId, uint32_t interval);
  const FlowTemplate* FindTemplate(const std::string& exporter, uint32_t domain, uint16_t id) const;
  // 0 when none is cached.
  uint32_t FindInterval(const std::string& exporter, uint32_t domain, uint32_t samplerId) const;

  // An export time from the future booked at the receive time.
  void NoteFutureTime(const std::string& exporter);
  // While on, an exporter met for the first time is a learning sender (one
  // the gate does not admit), its entries held to the learning bounds
  // (LearnFlowTemplates turns it on for its walk).
  void SetLearning(bool on) { learningNow_ = on; }
  // The gate admits the exporter: its entries are no longer a learning
  // sender's (called before each admitted datagram is decoded).
  void MarkAdmitted(const std::string& exporter);

  // What one exporter's datagrams did to the cache beyond the ordinary.
  struct ExporterNotes {
    size_t templates = 0;
    size_t intervals = 0;
    int64_t refusedTemplates = 0;  // new keys beyond the bound
    int64_t refusedIntervals = 0;
    int64_t futureTimes = 0;
    bool fullLogged = false;
    bool futureLogged = false;
    bool learning = false;    // known only from datagrams the gate did not admit
    uint64_t lastLearnt = 0;  // the learning tick of its last new entry
  };
  const ExporterNotes* Notes(const std::string& exporter) const;
  size_t TemplateCount() const { return templates_.size(); }
  size_t LearningEntries() const { return learningEntries_; }
  size_t LearningExporters() const { return learningExporters_; }

  // The log lines due (each once per exporter for the cache's life), with
  // no trailing newline; the lines are marked as logged.
  std::vector<std::string> TakeLogLines();

 private:
  std::map<Key, FlowTemplate> templates_;
  std::map<Key, uint32_t> intervals_;
  std::map<std::string, ExporterNotes> notes_;
  size_t learningEntries_ = 0;
  size_t learningExporters_ = 0;
  uint64_t learnTick_ = 0;
  int64_t refusedTotal_ = 0;  // new keys no bound let in, all exporters
  bool totalLogged_ = false;
  bool learningNow_ = false;

  // Room for one new entry of the exporter; false when none can be made.
  bool MakeRoom(const std::string& exporter, ExporterNotes* n);
  // The learning sender (other than except) that learnt least recently;
  // empty when there is none.
  std::string OldestLearning(const ExporterNotes* except) const;
  // Drops a learning exporter with all its entries.
  void Forget(const std::string& exporter);
};
