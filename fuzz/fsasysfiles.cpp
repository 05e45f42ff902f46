// The FSA OS layer over arbitrary system files: the driver's hosts in sysfs
// (or /proc/scsi when sysfs has no aacraid driver), /proc/devices for the
// node's major, the host flags for 64-bit addressing and /etc/mtab for a
// mounted container. Input: a flags byte (bit 0: sysfs layout, bits 1-4: the
// node's and the adapter's number), then NUL-separated texts: three hosts'
// proc_name, the host flags, the /proc/scsi host file, /proc/devices,
// /etc/mtab and the container text looked for in it.
#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fsa/channel.h"
#include "fsa/context.h"
#include "fsa/queries.h"
#include "memfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memfs::install();
  if (size == 0) return 0;
  memfs::Session session;
  memfs::State& fs = memfs::state();
  const uint8_t flags = data[0];
  std::vector<std::string> texts;
  for (size_t at = 1; texts.size() < 8;) {
    const uint8_t* end = at < size ? static_cast<const uint8_t*>(std::memchr(data + at, 0, size - at)) : nullptr;
    const size_t n = at >= size ? 0 : end ? size_t(end - (data + at)) : size - at;
    texts.emplace_back(reinterpret_cast<const char*>(data + at), n);
    at += n + 1;
  }
  const int number = (flags >> 1) & 0xF;
  if (flags & 1) {
    fs.dirs["/sys/bus/pci/drivers"] = {"aacraid"};
    fs.dirs["/sys/class/scsi_host"] = {"host0", "host1", "host10"};
    for (int h : {0, 1, 10}) {
      const std::string dir = "/sys/class/scsi_host/host" + std::to_string(h);
      fs.files[dir + "/proc_name"] = texts[h == 10 ? 2 : h];
      fs.files[dir + "/flags"] = texts[3];
    }
  } else {
    fs.dirs["/proc/scsi"] = {"aacraid"};
    fs.dirs["/proc/scsi/aacraid"] = {"0", "1"};
    fs.files["/proc/scsi/aacraid/0"] = texts[4];
    fs.files["/proc/scsi/aacraid/1"] = texts[4];
  }
  fs.files["/proc/devices"] = texts[5];
  fs.files["/etc/mtab"] = texts[6];

  const std::string node = "/dev/aac" + std::to_string(number);
  if (flags & 0x20) fs.nodes[node] = makedev(1, 3);
  faux_CheckDeviceNode(node.c_str());

  // Made once: each holds a mutex.
  static FSAAPI_CONTEXT* ctx = [] {
    auto* c = new FSAAPI_CONTEXT;
    c->deviceChannel = new FAUX_COMM_CONTEXT;
    return c;
  }();
  std::snprintf(ctx->deviceChannel->adapterName, sizeof ctx->deviceChannel->adapterName, "aac%d", number);
  faos_OsAndDriverSupport64BitLBA(ctx);
  faos_ContainerIsMounted(texts[7].c_str());
  return 0;
}
