// This machine's node name (uname's), as a cluster names its nodes: the
// name the product database lease records for the central that holds it.
#pragma once

#include <string>

// The node name; "" when the system gives none.
std::string NodeName();
