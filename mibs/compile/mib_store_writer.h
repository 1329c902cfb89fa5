// Writing one complete MIB store file from resolved object rows: keys in
// byte order, module and type rows numbered by object count, six meta rows,
// all in one transaction without a journal (a half-written file is simply
// deleted by the caller).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mibs/mib_definition.h"

// The number of object rows, or -1 (also when an oid does not encode, before
// any file is touched).
int WriteMibStore(const std::vector<MibObjectRow>& rows, const std::string& path, int64_t createdAt);
