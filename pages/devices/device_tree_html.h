// The device tree of the discovery page as nested HTML lists: one item per
// node with its status-coloured row, fold caret, icon, device link,
// address, vendor and model, status chip and move button. The page script
// relies on the classes and data- attributes written here.
// Not here: loading the tree (inventory/devices/device_tree.h) or the page.
#pragma once

#include <string>

struct DeviceChildList;
struct DeviceTreeNode;

// Appends "<ul>" with one "<li>" per node and its subtree; nothing for an
// absent or empty list.
void DeviceTreeListHtml(const DeviceChildList* list, std::string* out);
void DeviceTreeRowHtml(const DeviceTreeNode& node, bool hasChildren, std::string* out);
// The row and chip class of a status word, and its chip label.
const char* TreeStatusClass(const std::string& status);
std::string TreeStatusLabel(const std::string& status);
