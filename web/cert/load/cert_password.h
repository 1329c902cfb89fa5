// The password of one certificate load, the ordered forms of it that
// containers are tried with, and the test that tells "wrong password" from
// "protection method this server cannot read". Not the containers.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t kMaxPasswordBytes = 1023;
constexpr long kMaxPbeIterations = 10000000;

// One load's password; wiped when it ends (WipePassword).
struct nv_cert_password_t {
  std::string typed;  // UTF-8 as typed
  int32_t typedPresent = 0;
  std::string latin1;  // the same characters as Latin-1 bytes, when all fit
  int32_t latin1Present = 0;
};

// One form to try; bytes == nullptr is the "no password" candidate (a null
// password for the library), length 0 with bytes the empty password.
struct nv_password_candidate_t {
  const char* bytes = nullptr;
  int32_t length = 0;
};

enum : int { kCandidateNoPassword = 1 };

// length < 0: up to the first zero byte. The caller checks the length cap.
void PreparePasswordForms(nv_cert_password_t& pw, const char* bytes, int length);
void WipePassword(nv_cert_password_t& pw);

// Typed bytes, the Latin-1 form, the no-password candidate when asked for,
// and always last the empty password.
std::vector<nv_password_candidate_t> PasswordCandidates(const nv_cert_password_t* pw, int options);

bool PasswordGiven(const nv_cert_password_t* pw);

// Takes every entry off the library's error queue; true when one of them
// says the cipher, key derivation or digest cannot be used.
bool IsUnsupportedEncryptionError();

// Refuses (false, with an unsupported-method error queued) a PBES2 set-up
// this server cannot run or any parameter set above the iteration ceiling.
bool CheckPbeAlgorithm(const X509_ALGOR* alg);
