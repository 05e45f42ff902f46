// The NVRAM log file's document as its writer keeps it, for the plug-in's
// own reader and writer of the file.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace NAMESPACE_DWYVormLib {

// Root NVRAM, Entry children with their attributes in order.
struct VormNVRAMDoc {
  std::vector<std::vector<std::pair<std::string, std::string>>> entries;
};

// Parses the file's text; false when it is not such a document.
bool VormParseNVRAM(const std::string& text, VormNVRAMDoc& doc);
// The file's text for a document.
std::string VormNVRAMText(const VormNVRAMDoc& doc);

}  // namespace NAMESPACE_DWYVormLib
