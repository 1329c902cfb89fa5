// Turning a due sensor into its collection job: the per-sensor overrides put in
// front of the settings text, scale and offset of the readings, the device's
// credentials copied into the fields the method reads, and whether the job
// talks to the device's own address. Not the due query and not the collectors.
#pragma once

#include <string>
#include <vector>

#include "collect/collect_job.h"
#include "collect/nv_reading.h"
#include "inventory/credentials/api_credential.h"
#include "inventory/credentials/snmp_credential.h"
#include "inventory/credentials/user_credential.h"

struct DueSensorRow;

// The credentials a device is polled with, one per kind.
struct DeviceCredentialSet {
  SnmpCredential snmp;
  UserCredential wmi, sql, ssh, vmware;
  ApiCredential aws, azure, gcp, ipmi, http;
};

// Puts the override text's "port", "moid", "wql", "wmi_label", "offset" and
// "scale" members in front of the job's settings text, so they win over the
// type's. A value that cannot sit in a settings text (";", CR, LF) is skipped
// and counted in *skipped (when given).
void ApplyCollectionOverrides(CollectJob* job, const std::string& overrideText, int* skipped);
// 1 to 32 characters, each a digit or one of "+-.Ee".
bool IsNumericText(const std::string& text);
// The settings' scale and offset applied to every reading.
void ApplyScaleOffset(const CollectJob& job, std::vector<nv_reading_t>* readings);

// Copies the credential the job's method needs. -1 (nothing copied, *reason
// set) for an SNMPv3 credential whose protocol names are not usable: such a
// sensor must not be polled without the security it asks for.
int ApplyCredentialsToJob(const DeviceCredentialSet& set, CollectJob* job, std::string* reason);
// Whether the collection talks to the device's own address.
bool JobUsesDeviceAddress(const CollectJob& job);

// The job of a due row, overrides applied (credentials not yet).
void FillJobFromRow(const DueSensorRow& row, CollectJob* job, int* skippedOverrides);
