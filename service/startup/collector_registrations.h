// The collector registrations of the local probe, in their fixed order: the
// poll engine's own registering operations and the start-up's own (events,
// formulas, flows, self-monitoring, probe health, the clouds), then the WMI
// wait and collector and the poll bounds.
#pragma once

class CNVConfig;
class CServiceObjects;

void RegisterCollectors(CServiceObjects& objects, const CNVConfig& config);
