#include "FsaAttach.h"

#include <cstring>
#include <string>

#include "FsaBindHelpers.h"
#include "fsa/queries.h"
#include "fsa/storage.h"

namespace {

uint32_t fsaAttWord(const void* record, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, static_cast<const uint8_t*>(record) + offset, 4);
  return v;
}

}  // namespace

FsaChannelAttach::FsaChannelAttach(ChannelC* node, const _tagFSA_CHANNEL_ENUM_INFO* record) : channel(node) {
  std::memset(&info, 0, sizeof info);
  if (channel != nullptr) channel->attach(this);
  setFsaInfo(record);
}

bool FsaChannelAttach::isInstanceOf(const char* n) const {
  return n != nullptr && std::strcmp(n, "FsaChannelAttach") == 0;
}

void FsaChannelAttach::setFsaInfo(const _tagFSA_CHANNEL_ENUM_INFO* record) {
  if (record == nullptr) return;
  std::memcpy(&info, record, sizeof info);
  if (channel == nullptr) return;
  channel->clustered = fsaAttWord(&info, 20) != 0;
  if (channel->isInstanceOf("ScsiChannel")) static_cast<ScsiChannelC*>(channel)->initiatorID = fsaAttWord(&info, 4);
}

void FsaChannelAttach::writeTo(WriterC* w) const {
  w->write("numPortsMapped", static_cast<unsigned long long>(fsaAttWord(&info, 36)));
  w->write("fsaTargetsAvailable", static_cast<unsigned long long>(fsaAttWord(&info, 8)));
  w->write("fsaPhysicalType", static_cast<long long>(static_cast<int32_t>(fsaAttWord(&info, 12))));
  w->write("fsaMaxUsageType", static_cast<long long>(static_cast<int32_t>(fsaAttWord(&info, 16))));
  w->write("fsaPartnerChanNum", static_cast<unsigned long long>(fsaAttWord(&info, 24)));
  w->write("fsaPartnerScsiID", static_cast<unsigned long long>(fsaAttWord(&info, 28)));
  w->write("fsaChannelStatus", static_cast<long long>(static_cast<int32_t>(fsaAttWord(&info, 32))));
}

// --- physical devices ---

namespace {

std::string fsaAttText(const uint8_t* bytes, size_t length) {
  std::string text(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), length));
  const size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

uint32_t fsaAttSwap(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

}  // namespace

FsaPhysicalDeviceAttach::FsaPhysicalDeviceAttach(PhysicalDeviceC* node, const FSA_STORAGE_DEVICE_INFO* record,
                                                 const FSA_SMART_DATA* smart)
    : device(node), drive(nullptr) {
  std::memset(info, 0, sizeof info);
  if (device != nullptr) {
    device->attach(this);
    if (device->isInstanceOf("HardDrive")) drive = static_cast<HardDriveC*>(device);
  }
  setFsaInfo(record, smart);
}

FsaPhysicalDeviceAttach::~FsaPhysicalDeviceAttach() { delete[] smartCopy; }

bool FsaPhysicalDeviceAttach::isInstanceOf(const char* n) const {
  return n != nullptr && std::strcmp(n, "FsaPhysicalDeviceAttach") == 0;
}

bool FsaPhysicalDeviceAttach::isRemovableMedia() const { return fsaAttWord(info, 40) != 0; }

const FSA_STORAGE_DEVICE_INFO& FsaPhysicalDeviceAttach::record() const {
  return *reinterpret_cast<const FSA_STORAGE_DEVICE_INFO*>(info);
}

void FsaPhysicalDeviceAttach::setSmartInfo(const FSA_SMART_DATA* smart) {
  if (smart == nullptr || drive == nullptr) return;
  if (smartCopy == nullptr) smartCopy = new uint8_t[76];
  std::memcpy(smartCopy, smart, 76);
  drive->smart.smartSupported = true;
  drive->smart.smartEnabled = fsaAttWord(smartCopy, 0) != 0;
  drive->smart.smartError = fsaAttWord(smartCopy, 36) != 0;
}

void FsaPhysicalDeviceAttach::setFsaInfo(const FSA_STORAGE_DEVICE_INFO* source, const FSA_SMART_DATA* smart) {
  setSmartInfo(smart);
  if (source == nullptr || device == nullptr) return;
  std::memcpy(info, source, sizeof info);
  device->vendor = fsaAttText(info + 44, 8);
  device->model = fsaAttText(info + 52, 16);
  device->firmwareLevel = fsaAttText(info + 68, 4);
  const int32_t usage = static_cast<int32_t>(fsaAttWord(info, 16));
  if (usage == 3)
    device->deviceState = EnumPhysicalDeviceState(2);
  else if (usage == 2)
    device->deviceState = EnumPhysicalDeviceState(6);
  device->setWwn(fsaAttSwap(fsaAttWord(info, 132)), fsaAttSwap(fsaAttWord(info, 128)));

  ChannelC* channel = device->getChannel();
  if (drive != nullptr) {
    HardDriveChunk* reserved = nullptr;
    HardDriveChunk* freeSpace = nullptr;
    for (StorObjectC* child : drive->childList()) {
      if (!child->isInstanceOf("HardDriveChunk") || child->isInstanceOf("HardDriveDataChunk")) continue;
      auto* chunk = static_cast<HardDriveChunk*>(child);
      if (chunk->chunkType != 1) continue;
      if (chunk->startBlock == 0)
        reserved = chunk;
      else
        freeSpace = chunk;
    }
    if (reserved == nullptr) new HardDriveChunk(drive, 0, 128, EnumChunkType(1), 0, EnumChunkState(0));
    const uint32_t blocks = fsaAttWord(info, 92), usable = fsaAttWord(info, 116);
    const uint32_t start = usable + 128u;
    // A drive reporting more usable blocks than it has gets an empty free
    // chunk, not one of nearly four billion blocks.
    const uint32_t length = blocks > start ? blocks - start : 0;
    if (freeSpace != nullptr) {
      freeSpace->startBlock = start;
      freeSpace->numBlocks = length;
    } else {
      new HardDriveChunk(drive, start, length, EnumChunkType(1), 0, EnumChunkState(0));
    }
    drive->numBlocks = blocks;
    drive->blockSize = fsaAttWord(info, 96);
  }
  const uint32_t kind = fsaAttWord(info, 0);
  if (channel != nullptr) {
    storDbg("FsaPhysicalDeviceAttach::setFsaInfo(): chan=%d, id=%d", int(channel->getChannelID()),
            int(device->getDeviceID()));
    storDbg("    pDevInfoIN->deviceLocation.type == %d", int(kind));
    storDbg("    pChannel->typeName() == %s", channel->typeName());
  } else {
    storDbg("FsaPhysicalDeviceAttach::setFsaInfo(): pChannel == NULL");
    storDbg("    pDevInfoIN->deviceLocation.type == %d", int(kind));
  }
  AdapterC* controller = channel != nullptr ? channel->getAdapter() : nullptr;
  if (channel != nullptr && channel->isInstanceOf("SasChannel") && controller != nullptr) {
    storDbg("    pChannel is a SasChannel");
    uint8_t phy0[48], phy1[48];
    std::memset(phy0, 0, sizeof phy0);
    std::memset(phy1, 0, sizeof phy1);
    const FSA_STATUS status = FsaGetDiskSasPhyInfo(fsaHandleOf(controller), &record().deviceAddress, phy0, phy1);
    if (status == 1) {
      storDbg("    FsaGetDiskSasPhyInfo() == FSA_STS_SUCCESS");
      std::memcpy(&sasAddress[0], phy0 + 8, 8);
      std::memcpy(&sasAddress[1], phy1 + 8, 8);
      device->addChild(new SasPhyC(SasPhyC::fsaDiskPhyInfo, phy0), true);
      if (sasAddress[1] != 0) device->addChild(new SasPhyC(SasPhyC::fsaDiskPhyInfo, phy1), true);
    } else {
      storDbg("    FsaGetDiskSasPhyInfo() == %d (fsaStatus)", int(status));
    }
  } else {
    storDbg("    pChannel is not a SasChannel");
  }
  const uint32_t unsupported = fsaAttWord(info, 316);
  if (unsupported != 0) {
    device->unsupportedDeviceReason = unsupported;
    if (unsupported & 0x2) device->deviceState = EnumPhysicalDeviceState(8);
  }
}

void FsaPhysicalDeviceAttach::writeTo(WriterC* w) const {
  auto u = [w](const char* name, uint32_t v) { w->write(name, static_cast<unsigned long long>(v)); };
  u("fsaNumBlocks", fsaAttWord(info, 92));
  u("fsaMaxUsableBlocks", fsaAttWord(info, 112));
  u("fsaNumUsableBlocks", fsaAttWord(info, 116));
  u("fsaFailoverSpaceUsage", fsaAttWord(info, 24));
  w->write("fsaStorageDeviceUsage", static_cast<long long>(static_cast<int32_t>(fsaAttWord(info, 16))));
  u("fsaEnclosureId", enclosureId);
  u("fsaSafteSlotNum", safteSlotNum);
  u("fsaSlotNum", slotNum);
  w->write("fsaIsBlinking", fsaAttWord(info, 100) != 0);
  w->write("fsaIsCandidateSpare", fsaAttWord(info, 308) != 0);
  w->write("fsaTaskInProgress", fsaAttWord(info, 20) != 0);
  w->write("fsaSharedBus", fsaAttWord(info, 304) != 0);
  w->write("fsaAdapterManaged", fsaAttWord(info, 28) != 0);
  if (smartCopy != nullptr) {
    u("fsaSmartMRIE", fsaAttWord(smartCopy, 16));
    w->write("fsaSmartPerf", fsaAttWord(smartCopy, 28) != 0);
    u("fsaSmartErrorCount", fsaAttWord(smartCopy, 36));
    u("fsaSmartIntervalTimer", fsaAttWord(smartCopy, 40));
  }
}

// --- chunks ---

FsaChunkAttach::FsaChunkAttach(ChunkC* node, const FSA_PARTITION_INFO* record) : chunk(node) {
  std::memset(info, 0, sizeof info);
  if (chunk != nullptr) chunk->attach(this);
  if (record == nullptr) return;
  std::memcpy(info, record, sizeof info);
  if (chunk == nullptr) return;
  switch (fsaAttWord(info, 28)) {
    case 3: chunk->chunkState = EnumChunkState(1); break;
    case 2:
    case 4:
    case 5:
    case 7: chunk->chunkState = EnumChunkState(2); break;
    default: break;
  }
}

FSA_STORAGE_DEVICE_SPACE FsaChunkAttach::space() const {
  FSA_STORAGE_DEVICE_SPACE out;
  std::memcpy(&out, info, sizeof out);
  return out;
}

bool FsaChunkAttach::isInstanceOf(const char* n) const { return n != nullptr && std::strcmp(n, "FsaChunkAttach") == 0; }

void FsaChunkAttach::writeTo(WriterC* w) const {
  auto s = [w, this](const char* name, size_t at) {
    w->write(name, static_cast<long long>(static_cast<int32_t>(fsaAttWord(info, at))));
  };
  auto u = [w, this](const char* name, size_t at) {
    w->write(name, static_cast<unsigned long long>(fsaAttWord(info, at)));
  };
  s("fsaPartitionType", 28);
  s("fsaPrimaryType", 32);
  u("fsaPrimaryUID", 40);
  s("fsaSecondaryType", 48);
  u("fsaSecondaryUID", 56);
  s("fsaReadOnly", 64);
  s("fsaMirrorSlaveSpace", 68);
}
