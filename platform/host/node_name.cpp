// The node name through uname(2).
#include "platform/host/node_name.h"

#include <sys/utsname.h>

std::string NodeName() {
  struct utsname u;
  if (uname(&u) != 0) return std::string();
  return u.nodename;
}
