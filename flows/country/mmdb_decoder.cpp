// The data section decoder of the country file: control bytes, pointers,
// skipping, map look-ups, strings and unsigned integers, each step checked
// against the end of its section and counted against the per-decode limit.
// It decodes only what the country look-ups and the metadata need.
#include <cstring>

#include "flows/country/mmdb_image.h"

namespace {

uint64_t BigEndian(const uint8_t* p, uint64_t n) {
  uint64_t v = 0;
  for (uint64_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

bool MmdbReadControl(MmdbDecoder* d, uint64_t pos, MmdbControl* out) {
  if (++d->values > kMmdbMaxValues) return d->Fail("more than 65,536 values in one decode");
  if (pos >= d->end) return d->Fail("a value starts past the end of its section");
  const uint8_t ctrl = d->bytes[pos++];
  int type = ctrl >> 5;
  if (type == kMmdbPointer) {
    const uint64_t n = ((ctrl >> 3) & 3) + 1;
    if (n > d->end - pos) return d->Fail("a pointer runs past the end of its section");
    const uint64_t low = BigEndian(d->bytes + pos, n);
    const uint64_t high = ctrl & 7;
    uint64_t target = 0;
    switch (n) {
      case 1: target = (high << 8) | low; break;
      case 2: target = 2048 + ((high << 16) | low); break;
      case 3: target = 526336 + ((high << 24) | low); break;
      default: target = low; break;
    }
    if (target >= d->end - d->start) return d->Fail("a pointer points past the end of its section");
    out->type = kMmdbPointer;
    out->size = 0;
    out->payload = pos + n;
    out->target = d->start + target;
    return true;
  }
  if (type == 0) {
    if (pos >= d->end) return d->Fail("an extended type runs past the end of its section");
    const uint8_t extended = d->bytes[pos++];
    if (extended == 0 || extended > 8) return d->Fail("an extended type number is not valid");
    type = 7 + extended;
  }
  uint64_t size = ctrl & 0x1F;
  if (size >= 29) {
    const uint64_t n = size - 28;
    if (n > d->end - pos) return d->Fail("a size runs past the end of its section");
    const uint64_t extra = BigEndian(d->bytes + pos, n);
    size = n == 1 ? 29 + extra : n == 2 ? 285 + extra : 65821 + extra;
    pos += n;
  }
  out->type = type;
  out->size = size;
  out->payload = pos;
  out->target = 0;
  return true;
}

bool MmdbResolveValue(MmdbDecoder* d, uint64_t pos, int depth, MmdbControl* out) {
  if (!MmdbReadControl(d, pos, out)) return false;
  if (out->type != kMmdbPointer) return true;
  if (depth + 1 > kMmdbMaxDepth) return d->Fail("the data is nested deeper than 512");
  if (!MmdbReadControl(d, out->target, out)) return false;
  if (out->type == kMmdbPointer) return d->Fail("a pointer points to a pointer");
  return true;
}

bool MmdbSkipScalar(MmdbDecoder* d, const MmdbControl& c, uint64_t* next) {
  uint64_t payload = c.size;
  switch (c.type) {
    case kMmdbString:
    case kMmdbBytes: break;
    case kMmdbDouble:
      if (c.size != 8) return d->Fail("a double is not 8 bytes");
      break;
    case kMmdbFloat:
      if (c.size != 4) return d->Fail("a float is not 4 bytes");
      break;
    case kMmdbUint16:
      if (c.size > 2) return d->Fail("a uint16 is longer than 2 bytes");
      break;
    case kMmdbUint32:
      if (c.size > 4) return d->Fail("a uint32 is longer than 4 bytes");
      break;
    case kMmdbInt32:
      if (c.size > 4) return d->Fail("an int32 is longer than 4 bytes");
      break;
    case kMmdbUint64:
      if (c.size > 8) return d->Fail("a uint64 is longer than 8 bytes");
      break;
    case kMmdbUint128:
      if (c.size > 16) return d->Fail("a uint128 is longer than 16 bytes");
      break;
    case kMmdbBoolean:
      if (c.size > 1) return d->Fail("a boolean is not 0 or 1");
      payload = 0;
      break;
    case kMmdbCache:
    case kMmdbEndMarker: return d->Fail("a data cache container or an end marker in the data");
    default: return d->Fail("a value of a type that cannot be skipped");
  }
  if (payload > d->end - c.payload) return d->Fail("a value runs past the end of its section");
  *next = c.payload + payload;
  return true;
}

bool MmdbSkipValue(MmdbDecoder* d, uint64_t pos, int depth, uint64_t* next) {
  if (depth > kMmdbMaxDepth) return d->Fail("the data is nested deeper than 512");
  MmdbControl c;
  if (!MmdbReadControl(d, pos, &c)) return false;
  if (c.type == kMmdbPointer) {
    *next = c.payload;
    return true;
  }
  if (c.type == kMmdbMap || c.type == kMmdbArray) {
    uint64_t at = c.payload;
    const uint64_t parts = c.type == kMmdbMap ? 2 : 1;
    for (uint64_t i = 0; i < c.size; ++i) {
      for (uint64_t p = 0; p < parts; ++p) {
        if (!MmdbSkipValue(d, at, depth + 1, &at)) return false;
      }
    }
    *next = at;
    return true;
  }
  return MmdbSkipScalar(d, c, next);
}

bool MmdbMapFind(MmdbDecoder* d, uint64_t pos, const char* name, int depth, uint64_t* value, bool* found) {
  *found = false;
  if (depth > kMmdbMaxDepth) return d->Fail("the data is nested deeper than 512");
  MmdbControl map;
  if (!MmdbResolveValue(d, pos, depth, &map)) return false;
  if (map.type != kMmdbMap) return d->Fail("a value that should be a map is not one");
  const size_t nameLength = std::strlen(name);
  uint64_t at = map.payload;
  for (uint64_t i = 0; i < map.size; ++i) {
    MmdbControl key;
    if (!MmdbReadControl(d, at, &key)) return false;
    const uint64_t afterKey = key.type == kMmdbPointer ? key.payload : 0;
    if (key.type == kMmdbPointer) {
      if (depth + 2 > kMmdbMaxDepth) return d->Fail("the data is nested deeper than 512");
      if (!MmdbReadControl(d, key.target, &key)) return false;
      if (key.type == kMmdbPointer) return d->Fail("a pointer points to a pointer");
    }
    if (key.type != kMmdbString) return d->Fail("a map key is not a string");
    if (key.size > d->end - key.payload) return d->Fail("a map key runs past the end of its section");
    const uint64_t valuePos = afterKey != 0 ? afterKey : key.payload + key.size;
    if (key.size == nameLength && std::memcmp(d->bytes + key.payload, name, nameLength) == 0) {
      *value = valuePos;
      *found = true;
      return true;
    }
    if (!MmdbSkipValue(d, valuePos, depth + 1, &at)) return false;
  }
  return true;
}

bool MmdbReadString(MmdbDecoder* d, uint64_t pos, int depth, std::string* out) {
  MmdbControl c;
  if (!MmdbResolveValue(d, pos, depth, &c)) return false;
  if (c.type != kMmdbString) return d->Fail("a value that should be a string is not one");
  if (c.size > d->end - c.payload) return d->Fail("a string runs past the end of its section");
  out->assign(reinterpret_cast<const char*>(d->bytes + c.payload), c.size);
  return true;
}

bool MmdbReadUint(MmdbDecoder* d, uint64_t pos, int depth, uint64_t* out) {
  MmdbControl c;
  if (!MmdbResolveValue(d, pos, depth, &c)) return false;
  if (c.type != kMmdbUint16 && c.type != kMmdbUint32 && c.type != kMmdbUint64 && c.type != kMmdbUint128)
    return d->Fail("a value that should be an unsigned integer is not one");
  if (c.size >= 9) return d->Fail("an unsigned integer does not fit in 64 bits");
  if (c.size > d->end - c.payload) return d->Fail("an integer runs past the end of its section");
  *out = BigEndian(d->bytes + c.payload, c.size);
  return true;
}
