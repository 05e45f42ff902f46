// Logical drives of the FSA build: one container record per container of a
// controller, and the logical-drive node made from a top container.
#pragma once

#include <cstdint>
#include <vector>

#include "FsaBindHelpers.h"
#include "RivTree.h"
#include "fsa/ct_cache.h"
#include "fsa/queries.h"

class FsaAdapterC;
class FsaLogicalDriveC;

// A copy of one container record and its cache parameters.
class FsaLogicalDriveInfo {
 public:
  // The record's members are cut to the 128 the buffer holds.
  FsaLogicalDriveInfo(const FSA_CONTAINER_INFO_EXTND* record, const tag_FSA_CONTAINER_PARAMS* params);
  const FSA_CONTAINER_INFO_EXTND& info() const {
    return *reinterpret_cast<const FSA_CONTAINER_INFO_EXTND*>(copy.data());
  }
  uint32_t word(size_t offset) const;
  uint64_t word64(size_t offset) const;
  uint32_t memberCount() const;
  // Member i's 28-byte record (the caller keeps i below memberCount()).
  const uint8_t* member(uint32_t i) const { return copy.data() + 496 + 28 * i; }
  uint8_t* mutableMember(uint32_t i) { return copy.data() + 496 + 28 * i; }
  FSA_CONTAINER_INFO_EXTND& mutableInfo() { return *reinterpret_cast<FSA_CONTAINER_INFO_EXTND*>(copy.data()); }
  void setWord(size_t offset, uint32_t value);

  FsaLogicalDriveC* drive = nullptr;
  uint32_t readCache = 0;
  uint32_t writeCache = 0;

 private:
  std::vector<uint8_t> copy;
};

class FsaLogicalDriveC : public LogicalDriveC, public FsaContainerHolder {
 public:
  // above: the container numbers of the drives this one is built under (a
  // part of a RAID volume), so a member naming one of them is passed over.
  FsaLogicalDriveC(FsaLogicalDriveInfo* record, FsaAdapterC* controller, ArrayC* array, unsigned long id,
                   EnumRaidLevel level, unsigned long long dataSpace, unsigned long long paritySpace,
                   EnumLogicalDeviceState state, bool blocked, const std::vector<uint32_t>* above = nullptr);
  ~FsaLogicalDriveC() override;
  RIV_TYPE_NAME("FsaLogicalDrive", LogicalDriveC)
  void writeTo(WriterC* writer) const override;
  const tag_FSA_CONTAINER& containerId() const override { return record->info().container; }
  FsaLogicalDriveInfo* getRecord() const { return record; }
  FsaAdapterC* getController() const { return controller; }

  void mergeState(EnumLogicalDeviceState s);
  const std::vector<FsaLogicalDriveInfo*>& secondaryRecords() const { return secondary; }

  FsaLogicalDriveC* morphPartner = nullptr;
  int32_t snapshotTop = -1;
  int32_t morphType = 0;
  uint32_t badBlockCount = 0;
  int32_t snapshotType = 0;
  bool snapshotBackupMode = false, snapshotBackupComplete = false;
  // The logical-drive ID of the other drive of a snapshot pair.
  uint32_t snapshotPartnerID = 0x7FFFFFFF;
  uint32_t snapshotCapacityUsed = 0;

 private:
  void addMembers(std::vector<uint32_t>& ancestors);
  // A part of a RAID volume: a child drive of this one over R, consuming it whole.
  void addVolumePart(FsaLogicalDriveInfo* r, const std::vector<uint32_t>& ancestors);
  // ancestors: the container numbers above R, so a member naming one of
  // them ends the walk instead of looping.
  void createChunks(FsaLogicalDriveInfo* r, unsigned long group, unsigned long depth, std::vector<uint32_t>& ancestors);
  void updateFromRecord();

  FsaAdapterC* controller;
  FsaLogicalDriveInfo* record;
  std::vector<FsaLogicalDriveInfo*> secondary;
};
