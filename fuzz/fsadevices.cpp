// Feeds arbitrary controller replies (see fsafeed.h) to the storage-device
// and SMART queries and to enclosure management: device searches that never
// end, probe records of every version with any speed, kind and processor
// bytes, capacities, slices and mode pages; enclosure replies with any
// status and echo, long replies announcing any total against the receive
// length, slot tables of any content. Walks must end, and nothing may be
// written past a record or the caller's buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fsa/queries.h"
#include "fsa/storage.h"
#include "fsafeed.h"

namespace {

FSAAPI_CONTEXT* DvContext() {
  static FSAAPI_CONTEXT* ctx = [] {
    auto* c = new FSAAPI_CONTEXT;
    c->accessMode = FSA_ACC_READ_WRITE;
    c->adapterMutex = faos_CreateMutex(nullptr);
    c->handle = UtilCreateHandle(c);
    c->adapterListCount = 1;
    c->adapterList[0].handle = c->handle;
    c->adapterList[0].serialNumber = 0x1000;
    return c;
  }();
  return ctx;
}

void DvWalks(void* h, uint8_t first) {
  FSA_STORAGE_DEVICE_INFO info;
  std::memset(&info, 0, sizeof info);
  FSA_STATUS s = FsaGetStorageDeviceInfo(h, 1, nullptr, &info);
  for (int i = 0; i < 6 && s == FSA_STS_SUCCESS; ++i) {
    const FSA_STORAGE_DEVICE after = info.deviceAddress;
    s = FsaGetStorageDeviceInfo(h, 1, &after, &info);
  }
  FsaGetScsiStorageDeviceInfo(h, 1, nullptr, &info);
  const FSA_STORAGE_DEVICE named = {0, {uint8_t(first & 1), uint8_t(first >> 4), 0, 0, 0}};
  FsaGetStorageDeviceInfo(h, 0, &named, &info);
  FsaApiInternalGetStorageDeviceInfo(h, 0, &named, &info);
  FSA_SMART_DATA smart;
  FsaGetSmartDeviceInfo(h, 1, nullptr, &smart);
  FsaGetScsiSmartDeviceInfo(h, 0, &named, &smart);
  FsaApiInternalGetSmartDeviceInfo(h, 0, &named, &smart);
}

void DvEnclosures(void* h) {
  const uint32_t kinds[][2] = {{1, 0}, {2, 576}, {3, 1155}, {3, 1025}, {7, 3}, {9, 0}, {2, 0x80}};
  for (const auto& k : kinds) {
    FSA_ENCLOSURE_MGT r;
    std::memset(&r, 0, sizeof r);
    r.command = k[0];
    r.subCommand = k[1];
    r.parameters[0] = fsafeed::Byte() % 3;
    r.parameters[1] = fsafeed::Byte() % 32;
    FsaEnclosureMgt(h, &r);
  }
  // Replies into the caller's buffer, of a length the input chooses: a
  // long reply may announce any total.
  for (uint32_t sub : {0x4000u, 8194u}) {
    const uint32_t length = uint32_t(fsafeed::Byte()) * 8 + fsafeed::Byte() % 8;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[length ? length : 1]);
    FSA_ENCLOSURE_MGT r;
    std::memset(&r, 0, sizeof r);
    r.command = 5;
    r.subCommand = sub;
    r.dataLength = length;
    r.buffer = buffer.get();
    FsaEnclosureMgt(h, &r);
  }
  // A send from the caller's buffer.
  uint8_t out[600] = {};
  FSA_ENCLOSURE_MGT r;
  std::memset(&r, 0, sizeof r);
  r.command = 6;
  r.subCommand = 8192;
  r.dataLength = sizeof out;
  r.buffer = out;
  FsaEnclosureMgt(h, &r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  memfs::Session files;
  fsafeed::Start(data, size);
  FSAAPI_CONTEXT* ctx = DvContext();
  const uint8_t first = fsafeed::Byte();
  FSA_GENERAL_INFO2& g = ctx->generalInfo;
  std::memset(&g, 0, sizeof g);
  g.numBuses = 1 + (first & 3);
  g.devsPerBus = 16;
  g.serialNumber = 0x1000;
  g.supportedOptions2 = (first & 4 ? 0x4u : 0) | (first & 8 ? 0x8u : 0);
  for (uint32_t i = 0; i < 10; ++i) ctx->channelModes[i] = 1 + ((first >> 6) & (i & 1));
  void* h = ctx->handle;
  try {
    if (first & 0x20)
      DvEnclosures(h);
    else
      DvWalks(h, first);
  } catch (FSA_STATUS) {
  }
  return 0;
}
