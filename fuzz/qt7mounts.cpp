// An arbitrary /proc/mounts text for the QT7 RAID API's array deletion: an
// array at places 0 to 3 is refused as busy exactly when its block device
// is named in the text; the other places never look at it. The driver
// answers every request as accepted. Input: the /proc/mounts text (the
// first byte 0xFF: there is no such file).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Harnwick.h"
#include "memfs.h"
#include "qt7accept.h"
#include "qt7plugin/hw3xx.h"
#include "qt7plugin/raidapi.h"

namespace {
namespace api = NAMESPACE_piYQT7;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memfs::install();
  memfs::Session files;
  memfs::state().ioctl = &Qt7AcceptingDriver;
  memfs::state().files["/proc/devices"] = "Character devices:\n253 hw3xx\n";
  memfs::state().nodes["/dev/hw3xx"] = makedev(253, 0);
  const bool present = size == 0 || data[0] != 0xFF;
  const std::string mounts(reinterpret_cast<const char*>(data), size);
  if (present) memfs::state().files["/proc/mounts"] = mounts;

  api::Harnwick harnwick(0);
  api::Harnwick* saved = api::theHarnwick;
  api::theHarnwick = &harnwick;
  static const char* const kDisk[] = {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"};
  for (int array = -1; array <= qt7drv::kMaxArrays; ++array) {
    const int r = api::raDeleteArray(array);
    const bool busy = present && array >= 0 && array < 4 && mounts.find(kDisk[array]) != std::string::npos;
    if ((r == api::reSArrayBusy) != busy) std::abort();
  }
  api::theHarnwick = saved;
  return 0;
}
