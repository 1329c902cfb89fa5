// DeliveryItem: one queued delivery of the local probe's delivery queue, an
// alert notification (kind 1), a scheduled report (kind 2) or a digest
// (kind 3), copied whole into and out of the queue. A plain record; the
// producers fill the fields of their kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DeliveryItem {
  static constexpr int32_t kAlert = 1;
  static constexpr int32_t kReport = 2;
  static constexpr int32_t kDigest = 3;

  int32_t kind = 0;
  std::string ntype;    // channel type
  std::string nconfig;  // channel settings
  std::string subject;
  std::string body;
  int64_t aid = 0;
  int64_t ncid = 0;
  int64_t rsid = 0;
  std::string detail;  // kind 1: the log's detail word; kind 2: the schedule's name; kind 3: "digest"
  int64_t queued_at = 0;
  int64_t fallback_ncid = 0;
  int64_t nlid = 0;  // kind 1: the "queued" log row
  int64_t window_start = 0;
  int64_t window_end = 0;
  int64_t history_floor = 0;
  std::vector<int64_t> nlids;  // kind 3: the digest window's log rows
};
