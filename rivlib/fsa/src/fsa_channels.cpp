// Channels of an open adapter through a caller's callback, the adapter's SAS
// PHY record, and the container and RAID-6 option records.
#include <cstring>

#include "fsa/adapter.h"
#include "fsa/ct.h"
#include "fsa/diskset.h"

namespace {

// Reads the byte as signed, so 0xFF becomes -1 rather than 255.
int32_t ChanSignedByte(const uint8_t* bus, size_t offset) { return int32_t(int8_t(bus[offset])); }

uint32_t ChanWord(const uint8_t* p, size_t offset) {
  uint32_t w;
  std::memcpy(&w, p + offset, 4);
  return w;
}

// Fallback for bus information that carries no channel types. Adapter type 18 is decided by an
// option bit: with 0x80 set it gives channel type 10, which SpeedFromType turns into 320,
// otherwise type 9 and 160.
uint32_t ChannelTypeFromAdapter(const FSA_GENERAL_INFO2& g) {
  uint32_t t = g.adapterType;
  if (t == 5) return 6;
  if (t >= 7 && t <= 9) return 7;
  if (t >= 10 && t <= 17) return 9;
  if (t == 18) return (g.supportedOptions & 0x80) ? 10 : 9;
  if (t >= 19 && t <= 21) return 10;
  return 0;
}

uint32_t SpeedFromType(uint32_t type) {
  switch (type) {
    case 1: return 5;
    case 2:
    case 3: return 10;
    case 4:
    case 5: return 20;
    case 6: return 40;
    case 7: return 80;
    case 8: return 100;
    case 9: return 160;
    case 10: return 320;
    case 11: return 150;
    case 12: return 300;
  }
  return 1;
}

// The raw values 0 and 1 change places, 2 and 3 pass unchanged, and anything else becomes 4.
uint32_t BusState(uint8_t raw) {
  switch (raw) {
    case 1: return 0;
    case 0: return 1;
    case 2: return 2;
    case 3: return 3;
  }
  return 4;
}

// Calls back synchronously for each bus whose mode matches. The record is a local variable, so a
// callback that wants to keep it must copy it. A null callback is allowed and still yields
// success.
FSA_STATUS EnumChannelsOfMode(const char* name, void* handle, uint32_t mode, void* caller,
                              FSA_CHANNEL_CALLBACK callback) {
  return FsaGuarded(name, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    uint8_t bus[156];
    if (SCSI_GetBusInfo(ctx, bus) != FSA_STS_SUCCESS) return FSA_STS_NOT_IMPLEMENTED;
    // A failed cluster query leaves every pair at -1 and no bus shared.
    FSA_BUS_PAIR pairs[16];
    for (FSA_BUS_PAIR& p : pairs) p = {0xFFFFFFFFu, 0xFFFFFFFFu};
    uint32_t pairCount = 16;
    int32_t sharedMask = 0;
    // The query can fail by status or by exception; both count as no shared bus and do not stop
    // the enumeration.
    try {
      if (DS_GetClusterInfo(ctx, nullptr, nullptr, nullptr, &sharedMask, &pairCount, pairs) != FSA_STS_SUCCESS)
        sharedMask = 0;
    } catch (FSA_STATUS) {
      sharedMask = 0;
    }
    const FSA_GENERAL_INFO2& g = ctx->generalInfo;
    uint32_t buses = ChanWord(bus, 4);
    uint32_t version = ChanWord(bus, 32);
    // Ten buses is the limit of the per-bus arrays read below: host ids fill bytes 12 to 21,
    // states start at 22, types take 36 to 75, ports 76 to 85 and speeds 86 to 105.
    for (uint32_t b = 0; b < buses && b < 10; ++b) {
      if (ctx->channelModes[b] != mode) continue;
      _tagFSA_CHANNEL_ENUM_INFO r;
      std::memset(&r, 0, sizeof r);
      r.channelIndex = b;
      r.hostId = b < 10 ? ChanSignedByte(bus, 12 + b) : 0;
      r.devsPerBus = ChanWord(bus, 8);
      if (SCSI_GetBusInfoIsSupported(bus, 36) && 36 + 4 * b + 4 <= 156)
        r.channelType = TranslateFwBusTypeToFsaChannel(ChanWord(bus, 36 + 4 * b));
      else
        r.channelType = ChannelTypeFromAdapter(g);
      // Bit b of the mask stands for bus b: a mask of 4 marks only bus 2 as shared.
      r.sharedBus = (uint32_t(sharedMask) >> b) & 1;
      r.clusterWord0 = pairs[b].partnerBus;
      r.clusterWord1 = pairs[b].second;
      r.busState = BusState(bus[22 + b]);
      // Without per-bus port counts, the adapter's total can be given to a bus only when it is the
      // sole one; otherwise zero is reported.
      if (SCSI_GetBusInfoIsSupported(bus, 76))
        r.numPorts = uint32_t(ChanSignedByte(bus, 76 + b));
      else
        r.numPorts = buses == 1 ? g.maxNumPorts : 0;
      uint16_t speed = 0;
      if (version > 3 && 86 + 2 * b + 2 <= 156) std::memcpy(&speed, bus + 86 + 2 * b, 2);
      // A speed of zero, whether reported or left by an older record version, falls back to the
      // speed of the channel type.
      r.speed = speed ? speed : SpeedFromType(r.channelType);
      // The first argument is the number of buses of both modes together, so it can exceed the
      // number of calls made.
      if (callback) callback(buses, &r, caller);
    }
    return FSA_STS_SUCCESS;
  });
}

}  // namespace

extern "C" FSA_STATUS FsaEnumChannels(void* handle, void* caller, FSA_CHANNEL_CALLBACK callback) {
  return EnumChannelsOfMode("FsaEnumChannels", handle, 1, caller, callback);
}

extern "C" FSA_STATUS FsaEnumScsiChannels(void* handle, void* caller, FSA_CHANNEL_CALLBACK callback) {
  return EnumChannelsOfMode("FsaEnumScsiChannels", handle, 2, caller, callback);
}

// The phy number travels in the first data word and the record comes back from data offset 32. The
// record is copied whatever the status, so callers must check the status before using it.
extern "C" FSA_STATUS FsaGetAdapterSasPhyInfo(void* handle, uint32_t phy, uint8_t* record64, void*) {
  return FsaGuarded("FsaGetAdapterSasPhyInfo", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!record64) return FSA_STS_BAD_PARAMETER;
    std::memset(record64, 0, 64);
    _FIB fib;
    std::memset(&fib, 0, sizeof fib);
    fib.Header.XferState = 33;
    fib.Header.Command = 612;
    fib.Header.StructType = 1;
    fib.Header.Size = 20;
    std::memcpy(fib.data, &phy, 4);
    FSA_STATUS s = FsaInternalSendReceiveFib(ctx, &fib, 1, 512);
    std::memcpy(record64, fib.data + 32, 64);
    // Only the upper four bits of these two bytes are kept, moved down: 0x95 becomes 0x09.
    record64[0] = uint8_t(record64[0] >> 4);
    record64[36] = uint8_t(record64[36] >> 4);
    return s;
  });
}

extern "C" FSA_STATUS FsaGetContainerOptions(void* handle, FSA_CONTAINER_OPTIONS* options) {
  return FsaGuarded("FsaGetContainerOptions", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!options) return FSA_STS_BAD_PARAMETER;
    uint8_t reply[288] = {};
    uint32_t status = 0;
    FSA_STATUS s =
        CT_SendReceiveFIB(ctx, 73, &status, nullptr, nullptr, nullptr, 0, reply, sizeof reply, 1, 2, nullptr);
    // The reply holds eight 36-byte entries, of which the first 16 bytes are used, four for each
    // table. Entries 1 and 2 of each four swap rows: entry 1 goes to tableA[2] and entry 5 to
    // tableB[2].
    const int groups[4] = {0, 2, 1, 3};
    for (int i = 0; i < 8; ++i)
      std::memcpy(i < 4 ? options->tableA[groups[i]] : options->tableB[groups[i - 4]], reply + 36 * i, 16);
    // Rows 4 to 6 of both tables are written only with this option bit set; otherwise they keep
    // what the caller had there. Entry 4 of the second reply goes to tableB[5].
    if (ctx->generalInfo.supportedOptions2 & 0x10) {
      uint8_t more[216] = {};
      s = CT_SendReceiveFIB(ctx, 217, &status, nullptr, nullptr, nullptr, 0, more, sizeof more, 1, 2, nullptr);
      for (int i = 0; i < 6; ++i)
        std::memcpy(i < 3 ? options->tableA[4 + i] : options->tableB[4 + i - 3], more + 36 * i, 16);
    }
    return s;
  });
}

extern "C" FSA_STATUS FsaGetRaid6Options(void* handle, uint8_t* record340) {
  return FsaGuarded("FsaGetRaid6Options", handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    if (!record340) return FSA_STS_BAD_PARAMETER;
    FsaReadRaid6Options(ctx, record340);
    return FSA_STS_SUCCESS;
  });
}
