// Attachments of the FSA build: the FSA record a node was built from, kept
// on the node for later operations and written into its XML element.
#pragma once

#include <cstdint>

#include "RivTree.h"
#include "fsa/adapter.h"
#include "fsa/ct_engine.h"
#include "fsa/fsaapi.h"

class FsaChannelAttach : public SerializableC {
 public:
  FsaChannelAttach(ChannelC* channel, const _tagFSA_CHANNEL_ENUM_INFO* record);
  bool isInstanceOf(const char* n) const override;
  const char* typeName() const override { return "FsaChannelAttach"; }
  void writeTo(WriterC* writer) const override;
  void setFsaInfo(const _tagFSA_CHANNEL_ENUM_INFO* record);
  const _tagFSA_CHANNEL_ENUM_INFO& record() const { return info; }

 private:
  ChannelC* channel;
  _tagFSA_CHANNEL_ENUM_INFO info;
};

struct FSA_STORAGE_DEVICE_INFO;
struct FSA_SMART_DATA;

// On every physical device that is not an enclosure: its device record and
// SMART data; fills the node's identity, state, world-wide name, space
// chunks and SAS phys, and gives the drive's FSA address to operations.
class FsaPhysicalDeviceAttach : public SerializableC, public RemovableMediaInfo {
 public:
  FsaPhysicalDeviceAttach(PhysicalDeviceC* device, const FSA_STORAGE_DEVICE_INFO* record, const FSA_SMART_DATA* smart);
  ~FsaPhysicalDeviceAttach() override;
  bool isInstanceOf(const char* n) const override;
  const char* typeName() const override { return "FsaPhysicalDeviceAttach"; }
  void writeTo(WriterC* writer) const override;
  bool isRemovableMedia() const override;
  void setFsaInfo(const FSA_STORAGE_DEVICE_INFO* record, const FSA_SMART_DATA* smart);
  void setSmartInfo(const FSA_SMART_DATA* smart);
  const FSA_STORAGE_DEVICE_INFO& record() const;

  uint32_t enclosureId = 0x7FFFFFFF;
  uint32_t safteSlotNum = 0x7FFFFFFF;
  uint32_t slotNum = 0x7FFFFFFF;
  void* sesElement = nullptr;
  uint64_t sasAddress[2] = {0, 0};

 private:
  PhysicalDeviceC* device;
  HardDriveC* drive;
  uint8_t info[384];
  uint8_t* smartCopy = nullptr;
};

struct FSA_PARTITION_INFO;

// On a hard drive's data chunk: the partition record of the member.
class FsaChunkAttach : public SerializableC {
 public:
  FsaChunkAttach(ChunkC* chunk, const FSA_PARTITION_INFO* record);
  bool isInstanceOf(const char* n) const override;
  const char* typeName() const override { return "FsaChunkAttach"; }
  void writeTo(WriterC* writer) const override;
  // The member's space: device, start and length in bytes.
  FSA_STORAGE_DEVICE_SPACE space() const;

 private:
  ChunkC* chunk;
  uint8_t info[112];
};
