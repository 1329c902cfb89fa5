// The product database's lease: one row that names the central writing the
// database (its run, node and data home) with the database server's time of
// its last renewal. A central takes the lease before it polls, writes or
// serves, renews it while it runs, and gives it up at its stop; a second
// central that finds it held by another live one stays passive until it
// lapses. The same central started again (same node and data home: its
// earlier run ended, since a data home runs one norvand) takes it at once.
// Times are the database server's, so the nodes' clocks do not matter. Not
// the waiting and renewing itself (norvand/stages/lease_stage.cpp), nor
// fencing, which a cluster still needs for its shared file system.
#pragma once

#include <cstdint>
#include <string>

class CDBU;

// A lease not renewed for this long has lapsed.
constexpr int64_t kCentralLeaseLapseS = 20;
// How often the holder renews it.
constexpr int64_t kCentralLeaseRenewS = 5;

// Who holds the lease, as read.
struct nv_central_lease_holder_t {
  std::string run;   // "" when nobody holds it
  std::string node;
  std::string home;
  int64_t renewedAgoS = 0;  // by the database server's clock
};

class CCentralLease {
 public:
  CCentralLease(CDBU* db, std::string run, std::string node, std::string home);

  // 1 taken (or still ours), 0 held by another live central (holder
  // filled), -1 the database could not be asked (why filled).
  int Acquire(nv_central_lease_holder_t* holder, std::string* why);
  // 1 renewed, 0 another central holds it now (holder filled), -1 not asked.
  int Renew(nv_central_lease_holder_t* holder, std::string* why);
  // Gives it up when it is still ours; 0, or -1.
  int Release();
  // The holder as the database has it; 0, or -1 with why.
  int Read(nv_central_lease_holder_t* holder, std::string* why);

  const std::string& Run() const { return run_; }

 private:
  std::string NowSql() const;

  CDBU* db_;
  std::string run_, node_, home_;
};

// A run identity: 32 hex digits from the system's random source.
std::string NewCentralRunId();
