// Byte-wise text helpers of the discovery classifiers: lower-casing, white
// space trimming and substring tests over banners, vendors and names.
// Not a locale-aware or UTF-8-aware text layer: bytes from 0x80 pass as they are.
#pragma once

#include <string>
#include <string_view>

#include "collect/settings/text_trim.h"

std::string ToLowerCopy(std::string_view text);
// Plain substring test.
bool TextContains(std::string_view text, std::string_view pattern);
