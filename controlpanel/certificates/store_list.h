// The certificate store list of the HTTPS Certificate dialog: the
// certificates that carry their private key in the data home's file-backed
// store (certs/store/LocalMachine/My and .../WebHosting; the CurrentUser
// store is not read), with their thumbprint, subject, DNS names and expiry.
// Read on demand on the window thread; nothing is written.
#pragma once

#include <string>
#include <vector>

#include "controlpanel/settings/general_fields.h"

class CNVGUI;

constexpr int kStoreListMax = 256;

// The store's certificates with a key (at most 256), password forms as the
// certificate loader tries them: the count, or -1 with the error text when
// no store folder could be opened.
int EnumerateStoreCertificates(const std::string& certsDir, const char* password, std::vector<StoreCertEntry>* out,
                               std::string* error);
// The count or -1 (error: the enumeration's, or a general sentence).
int ReadCertificateStoreList(const std::string& certsDir, const char* password, std::vector<StoreCertEntry>* list,
                             std::string* error);
// The list view's cell: 0 subject, 1 expiry date, 2 short thumbprint, 3 store,
// 4 key state; column -1 the row state ("1" greyed).
std::string StoreListCellText(const CNVGUI& gui, int row, int column);
// Requested 1 becomes 2; 2 reads the list and selects the stored choice.
void RunPendingStoreRead(CNVGUI& gui);
void RequestStoreRead(CNVGUI& gui);
