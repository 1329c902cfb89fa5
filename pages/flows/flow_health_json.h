// The health text a remote probe stored, as the receiver answer passes it
// on: read as one JSON object (at most 64 KiB, 32 levels deep) and written
// back in canonical form, so that no stored text can close the answer's
// object early or break its JSON; anything else, trailing text included,
// is "{}".
#pragma once

#include <string>

std::string CanonicalHealthJson(const std::string& text);
