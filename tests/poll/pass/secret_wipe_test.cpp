// The opened secrets a poll pass carries (the credential records of its
// judging inputs, each CollectJob and the pool's PollTask copies) leave no
// trace in memory once freed, moved-from copies included. The objects live
// in the test's own storage, so their bytes can be read after destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "collect/collect_job.h"
#include "collect/results/poll_result.h"
#include "poll/pass/job_preparation.h"

namespace {

// Short enough to sit inside the string object, so it stays in the
// object's own bytes unless it is wiped.
const char kSecret[] = "Xq7#sEcr3t";

bool Holds(const unsigned char* bytes, size_t size) {
  const size_t n = sizeof kSecret - 1;
  return std::search(bytes, bytes + size, kSecret, kSecret + n) != bytes + size;
}

// Fills a T in the test's storage, moves it into another, frees both and
// says whether either storage still holds the secret.
template <typename T>
bool TraceAfterFree(const std::function<void(T*)>& fill) {
  alignas(T) unsigned char from[sizeof(T)];
  alignas(T) unsigned char to[sizeof(T)];
  T* a = new (from) T();
  fill(a);
  if (!Holds(from, sizeof from)) return true;  // not stored in place: the test cannot tell
  T* b = new (to) T(std::move(*a));
  a->~T();
  T c(*b);  // a copy, freed at the end of the scope like any other
  b->~T();
  return Holds(from, sizeof from) || Holds(to, sizeof to);
}

TEST(SecretWipe, EveryOpenedSecretOfACollectJobIsWipedWhenFreed) {
  std::string CollectJob::*fields[] = {&CollectJob::community, &CollectJob::v3_apass,  &CollectJob::v3_ppass,
                                       &CollectJob::wmi_pass,  &CollectJob::sql_pass,  &CollectJob::ssh_pass,
                                       &CollectJob::vmw_pass,  &CollectJob::cloud_secret};
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
    EXPECT_FALSE(TraceAfterFree<CollectJob>([&](CollectJob* j) { j->*fields[i] = kSecret; })) << "field " << i;
    EXPECT_FALSE(TraceAfterFree<PollTask>([&](PollTask* t) { t->job.*fields[i] = kSecret; })) << "task field " << i;
  }
}

TEST(SecretWipe, TheCredentialRecordsOfThePassAreWipedWhenFreed) {
  const std::function<void(DeviceCredentialSet*)> fills[] = {
      [](DeviceCredentialSet* s) { s->snmp.community = kSecret; },
      [](DeviceCredentialSet* s) { s->snmp.v3Params.authPass = kSecret; },
      [](DeviceCredentialSet* s) { s->snmp.v3Params.privPass = kSecret; },
      [](DeviceCredentialSet* s) { s->wmi.password = kSecret; },
      [](DeviceCredentialSet* s) { s->sql.password = kSecret; },
      [](DeviceCredentialSet* s) { s->ssh.password = kSecret; },
      [](DeviceCredentialSet* s) { s->vmware.password = kSecret; },
      [](DeviceCredentialSet* s) { s->aws.secret = kSecret; },
      [](DeviceCredentialSet* s) { s->http.secret = kSecret; },
  };
  for (size_t i = 0; i < sizeof fills / sizeof fills[0]; ++i)
    EXPECT_FALSE(TraceAfterFree<DeviceCredentialSet>(fills[i])) << "record " << i;
}

TEST(SecretWipe, NamesAndSettingsAreKept) {
  // Only secrets are wiped: a copy keeps every other text.
  CollectJob j;
  j.community = kSecret;
  j.v3_user = "ops";
  j.cfg = "port=161";
  const CollectJob copy(j);
  EXPECT_EQ(kSecret, copy.community);
  EXPECT_EQ("ops", copy.v3_user);
  EXPECT_EQ("port=161", copy.cfg);
}

}  // namespace
