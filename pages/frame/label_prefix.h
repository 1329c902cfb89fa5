// The label a console text is prefixed with (a sensor's name before an
// incident message), written once unless the text already begins with it.
#pragma once

#include <string>
#include <string_view>

// The message when the label is empty or the message already begins with
// the label followed by its end, a blank or ':'; else "<label>: <message>".
std::string PrefixWithLabel(std::string_view label, std::string_view message);
