// Attachments of the FSA build: the FSA record a node was built from, kept
// on the node for later operations and written into its XML element.
#pragma once

#include <cstdint>

#include "RivTree.h"
#include "Ses2Enclosure.h"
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
  // Takes from the device's attachment of an earlier tree what no driver
  // answered this time: the serial and FRU numbers, SMART data, SAS phys.
  void keepShown(const FsaPhysicalDeviceAttach& shown, bool smartUnread);

  // A driver request for the serial number, or for the SAS phys, got no answer.
  bool serialUnread = false;
  bool phyUnread = false;
  uint32_t enclosureId = 0x7FFFFFFF;
  uint32_t safteSlotNum = 0x7FFFFFFF;
  uint32_t slotNum = 0x7FFFFFFF;
  void* sesElement = nullptr;
  uint64_t sasAddress[2] = {0, 0};

 private:
  // The serial number (and FRU number) from INQUIRY; drives that fail it
  // once are not asked again in this process.
  void querySerialNumber();
  PhysicalDeviceC* device;
  HardDriveC* drive;
  uint8_t info[384];
  uint8_t* smartCopy = nullptr;
};

// A SAF-TE enclosure as the enclosure manager reports it: its index, the
// configuration record (132 bytes) and the status record (332 bytes). The
// attachment that takes it marks it owned.
struct FsaEnclosureInfo {
  bool owned = false;
  uint32_t index = 0;
  uint8_t config[132] = {};
  uint8_t status[332] = {};
};

// An SES-2 enclosure of the enclosure manager and the node made for it.
struct FsaSes2EnumInfo {
  uint32_t bus = 0, target = 0, lun = 0, index = 0;
  Ses2EnclosureC* node = nullptr;
};

// On a SAF-TE or SES-2 enclosure: the device record; on a SAF-TE enclosure
// also its record, from which the fans, supplies, sensors and slots are made.
class FsaEnclosureAttach : public FsaPhysicalDeviceAttach {
 public:
  FsaEnclosureAttach(SafteEnclosureC* enclosure, const FSA_STORAGE_DEVICE_INFO* record, FsaEnclosureInfo* safte);
  FsaEnclosureAttach(Ses2EnclosureC* enclosure, const FSA_STORAGE_DEVICE_INFO* record, FsaSes2EnumInfo* ses2);
  ~FsaEnclosureAttach() override;
  bool isInstanceOf(const char* n) const override;
  const char* typeName() const override { return "FsaEnclosureAttach"; }
  // The field-replaceable-unit texts of one OEM expansion enclosure, read
  // from its SES configuration and element descriptor pages.
  void initQZR_TRQ();
  const FsaEnclosureInfo* safteRecord() const { return safte; }

 private:
  EnclosureC* enclosure;
  FsaEnclosureInfo* safte = nullptr;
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
