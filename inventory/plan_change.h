// Telling the remote probes' plans that what a device is collected with
// changed: the inventory's writers (credentials, monitoring) call it after
// a change is stored; the central's plan versions are installed as its
// listener at start (the remote probes sit above the inventory). Without a
// listener nothing happens.
#pragma once

#include <cstdint>

class CDBU;

// did above 0: that device's probes; 0: every remote probe.
using PlanChangeFn = void (*)(CDBU* db, int64_t did);
void SetPlanChangeListener(PlanChangeFn fn);
void NotePlanChange(CDBU* db, int64_t did);
