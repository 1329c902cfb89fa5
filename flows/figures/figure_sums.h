// The talkers and conversations of a window summed per key in memory, for
// the figures over a day of minute rows: a hash of the keys instead of the
// sort of every row that a GROUP BY makes. Private to flows/figures/.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "flows/figures/figure_statement.h"
#include "flows/flow_rows.h"

// Bytes and packets per address, and the bytes of every row; with the
// exporters' column, also each address's traffic per exporter.
class TalkerSums {
 public:
  // Adds the (address, bytes, packets) rows of the statement; false on a
  // step error.
  bool Add(FigureStatement* st) {
    return st->Rows([this](sqlite3_stmt* s) { AddRow(s, 1); });
  }
  // Adds the (address, exporter, bytes, packets) rows of the statement;
  // false on a step error.
  bool AddWithExporters(FigureStatement* st) {
    return st->Rows([this](sqlite3_stmt* s) {
      Sum& sum = AddRow(s, 2);
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
      const std::string_view exporter(text ? text : "",
                                      text ? static_cast<size_t>(sqlite3_column_bytes(s, 1)) : 0);
      const uint32_t id = ExporterId(exporter);
      ByExporter* at = nullptr;
      for (ByExporter& e : sum.exporters) {
        if (e.exporter == id) at = &e;
      }
      if (!at) at = &sum.exporters.emplace_back();
      at->exporter = id;
      // a sum that leaves 64 bits fails the statement that sums it
      at->overflow |= __builtin_add_overflow(at->bytes, sqlite3_column_int64(s, 2), &at->bytes);
      at->overflow |= __builtin_add_overflow(at->packets, sqlite3_column_int64(s, 3), &at->packets);
    });
  }
  int64_t TotalBytes() const { return total_; }
  int64_t Addresses() const { return static_cast<int64_t>(sums_.size()); }
  // Appends the n biggest, more bytes first, equal bytes by address; answers
  // the rows appended.
  int AppendBiggest(size_t n, std::vector<FlowFigureRow>* out) const {
    std::vector<const Entry*> order;
    order.reserve(sums_.size());
    for (const Entry& e : sums_) order.push_back(&e);
    const size_t keep = std::min(n, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                      [](const Entry* x, const Entry* y) {
                        if (x->second.bytes != y->second.bytes) return x->second.bytes > y->second.bytes;
                        return x->first < y->first;
                      });
    for (size_t i = 0; i < keep; ++i) {
      FlowFigureRow r;
      r.src = order[i]->first;
      r.bytes = order[i]->second.bytes;
      r.packets = order[i]->second.packets;
      out->push_back(std::move(r));
    }
    return static_cast<int>(keep);
  }
  // After AddWithExporters: for each of the addresses that had rows, over
  // how many exporters and the busiest one's figure (most bytes, equal
  // bytes the smaller exporter text); false, with nothing put in out, when
  // one of their sums per exporter did not fit in 64 bits.
  bool ExporterSplit(const std::vector<std::string>& addresses, std::map<std::string, FlowTalkerSplit>* out) const {
    out->clear();
    for (const std::string& address : addresses) {
      const auto it = sums_.find(std::string_view(address));
      if (it == sums_.end()) continue;
      for (const ByExporter& e : it->second.exporters) {
        if (e.overflow) return false;
      }
    }
    for (const std::string& address : addresses) {
      const auto it = sums_.find(std::string_view(address));
      if (it == sums_.end() || it->second.exporters.empty()) continue;
      FlowTalkerSplit& t = (*out)[address];
      for (const ByExporter& e : it->second.exporters) {
        const std::string& exporter = exporterTexts_[e.exporter];
        ++t.exporters;
        if (t.exporters == 1 || e.bytes > t.bytes || (e.bytes == t.bytes && exporter < t.busiest)) {
          t.busiest = exporter;
          t.bytes = e.bytes;
          t.packets = e.packets;
        }
      }
    }
    return true;
  }

 private:
  struct ByExporter {
    uint32_t exporter = 0;  // in exporterTexts_
    bool overflow = false;
    int64_t bytes = 0;
    int64_t packets = 0;
  };
  struct Sum {
    int64_t bytes = 0;
    int64_t packets = 0;
    std::vector<ByExporter> exporters;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>()(v); }
  };
  using Map = std::unordered_map<std::string, Sum, Hash, std::equal_to<>>;
  using Entry = Map::value_type;

  // The row's address, bytes (in column bytesColumn) and packets (the next).
  Sum& AddRow(sqlite3_stmt* s, int bytesColumn) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    const std::string_view addr(text ? text : "", text ? static_cast<size_t>(sqlite3_column_bytes(s, 0)) : 0);
    const int64_t bytes = sqlite3_column_int64(s, bytesColumn);
    auto it = sums_.find(addr);
    if (it == sums_.end()) it = sums_.emplace(std::string(addr), Sum()).first;
    it->second.bytes += bytes;
    it->second.packets += sqlite3_column_int64(s, bytesColumn + 1);
    total_ += bytes;
    return it->second;
  }
  // The exporters of a window, numbered as first seen.
  uint32_t ExporterId(std::string_view exporter) {
    const auto it = exporterIds_.find(exporter);
    if (it != exporterIds_.end()) return it->second;
    const uint32_t id = static_cast<uint32_t>(exporterTexts_.size());
    exporterTexts_.emplace_back(exporter);
    exporterIds_.emplace(std::string(exporter), id);
    return id;
  }

  Map sums_;
  int64_t total_ = 0;
  std::vector<std::string> exporterTexts_;
  std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> exporterIds_;
};

// Bytes and packets per conversation (source, destination, protocol,
// destination port, DSCP).
class ConversationSums {
 public:
  // Adds the (src, dst, proto, dst_port, dscp, bytes, packets) rows of the
  // statement; false on a step error.
  bool Add(FigureStatement* st) {
    std::string key;
    return st->Rows([this, &key](sqlite3_stmt* s) {
      const std::string_view src = View(s, 0), dst = View(s, 1);
      const uint8_t proto = FigureByte(s, 2), dscp = FigureByte(s, 4);
      const uint16_t port = FigurePort(s, 3);
      key.assign(src);
      key.push_back('\0');
      key.append(dst);
      key.push_back('\0');
      key.push_back(static_cast<char>(proto));
      key.push_back(static_cast<char>(port >> 8));
      key.push_back(static_cast<char>(port & 0xFF));
      key.push_back(static_cast<char>(dscp));
      auto it = sums_.find(std::string_view(key));
      if (it == sums_.end()) {
        FlowFigureRow r;
        r.src = std::string(src);
        r.dst = std::string(dst);
        r.proto = proto;
        r.dst_port = port;
        r.dscp = dscp;
        it = sums_.emplace(key, std::move(r)).first;
      }
      it->second.bytes += sqlite3_column_int64(s, 5);
      it->second.packets += sqlite3_column_int64(s, 6);
    });
  }
  // Appends the n biggest, more bytes first, then by source, destination,
  // protocol, port and DSCP.
  void AppendBiggest(size_t n, std::vector<FlowFigureRow>* out) const {
    std::vector<const FlowFigureRow*> order;
    order.reserve(sums_.size());
    for (const auto& e : sums_) order.push_back(&e.second);
    const size_t keep = std::min(n, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                      [](const FlowFigureRow* x, const FlowFigureRow* y) {
                        if (x->bytes != y->bytes) return x->bytes > y->bytes;
                        if (x->src != y->src) return x->src < y->src;
                        if (x->dst != y->dst) return x->dst < y->dst;
                        if (x->proto != y->proto) return x->proto < y->proto;
                        if (x->dst_port != y->dst_port) return x->dst_port < y->dst_port;
                        return x->dscp < y->dscp;
                      });
    for (size_t i = 0; i < keep; ++i) out->push_back(*order[i]);
  }

 private:
  static std::string_view View(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(s, column))) : std::string_view();
  }
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view v) const { return std::hash<std::string_view>()(v); }
  };
  std::unordered_map<std::string, FlowFigureRow, Hash, std::equal_to<>> sums_;
};
