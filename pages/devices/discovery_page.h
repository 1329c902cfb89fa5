// The discovery page (the device inventory as a draggable tree with the
// run-discovery and add-device actions, and the packet-capture notice when
// passive discovery cannot run) and the live status feed "/api/status" that
// it and the map view poll.
// Not here: the tree rows (device_tree_html.h), the page scripts.
#pragma once

#include <cstdint>
#include <string>

class CDBU;
class CWebRequest;

// The tree text of the page: the tree container with the rows, or the
// empty-state block; the notice first when there is no packet capture.
std::string DiscoveryTreeText(CDBU* db, bool packetCapture);
// 0 after the page was sent, 1 when the template is missing.
int HandleDiscoveryPage(CWebRequest* request, CDBU* db, const std::string& userName, const std::string& tier);
// The live status message; pollers within two seconds of each other share
// one read of it.
int HandleStatusFeed(CWebRequest* request, CDBU* db, int64_t now);
