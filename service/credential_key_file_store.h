// The process credential key and its key file as the key preparation sees
// them: reading the 32-byte file, creating it once (two processes racing end
// with the same key), loading it, wiping it, and the generation counter that
// tells callers whether the key they used is still the one loaded.
// ICredentialKeyStore is the seam to the sealing code; CFileCredentialKeyStore
// is the file-backed store used until that code provides its own. Deciding
// whether a key file may be trusted is credential_key_file.h's.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class ICredentialKeyStore {
 public:
  virtual ~ICredentialKeyStore() = default;
  // Reads the key file, or creates it when it is missing and allowCreate;
  // on success the key is loaded and the generation has grown.
  virtual bool Load(const std::string& path, bool allowCreate) = 0;
  // 1 read (32 bytes into *key), 0 missing, -1 refused or failed.
  virtual int ReadFile(const std::string& path, std::string* key) = 0;
  virtual bool HasKey() = 0;  // 32 bytes loaded
  virtual bool Matches(const std::string& key) = 0;
  // Overwrites the key with zero bytes, empties it, grows the generation.
  virtual void Wipe() = 0;
  virtual uint32_t Generation() = 0;
  // The generation of the key that the on-demand path loaded; 0 for none
  // (a start-up key is never marked).
  virtual uint32_t OnDemandGeneration() = 0;
  virtual void SetOnDemandGeneration(uint32_t generation) = 0;
};

// Overwrites every byte with zero, then empties the text.
void WipeKeyText(std::string* text);

class CFileCredentialKeyStore : public ICredentialKeyStore {
 public:
  ~CFileCredentialKeyStore() override;
  bool Load(const std::string& path, bool allowCreate) override;
  int ReadFile(const std::string& path, std::string* key) override;
  bool HasKey() override;
  bool Matches(const std::string& key) override;
  void Wipe() override;
  uint32_t Generation() override;
  uint32_t OnDemandGeneration() override;
  void SetOnDemandGeneration(uint32_t generation) override;

  // 1 created, 0 another process created the file first, -1 failed.
  int CreateFile(const std::string& path, std::string* key);

 private:
  std::mutex mutex_;
  std::string key_;
  uint32_t generation_ = 0;
  uint32_t onDemandGeneration_ = 0;
};
