// The stage that makes this central the one that writes the product
// database: it takes the database's lease (storage/central_lease.h) before
// anything polls, writes or serves, waits passive while another live
// central holds it, and renews it on a connection of its own for as long as
// the run lasts; a run whose lease another central took stops. Internal to
// the central road.
#pragma once

#include <functional>
#include <memory>
#include <string>

class CDBU;
class CCentralLeaseKeeper;
struct CCentralLeaseKeeperDelete {
  void operator()(CCentralLeaseKeeper* keeper) const;
};
using CentralLeaseKeeperPtr = std::unique_ptr<CCentralLeaseKeeper, CCentralLeaseKeeperDelete>;

// Takes the lease (waiting while another central holds it); the keeper that
// renews it, or null when the start was stopped meanwhile. A database that
// cannot be asked leaves the run going without a lease (said in the log);
// the keeper keeps trying to take it. stillWaiting (may be null) is called
// at each look while another central holds it, so that a service manager
// goes on seeing a start that waits rather than one that hangs.
CentralLeaseKeeperPtr TakeCentralLease(CDBU* model, const std::string& dataHome,
                                       const std::function<void()>& stillWaiting = nullptr);

// Ends the renewals and gives the lease up (after the stop steps, so that
// the next central starts only once this one no longer writes).
void ReleaseCentralLease(CentralLeaseKeeperPtr keeper);
