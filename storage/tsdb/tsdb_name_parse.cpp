// File-name number parsing for the time-series folder.
#include "storage/tsdb/tsdb_name_parse.h"

#include <charconv>

bool TsdbParseNumberBetween(std::string_view name, std::string_view prefix, std::string_view suffix,
                            uint64_t* number)
{
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0
        || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size() - suffix.size();
    if (*first < '0' || *first > '9')
        return false;
    auto [end, ec] = std::from_chars(first, last, *number);
    return ec == std::errc() && end == last;
}
