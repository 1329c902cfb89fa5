// The frame every console page shares: the console header with its
// navigation, the text-size script, the "/devices" link, and the one helper
// that fills the signed-in user and tier into a page. Templates include the
// same fragments at build time (webassets/frame/); pages written in code
// take them from here.
// Not here: a page's own body, the escapes (page_escape.h).
#pragma once

#include <string>
#include <string_view>

class CDBU;
class CWebRequest;

// The header with the navigation link whose data-nav is current marked
// aria-current="page" (none when current is empty) and the escaped user.
std::string FrameHeaderHtml(std::string_view current, std::string_view userName);
// The inline text-size script of the page head.
std::string FrameTextSizeScript();
// "/devices", or "/devices?" and the tabs suffix without its leading
// "&amp;" when the suffix is not empty.
std::string FrameDevicesLink(std::string_view tabsSuffix);
// The name the header shows for the signed-in caller (SignedInName: kept
// while the database cannot be read), or "operator" when there is none.
std::string CurrentUserName(CDBU* db, CWebRequest* request);
// Every {{USER}} and {{TIER}} of the page, both HTML-escaped.
void FillFrameUser(std::string* page, std::string_view userName, std::string_view tier);
