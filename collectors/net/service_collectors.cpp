// Stand-ins of the start-up's own collectors.
#include "collectors/net/service_collectors.h"

#include "service/not_built.h"

int CollectEvents(void*, const CollectJob&, std::vector<nv_reading_t>*, CollectNote*) {
  LogNotBuiltOnce("poll", "the events collector");
  return -1;
}
int CollectExpr(void*, const CollectJob&, std::vector<nv_reading_t>*, CollectNote*) {
  LogNotBuiltOnce("poll", "the expr collector");
  return -1;
}
int CollectFlow(void*, const CollectJob&, std::vector<nv_reading_t>*, CollectNote*) {
  LogNotBuiltOnce("poll", "the flow collector");
  return -1;
}
int CollectSelf(void*, const CollectJob&, std::vector<nv_reading_t>*, CollectNote*) {
  LogNotBuiltOnce("poll", "the self collector");
  return -1;
}
