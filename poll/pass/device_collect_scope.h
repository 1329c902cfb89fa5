// The collection the pass's own thread keeps open while it collects one
// device's sensors one after another, so they share one collection serial:
// a sensor of another device ends it and opens a new one. Not the pool's
// collections (each worker opens its own).
#pragma once

#include <cstdint>

class DeviceCollectScope {
 public:
  explicit DeviceCollectScope(const volatile uint8_t* stop) : stop_(stop) {}
  ~DeviceCollectScope() { End(); }
  DeviceCollectScope(const DeviceCollectScope&) = delete;
  DeviceCollectScope& operator=(const DeviceCollectScope&) = delete;

  // Keeps an open collection of the same device; else starts a new one
  // without deadline.
  void Begin(int64_t did);
  void End();

 private:
  const volatile uint8_t* stop_;
  bool open_ = false;
  int64_t did_ = 0;
};
