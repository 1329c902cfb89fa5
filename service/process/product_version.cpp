// The program's version text (see product_version.h).
#include "service/process/product_version.h"

#include <cstdlib>

const char* ProductVersionText() {
  const char* text = getenv("NORVANE_VERSION_TEXT");
  return text && *text ? text : "1.2";
}
