// The escapes of the console pages, one per context a text reaches: HTML
// text and attributes (the four entities, or five where the apostrophe can
// close an attribute), JSON a page embeds in its markup (also "<" as
// \u003c, so no text closes the script element), and URL query values
// (percent-encoding). The plain JSON string escape is service/text/json_text.h.
// Not here: the template filler (template_fill.h) or form readers.
#pragma once

#include <string>
#include <string_view>

// & < > and the double quote as "&amp;" "&lt;" "&gt;" "&quot;"; the
// apostrophe is kept.
std::string HtmlEscape(std::string_view text);
void HtmlEscapeTo(std::string* out, std::string_view text);
// The same and the apostrophe as "&#39;".
void HtmlEscapeAppend(std::string* out, std::string_view text);
// out replaced by the five-entity escape of text (its in-place form); text
// must not view out itself.
void HtmlEscapeInto(std::string_view text, std::string* out);
// A JSON string's content (no quotes) safe inside an HTML script element.
std::string JsonEscapeHtmlSafe(std::string_view text);
void JsonEscapeHtmlSafeAppend(std::string* out, std::string_view text);
// Unreserved characters (letters, digits, "-", ".", "_", "~") kept, every
// other byte as "%" and two upper-case hex digits.
std::string PercentEncode(std::string_view text);
