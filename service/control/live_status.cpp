// The status mapping: one kept view per section name.
#include "service/control/live_status.h"

#include <atomic>
#include <bit>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/process/shared_memory.h"
#include "service/datahome/data_home.h"

namespace {

constexpr size_t kSize = 12;

uint32_t ToLittleEndian(uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) return v;
  return ((v & 0xff) << 24) | ((v & 0xff00) << 8) | ((v >> 8) & 0xff00) | (v >> 24);
}

// Views stay mapped until the run withdraws them: the section must outlive
// every publish so the reader never sees it vanish while the service runs.
std::mutex g_lock;
std::map<std::string, std::unique_ptr<CSharedMemory>>& Views() {
  static auto* views = new std::map<std::string, std::unique_ptr<CSharedMemory>>();
  return *views;
}

void StoreWord(void* base, size_t index, uint32_t value) {
  // One aligned 32-bit store per word, so a reader never sees half a word.
  std::atomic_ref<uint32_t>(static_cast<uint32_t*>(base)[index]).store(ToLittleEndian(value),
                                                                        std::memory_order_release);
}

}  // namespace

bool PublishLiveStatusAt(const char* name, uint32_t httpsPort) {
  std::lock_guard<std::mutex> g(g_lock);
  auto& view = Views()[name];
  if (!view) {
    auto m = std::make_unique<CSharedMemory>();
    if (m->CreateReadWrite(name, kSize, nullptr) != 0) {
      Views().erase(name);
      return false;
    }
    view = std::move(m);
  }
  StoreWord(view->Data(), 1, httpsPort);
  StoreWord(view->Data(), 0, 12);
  StoreWord(view->Data(), 2, 0);
  return true;
}

bool PublishLiveStatus(uint32_t httpsPort) {
  char home[kDataHomeMax + 1];
  DataHomeGet(home, sizeof home);
  return PublishLiveStatusAt(StatusMappingNameOf(home).c_str(), httpsPort);
}

void WithdrawLiveStatus() {
  std::lock_guard<std::mutex> g(g_lock);
  for (const auto& [name, view] : Views()) SharedMemoryUnlink(name.c_str());
  Views().clear();
}

bool ReadLiveStatus(const char* name, uint32_t words[3]) {
  CSharedMemory m;
  if (m.OpenReadOnly(name, kSize, nullptr) != 0) return false;
  for (size_t i = 0; i < 3; ++i)
    words[i] = ToLittleEndian(std::atomic_ref<uint32_t>(static_cast<uint32_t*>(m.Data())[i]).load(std::memory_order_acquire));
  return true;
}
