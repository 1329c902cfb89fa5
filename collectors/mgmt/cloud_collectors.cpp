// Stand-ins of the cloud collectors.
#include "collectors/mgmt/cloud_collectors.h"

#include "service/not_built.h"

int CollectAws(void*, const CollectJob&, std::vector<nv_reading_t>*, CollectNote*) {
  LogNotBuiltOnce("poll", "the aws collector");
  return -1;
}
int CollectAzure(void*, const CollectJob&, std::vector<nv_reading_t>*, CollectNote*) {
  LogNotBuiltOnce("poll", "the azure collector");
  return -1;
}
int CollectGcp(void*, const CollectJob&, std::vector<nv_reading_t>*, CollectNote*) {
  LogNotBuiltOnce("poll", "the gcp collector");
  return -1;
}
