// Feeds arbitrary /proc/devices and /proc/mounts texts to the QS9 RAID API:
// the driver's major number is taken from the line that names it and the
// device node made to match; an array whose disk is mounted is not deleted.
// Input: the /proc/devices text, a NUL, the /proc/mounts text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Harnwick.h"
#include "memfs.h"
#include "qs9api/qs9driver.h"
#include "qs9api/raidapi.h"

namespace {

// A driver that is there and new enough, and does what it is asked.
int Driver(const std::string&, unsigned long request, void* arg) {
  if (request == qs9::kReqDriverVersion) {
    uint32_t first;
    std::memcpy(&first, arg, 4);
    if (first == qs9::kUnset) {
      const uint32_t version = 0x001E0001;  // 1.30
      std::memcpy(arg, &version, 4);
    }
    return 0;
  }
  if (request == qs9::kReqDeleteArray) return 0;
  errno = EIO;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memfs::install();
  memfs::Session files;
  memfs::state().ioctl = &Driver;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string devices = input.substr(0, nul);
  const std::string mounts = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  memfs::state().files["/proc/devices"] = devices;
  memfs::state().files["/proc/mounts"] = mounts;
  memfs::state().files["/proc/scsi/scsi"] = "";
  // A node left from another driver, to be replaced when the numbers differ.
  memfs::state().nodes["/dev/zvkdev"] = makedev(250, 0);

  uint32_t selector = 0;
  void* handle = &selector;
  const raeStatus init = raInitialize(&handle);
  if (devices.find("zvk_st") == std::string::npos && init == reSOK) std::abort();
  if (init != reSOK) return 0;
  (*static_cast<qs9::Harnwick**>(handle))->Initialize();  // caches from this input only
  auto node = memfs::state().nodes.find("/dev/zvkdev");
  if (node == memfs::state().nodes.end()) std::abort();
  const unsigned major_no = major(node->second);
  if (major_no < 1 || major_no > 0xFFF || devices.find(std::to_string(major_no)) == std::string::npos) std::abort();

  static const char* const kDisk[] = {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"};
  for (int a = -1; a < 5; ++a) {
    const raeStatus r = raDeleteArray(a);
    const bool valid = a >= 0 && a <= 3;
    if (!valid && r != reSNoSuchArray) std::abort();
    if (valid && (mounts.find(kDisk[a]) != std::string::npos) != (r == reSArrayBusy)) std::abort();
  }
  return 0;
}
