// Provisional data-home choice (environment, else ./var).
#include "service/startup/provisional_data_home.h"

#include <cstdlib>

std::string ProvisionalDataHome() {
  const char* d = getenv("NORVANE_DATA_HOME");
  if (d && *d) return d;
  return "var";
}
