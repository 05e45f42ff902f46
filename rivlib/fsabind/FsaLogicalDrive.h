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

  FsaLogicalDriveC* drive = nullptr;
  uint32_t readCache = 0;
  uint32_t writeCache = 0;

 private:
  std::vector<uint8_t> copy;
};

class FsaLogicalDriveC : public LogicalDriveC, public FsaContainerHolder {
 public:
  FsaLogicalDriveC(FsaLogicalDriveInfo* record, FsaAdapterC* controller, ArrayC* array, unsigned long id,
                   EnumRaidLevel level, unsigned long long dataSpace, unsigned long long paritySpace,
                   EnumLogicalDeviceState state, bool blocked);
  ~FsaLogicalDriveC() override;
  RIV_TYPE_NAME("FsaLogicalDrive", LogicalDriveC)
  void writeTo(WriterC* writer) const override;
  const tag_FSA_CONTAINER& containerId() const override { return record->info().container; }
  FsaLogicalDriveInfo* getRecord() const { return record; }
  FsaAdapterC* getController() const { return controller; }

  FsaLogicalDriveC* morphPartner = nullptr;
  int32_t snapshotTop = -1;
  int32_t morphType = 0;

 private:
  FsaAdapterC* controller;
  FsaLogicalDriveInfo* record;
};
