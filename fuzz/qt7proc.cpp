// Feeds arbitrary /proc/devices texts to the QT7 driver class: the driver's
// major number is taken from the line that names "hw3xx" and the device node
// made to match; a line without three digits in front never makes a node.
// Input: the /proc/devices text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Harnwick.h"
#include "memfs.h"
#include "qt7accept.h"
#include "qt7plugin/hw3xx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memfs::install();
  memfs::Session files;
  memfs::state().ioctl = &Qt7AcceptingDriver;
  const std::string devices(reinterpret_cast<const char*>(data), size);
  memfs::state().files["/proc/devices"] = devices;
  // A node left from another driver, to be replaced when the numbers differ.
  memfs::state().nodes["/dev/hw3xx"] = makedev(250, 0);

  NAMESPACE_piYQT7::Harnwick harnwick(0);
  const int fd = harnwick.GetHarnwickfd();
  if (devices.find("hw3xx") == std::string::npos && fd != -1) std::abort();
  auto node = memfs::state().nodes.find("/dev/hw3xx");
  if (node != memfs::state().nodes.end() && major(node->second) != 250) {
    // Remade: from three digits of the driver's line.
    const unsigned major_no = major(node->second);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03u", major_no);
    if (major_no < 1 || major_no > 999 || devices.find(digits) == std::string::npos) std::abort();
  }
  return 0;
}
