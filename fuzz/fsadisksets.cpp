// Runs the disk-set operations over a controller whose every reply is input
// bytes: byte 0 picks the operation, the next bytes fill its argument record
// (drive counts and flags included), and every FIB (ClusterCommand and the
// container engine's requests alike) is answered with the next 480 bytes
// over its payload. Each call must end with a status and write nothing past
// the caller's records, whatever the replies say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fsa/channel.h"
#include "fsa/ct.h"
#include "fsa/diskset_ops.h"
#include "hwio/hwio.h"

namespace {

const uint8_t* g_dsfData;
size_t g_dsfSize;
size_t g_dsfAt;

void DsfTake(uint8_t* to, size_t n) {
  std::memset(to, 0, n);
  size_t k = g_dsfAt < g_dsfSize ? g_dsfSize - g_dsfAt : 0;
  if (k > n) k = n;
  if (k) std::memcpy(to, g_dsfData + g_dsfAt, k);
  g_dsfAt += n;
}

int DsfIoctl(int, unsigned long code, void* arg) {
  if (code == aacabi::FSACTL_SENDFIB || code == aacabi::FSACTL_SEND_LARGE_FIB) {
    DsfTake(static_cast<uint8_t*>(arg) + 32, 480);
    return 0;
  }
  return -1;
}

void DsfNoSleep(unsigned) {}

size_t DsfArgsSize(int op) {
  switch (op) {
    case FSA_DISKSET_CREATE: return sizeof(FSA_DISKSET_CREATE_ARGS);
    case FSA_DISKSET_DELETE: return sizeof(FSA_DISKSET_DELETE_ARGS);
    case FSA_DISKSET_ADD_DRIVES: return sizeof(FSA_DISKSET_ADD_ARGS);
    case FSA_DISKSET_REMOVE_DRIVES: return sizeof(FSA_DISKSET_REMOVE_ARGS);
    case FSA_DISKSET_CHANGE_LABEL: return sizeof(FSA_DISKSET_CHANGE_LABEL_ARGS);
    case FSA_DISKSET_CHANGE_SPARE_POOL: return sizeof(FSA_DISKSET_CHANGE_SPARE_POOL_ARGS);
    case FSA_DISKSET_CHANGE_OS_MANAGED: return sizeof(FSA_DISKSET_CHANGE_OS_MANAGED_ARGS);
    case FSA_DISKSET_RESOURCE_ONLINE:
    case FSA_DISKSET_RESOURCE_OFFLINE: return sizeof(FSA_DISKSET_ONLINE_OFFLINE_ARGS);
  }
  return sizeof(FSA_DISKSET_OWNERSHIP_ARGS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool installed = hwio::set_fn("ioctl", &DsfIoctl) && hwio::set_fn("sleep_ms", &DsfNoSleep);
  (void)installed;
  static FSAAPI_CONTEXT* ctx = [] {
    auto* c = new FSAAPI_CONTEXT;
    c->accessMode = FSA_ACC_READ_WRITE;
    c->adapterMutex = faos_CreateMutex(nullptr);
    c->handle = UtilCreateHandle(c);
    return c;
  }();
  if (size < 1) return 0;
  const uint8_t first = data[0];
  const int op = first % 17;  // 15 and 16: the setter and the wanted state
  FSA_GENERAL_INFO2& g = ctx->generalInfo;
  std::memset(&g, 0, sizeof g);
  g.numBuses = 4;
  g.devsPerBus = 16;
  g.serialNumber = first >> 5;
  g.maxPartsPerDisk = 30;
  g.maxContainerNum = 31;
  g.maxAccessibleContainers = 24;
  for (uint32_t& m : ctx->channelModes) m = 1;
  CT_InvalidateCache(ctx);

  const size_t argsSize = op <= 14 ? DsfArgsSize(op) : sizeof(FSA_DISK_SET_INFO);
  const size_t kCanary = 64;
  std::vector<uint8_t> args(argsSize + kCanary, 0xA5);
  g_dsfData = data;
  g_dsfSize = size;
  g_dsfAt = 1;
  DsfTake(args.data(), argsSize);
  // Task waits would follow the replies for ever: the forms that abort and
  // wait for tasks are left out.
  if (op == FSA_DISKSET_DELETE) reinterpret_cast<FSA_DISKSET_DELETE_ARGS*>(args.data())->unconditional = 0;
  if (op == FSA_DISKSET_REMOVE_DRIVES) reinterpret_cast<FSA_DISKSET_REMOVE_ARGS*>(args.data())->unconditional = 0;
  FSA_DISK_SET set[2];
  std::memset(set, 0xA5, sizeof set);
  set[0] = {1, 2, {}};
  void* h = ctx->handle;
  FSA_STATUS s;
  if (op <= 14) {
    s = FsaDiskSet(h, set, op, args.data());
  } else if (op == 15) {
    char label[33] = {};
    std::memcpy(label, args.data(), 32);
    s = FsaSetDiskSetParameters(h, set, (first & 0x20) ? label : nullptr, int(args[32] & 3));
  } else {
    s = FsaDiskSetSetAttributes(h, set, reinterpret_cast<FSA_DISK_SET_INFO*>(args.data()), first & 0x20);
  }
  (void)s;
  for (size_t i = 0; i < kCanary; ++i)
    if (args[argsSize + i] != 0xA5) std::abort();
  for (size_t i = 0; i < sizeof set[1]; ++i)
    if (reinterpret_cast<const uint8_t*>(&set[1])[i] != 0xA5) std::abort();
  char proposal[32];
  int length = 0;
  FsaGetNextDiskSetName(h, &length, proposal);
  if (length < 0 || length > 11) std::abort();
  return 0;
}
