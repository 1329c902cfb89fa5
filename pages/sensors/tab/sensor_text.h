// Small text and number helpers of the sensor tables: the short interval
// text and the interval the 30-second poll cycle grid actually polls at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "default" for 0 or less, else "N h", "N m" or "N s".
std::string ShortIntervalText(int64_t seconds);
// The multiple of 30 s a sensor of this interval is polled at (a sensor is
// due up to 2 s early); 0 or less unchanged.
int64_t CycleGridInterval(int64_t seconds);
// "null" when not finite; an integral value strictly within +-9e18 in
// decimal; otherwise the "%g" form.
std::string JsonNumberText(double value);
// A look-back window in words: 900 s when 0 or less, "N seconds" below 120,
// "N hour(s)" for whole hours, else the minutes rounded up.
std::string DurationWords(int64_t seconds);
// The instance filter as posted, cleaned: within an item only ASCII letters,
// digits, blank, ".", "_", ":" and "-" stay (every other byte is dropped);
// each item is trimmed of blanks and, when something remains, kept, joined
// by ",". *count (optional) is the number of items kept, repeats included.
std::string CleanInstanceList(std::string_view text, size_t* count);
