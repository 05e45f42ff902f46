/*
 * Builds an array node around a private copy of a disk-set record and settles, once and in the
 * constructor, whether the controller or its cluster partner owns the set. The resulting state and
 * owner name are stored in the node, so writeTo needs no controller and puts them out next to the
 * record's own fields.
 */
#include "FsaArray.h"

#include <cstring>

#include "FsaAdapterC.h"
#include "FsaOperationSets.h"
#include "RivDebug.h"

FsaArrayC::FsaArrayC(const FSA_DISK_SET_INFO* info, FsaAdapterC* controller, unsigned long arrayID)
    : ArrayC(controller, arrayID) {
  rivdebug::constructing("FsaArrayC");
  // Zeroed first, so that a null info leaves an all-zero record: owner ID 0, cluster state 0 and
  // the name "Unowned".
  std::memset(&record, 0, sizeof record);
  if (info != nullptr) std::memcpy(&record, info, sizeof record);
  // An owner ID of 0 is what a controller without an open handle (or without
  // a partner) has: it names no owner.
  if (controller != nullptr && record.ownerId != 0) {
    // The controller's own ID is tried before the partner's, so it wins should both be equal. An
    // ID that matches neither keeps state 0 and "Unowned", while writeTo still puts out the raw
    // owner ID.
    if (record.ownerId == controller->getOwnerId()) {
      clusterState = 1;
      ownerName = controller->getOwnerName();
    } else if (record.ownerId == controller->getPartnerOwnerId()) {
      clusterState = 2;
      ownerName = controller->getPartnerOwnerName();
    }
  }
  new FsaAddDrivesToDiskSet(this);
  new FsaRemoveDrivesFromDiskSet(this);
  new FsaSetDiskSetOwnership(this);
  new FsaSetDiskSetName(this);
  new FsaSetDiskSetSpareEnabled(this);
  new FsaDeleteDiskSet(this);
}

FsaArrayC::~FsaArrayC() { rivdebug::destructing("FsaArrayC"); }

void FsaArrayC::writeTo(WriterC* w) const {
  ArrayC::writeTo(w);
  w->write("clusterState", static_cast<long long>(clusterState));
  w->write("fsaDiskSetId", static_cast<unsigned long long>(record.id));
  w->write("fsaDiskSetCreatorId", static_cast<unsigned long long>(record.creatorId));
  // The label need not end within its field.
  const std::string label(record.label, strnlen(record.label, sizeof record.label));
  w->write("fsaDiskSetLabel", label.c_str());
  w->write("fsaDiskSetOwner", ownerName.c_str());
  w->write("fsaDiskSetOwnerId", static_cast<unsigned long long>(record.ownerId));
  w->write("fsaDiskSetMemberCount", static_cast<unsigned long long>(record.memberCount));
  w->write("fsaDiskSetSparePool", static_cast<long long>(int32_t(record.sparePool)));
  w->write("fsaDiskSetOnline", static_cast<long long>(int32_t(record.onlineState)));
  w->write("fsaDiskSetOsManaged", static_cast<long long>(int32_t(record.osManaged)));
}
