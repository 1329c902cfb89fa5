// CChunkBuffer: a byte queue of fixed 1024-byte chunks. Bytes never move once
// written, so a large value never needs one contiguous block. Holds no lock
// and records no allocation failure.
#pragma once

#include <cstdint>

#include "service/buffer/node_list.h"

struct nv_chunk_t : NvListNode<nv_chunk_t> {
  static constexpr int32_t kSize = 1024;
  char data[kSize + 1] = {};  // a NUL always follows the used bytes
  int32_t used = 0;
};

class CChunkBuffer {
 public:
  CChunkBuffer() = default;
  ~CChunkBuffer() { FreeChunks(); }
  CChunkBuffer(const CChunkBuffer&) = delete;
  CChunkBuffer& operator=(const CChunkBuffer&) = delete;

  int Append(const void* src, uint32_t n);
  uint32_t Read(void* dst, uint32_t n) const;
  void TrimToCap();
  int WriteToFile(const char* path) const;
  nv_chunk_t* AddChunk();
  void FreeChunks();

  uint32_t TotalLength() const { return total_; }
  const NvNodeList<nv_chunk_t>& Chunks() const { return chunks_; }
  void SetCap(uint32_t cap) { cap_ = cap; }

 private:
  uint32_t total_ = 0;
  NvNodeList<nv_chunk_t> chunks_;
  uint32_t cap_ = 0;
};

// Copies src with its terminator into a 391-byte field when it is at most 390
// characters long (returns 1); otherwise empties the field (returns 0).
int copy_bounded_390(char* dst, const char* src);
