// CSharedMemory: a named POSIX shared-memory section mapped into this
// process (the status mapping read by the cluster resource library). The
// name is kept after unmapping: the section lives until it is unlinked.
#pragma once

#include <cstddef>
#include <string>

class CSharedMemory {
 public:
  CSharedMemory() = default;
  ~CSharedMemory();
  CSharedMemory(const CSharedMemory&) = delete;
  CSharedMemory& operator=(const CSharedMemory&) = delete;

  // Creates the section (or opens an existing one), sizes it and maps it for
  // writing; 0, or -1 with a reason. The descriptor is closed at once: the
  // mapping keeps the section alive.
  int CreateReadWrite(const char* name, size_t size, std::string* reason);
  // Opens an existing section and maps it for reading only.
  int OpenReadOnly(const char* name, size_t size, std::string* reason);

  void* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// Removes the name; 0 or -1 (tests and uninstallers).
int SharedMemoryUnlink(const char* name);

// The name the status mapping goes by: defaultName, or the environment
// variable NORVANE_STATUS_MAPPING when it holds a name ("/" and at most 200
// characters), so that runs side by side (tests) each have their own.
const char* StatusMappingName(const char* defaultName);
// The status mapping of the instance whose data home this is:
// "/NorvandMon_Status" followed by the data home's key (DataHomeInstanceKey
// of platform/files/data_home_folder.h), or NORVANE_STATUS_MAPPING as above.
std::string StatusMappingNameOf(const std::string& dataHome);
