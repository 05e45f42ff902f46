#include "FsaLogicalDrive.h"

#include <cstring>

#include "FsaAdapterC.h"
#include "RivDebug.h"

FsaLogicalDriveInfo::FsaLogicalDriveInfo(const FSA_CONTAINER_INFO_EXTND* record, const tag_FSA_CONTAINER_PARAMS* params)
    : copy(sizeof(FSA_CONTAINER_INFO_EXTND), 0) {
  if (record != nullptr) std::memcpy(copy.data(), record, copy.size());
  if (params != nullptr) {
    readCache = params->read;
    writeCache = params->write;
  }
}

uint32_t FsaLogicalDriveInfo::word(size_t offset) const {
  uint32_t v = 0;
  if (offset + 4 <= copy.size()) std::memcpy(&v, copy.data() + offset, 4);
  return v;
}

FsaLogicalDriveC::FsaLogicalDriveC(FsaLogicalDriveInfo* info, FsaAdapterC* owner, ArrayC* arr, unsigned long id,
                                   EnumRaidLevel level, unsigned long long data, unsigned long long parity,
                                   EnumLogicalDeviceState s, bool blocked)
    : LogicalDriveC(owner, arr, id, level, data, parity, s, blocked), controller(owner), record(info) {
  rivdebug::constructing("FsaLogicalDriveC");
  if (record == nullptr) return;
  record->drive = this;
  char name[17] = {0};
  SafeAsciiCopy(name, record->info().containerName, 16);
  logicalName = name;
  const uint32_t chunk = record->word(96);
  if (chunk >= 1024) stripeSize = static_cast<int32_t>(chunk / 1024);
}

FsaLogicalDriveC::~FsaLogicalDriveC() {
  // The record may already be gone with its controller: not touched here.
  rivdebug::destructing("FsaLogicalDriveC");
}

void FsaLogicalDriveC::writeTo(WriterC* w) const { LogicalDriveC::writeTo(w); }
