// The probe's identity in its data folder: the client certificate and key,
// the guid and the central's CA, read and checked together, and written
// privately (0600, a temporary name made with O_EXCL, fsync, rename). Also
// the end of a renewal that a crash cut between its two renames. Not the
// enrolment that obtains the identity nor the renewal that replaces it.
#pragma once

#include <cstdint>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

inline constexpr const char* kClientKeyFile = "probe_client.key";
inline constexpr const char* kClientCertFile = "probe_client.pem";
inline constexpr const char* kGuidFile = "probe_guid.txt";
inline constexpr const char* kCaFile = "ca.pem";

// folder "/" name.
std::string DataFilePath(const std::string& folder, const char* name);
// The whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* out);
// Replaces path whole with the bytes, 0600: 0, or 1 with *why.
int WritePrivateFile(const std::string& path, const std::string& bytes, std::string* why);

// A client certificate and its key, owned.
class CProbeIdentity {
 public:
  CProbeIdentity() = default;
  ~CProbeIdentity();
  CProbeIdentity(const CProbeIdentity&) = delete;
  CProbeIdentity& operator=(const CProbeIdentity&) = delete;
  // Takes both (either may be null).
  void Reset(X509* cert, EVP_PKEY* key);
  X509* Cert() const { return cert_; }
  EVP_PKEY* Key() const { return key_; }
  bool Complete() const { return cert_ && key_; }

 private:
  X509* cert_ = nullptr;
  EVP_PKEY* key_ = nullptr;
};

// Reads and parses the certificate and key PEM files of the folder (the
// names given); 0 when both parse and the key is the certificate's, else 1
// with *why naming the file that is wrong.
int LoadClientPair(const std::string& folder, const char* certName, const char* keyName, CProbeIdentity* out,
                   std::string* why);
// The guid of "probe_guid.txt" without trailing CR and LF; false when the
// file cannot be read.
bool ReadProbeGuid(const std::string& folder, std::string* guid);
// When "probe_client.pem.new" is left from a renewal: finishes the renames
// when the new certificate matches "probe_client.key.new" (or, with the key
// already renamed, "probe_client.key"), else deletes the leftovers. true
// when the renewal was finished; *line says what was done (empty: nothing).
bool FinishInterruptedRenewal(const std::string& folder, std::string* line);
