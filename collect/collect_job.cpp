// The collection job's wipe of its secrets.
#include "collect/collect_job.h"

#include "service/config/sealed_value.h"

CollectJob::~CollectJob() {
  for (std::string* secret : {&community, &v3_apass, &v3_ppass, &wmi_pass, &sql_pass, &ssh_pass, &vmw_pass,
                              &cloud_secret})
    WipeString(secret);
}
