// CChunkBuffer appends, trims and file output.
#include "service/buffer/chunk_buffer.h"

#include <cstdio>
#include <cstring>

nv_chunk_t* CChunkBuffer::AddChunk() {
  nv_chunk_t* c = new nv_chunk_t();
  chunks_.PushBack(c);
  return c;
}

int CChunkBuffer::Append(const void* src, uint32_t n) {
  if (n == 0) return 0;
  if (!chunks_.Last()) AddChunk();
  const char* p = static_cast<const char*>(src);
  while (n > 0) {
    nv_chunk_t* last = chunks_.Last();
    if (last->used == nv_chunk_t::kSize) last = AddChunk();
    uint32_t room = static_cast<uint32_t>(nv_chunk_t::kSize - last->used);
    uint32_t take = n < room ? n : room;
    memcpy(last->data + last->used, p, take);
    last->used += static_cast<int32_t>(take);
    last->data[last->used] = 0;
    total_ += take;
    p += take;
    n -= take;
  }
  TrimToCap();
  return 0;
}

uint32_t CChunkBuffer::Read(void* dst, uint32_t n) const {
  char* out = static_cast<char*>(dst);
  uint32_t copied = 0;
  for (const nv_chunk_t* c = chunks_.First(); c && copied < n; c = c->next) {
    uint32_t take = static_cast<uint32_t>(c->used);
    if (take > n - copied) take = n - copied;
    memcpy(out + copied, c->data, take);
    copied += take;
  }
  return copied;
}

void CChunkBuffer::TrimToCap() {
  while (cap_ != 0 && total_ > cap_ && chunks_.First()) {
    nv_chunk_t* c = chunks_.Unlink(chunks_.First());
    total_ -= static_cast<uint32_t>(c->used);
    delete c;
  }
}

int CChunkBuffer::WriteToFile(const char* path) const {
  if (!path || !*path) return -1;
  FILE* f = fopen(path, "wbe");
  if (!f) return -1;
  size_t written = 0;
  for (const nv_chunk_t* c = chunks_.First(); c; c = c->next)
    written += fwrite(c->data, 1, static_cast<size_t>(c->used), f);
  if (fclose(f) != 0) return -1;
  return written == total_ ? 0 : -1;
}

void CChunkBuffer::FreeChunks() {
  chunks_.Clear();
  total_ = 0;
}

int copy_bounded_390(char* dst, const char* src) {
  if (src) {
    size_t n = strnlen(src, 391);
    if (n <= 390) {
      memcpy(dst, src, n + 1);
      return 1;
    }
  }
  dst[0] = 0;
  return 0;
}
