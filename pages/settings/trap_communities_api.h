// The settings page's SNMP notification communities: the list norvand.cnf
// gives (shown) and the list saved here (shown and edited), both accepted by
// the notification listener beside the stored SNMP credentials. Not the
// listener and not the stored setting (storage/trap_community_setting.h).
#pragma once

#include "pages/settings/settings_api.h"

class CWebRequest;

// {"ok":true,"configured":"<norvand.cnf list>","saved":"<saved list>"}
int HandleTrapCommunities(CWebRequest* request, const nv_settings_api_t& api);
// Form field "communities" (a comma list); {"ok":true,"saved":...} or
// {"ok":false,"error":"invalid"|"save_failed","message":...}.
int HandleTrapCommunitiesSave(CWebRequest* request, const nv_settings_api_t& api);
