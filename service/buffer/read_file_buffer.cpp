// Whole-file reads into a CStringBuffer (see read_file_buffer.h).
#include "service/buffer/read_file_buffer.h"

#include <cstdio>
#include <cstdlib>

#include "service/buffer/string_buffer.h"

int ReadFileToStringBuffer(const char* path, CStringBuffer* out) {
  if (!path || !*path || !out) return 1;
  FILE* f = fopen(path, "rbe");
  if (!f) return 1;
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size <= 0 || size > CStringBuffer::kMaxLength || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return 1;
  }
  char* block = static_cast<char*>(malloc(static_cast<size_t>(size)));
  if (!block) {
    fclose(f);
    return 1;
  }
  size_t got = fread(block, 1, static_cast<size_t>(size), f);
  fclose(f);
  if (got != static_cast<size_t>(size)) {
    free(block);
    return 1;
  }
  out->Assign(block, static_cast<int32_t>(size));
  free(block);
  return out->Failed() ? 1 : 0;
}
