// The text-to-number value map of a sensor setting: "text:number" entries
// separated by ',', "*" as the default. Pure function; not a settings reader.
#pragma once

#include <string>

// The number of the first entry whose text equals text (ASCII case ignored),
// else the default when one was given.
bool LookupValueMap(const std::string& map, const std::string& text, double* out);
