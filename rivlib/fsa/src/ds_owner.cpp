// Disk-set ownership (take, force, release), the label, spare-pool and
// OS-managed changes, the parameter setter, and bringing a disk set to a
// wanted state announced by the disk-set start and finish events.
#include <cstring>

#include "ds_ops_util.h"
#include "fsa/aif.h"
#include "fsa/os.h"

using namespace dsops;

namespace {

// Changes to a disk set follow one path here: read its record from the controller, check the owner
// and the OS-managed bit, then send an update whose sequence is the record's plus one. When the
// partner owns a shared set, or is the requested target, the work is handed to it instead, and
// after a successful final update the partner is told to rescan. FsaDiskSetSetAttributes builds on
// these operations to reach a wanted state, and its order matters: detach, write attributes while
// the set is still owned here, change owner, write what is left, then attach or detach.
const FSA_STATUS kDoNoPartner = FSA_STATUS(3);
const FSA_STATUS kDoPartnerAlive = FSA_STATUS(458);
const FSA_STATUS kDoAttached = FSA_STATUS(451);

enum DoChange { kDoLabel, kDoSparePool, kDoOsManaged };

// The shared pattern of the three attribute changes.
FSA_STATUS DoChangeAttribute(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, DoChange which, int operation, void* args,
                             uint32_t unconditional, const char* newLabel, uint32_t value) {
  if (!set) return FSA_STS_BAD_PARAMETER;
  RescanSelf(ctx, 4);
  // The new label must have 32 readable bytes; the 33rd byte here keeps the text terminated. A bad
  // name is refused before the record is read or anything is forwarded.
  char label[33] = {};
  if (which == kDoLabel) {
    std::memcpy(label, newLabel, 32);
    FSA_STATUS s = DS_CheckDiskSetName(ctx, label);
    if (s != FSA_STS_SUCCESS) return s;
  }
  Record r;
  FSA_STATUS s = ReadRecord(ctx, set, r);
  if (s != FSA_STS_SUCCESS) return s;
  // Only the owner may change a shared set. Sets that are not shared skip this test whatever owner
  // they record.
  if (r.shared()) {
    if (r.owner() == 0) return kNoOwner;
    if (OwnedByPartner(ctx, r.owner())) return ForwardToPartner(ctx, set, operation, args, FSA_STATUS(432));
    if (r.owner() != OwnerOf(ctx)) return kNoOwner;
  }
  // On an OS-managed set a label change needs the unconditional flag and a spare-pool change is
  // refused outright. The OS-managed change itself passes, since otherwise the bit could never be
  // cleared.
  if (r.osManaged() && ((which == kDoLabel && !unconditional) || which == kDoSparePool)) return kOsManaged;
  uint32_t attributes = r.attributes();
  // Only the chosen bit moves and the others are kept: attributes 0x12 with OS-managed switched
  // off become 0x10.
  if (which == kDoSparePool) attributes = value ? (attributes | 1) : (attributes & ~1u);
  if (which == kDoOsManaged) attributes = value ? (attributes | 2) : (attributes & ~2u);
  // The update carries the label as well as the attributes, so the current label is copied back
  // in; without this an attribute change would send an empty one.
  if (which != kDoLabel) std::memcpy(label, r.label(), 32);
  s = SendUpdate(ctx, 16, r.id(), r.creator(), r.sequence() + 1, r.owner(), label, attributes);
  if (s == FSA_STS_SUCCESS) RescanPartner(ctx, 4);
  return s;
}

FSA_STATUS DoSendEvent(void* handle, const char* name, uint32_t code) {
  // The event carries the code at offset 32 and the first adapter's serial number at offset 36,
  // and goes to every registered client.
  return FsaGuarded(name, handle, START_READ_ONLY_ROUTINE, [&](FSAAPI_CONTEXT* ctx) {
    FSA_EVENT_DETAILS details;
    std::memset(&details, 0, sizeof details);
    Wr32(details.bytes, 32, code);
    Wr32(details.bytes, 36, ctx->adapterList[0].serialNumber);
    AIF_SendEventToAllClients(ctx, 0x400000, &details);
    return FSA_STS_SUCCESS;
  });
}

// The parameter setter's rule for FsaDiskSetSetAttributes' pending changes.
FSA_STATUS DoSetPending(void* handle, FSA_DISK_SET* set, const FSA_DISK_SET_INFO& present,
                        const FSA_DISK_SET_INFO& wanted, bool labelChange) {
  char label[33] = {};
  // Without a label change the present label is written again, so a name that was rejected never
  // reaches the controller.
  std::memcpy(label, labelChange ? wanted.label : present.label, 32);
  int flags = 0;
  // Spare pool and OS-managed exclude each other. Wanting both gives 449 if the set is already
  // OS-managed and a bad parameter otherwise, so flags ends up as 0, 1 or 2.
  if (wanted.sparePool) {
    if (wanted.osManaged && present.osManaged) return kOsManaged;
    if (wanted.osManaged) return FSA_STS_BAD_PARAMETER;
    flags |= 1;
  }
  if (wanted.osManaged) flags |= 2;
  // The flags state the full wanted setting, not a difference: 0 clears both bits. Because the
  // label is never null here, the setter does not take 0 as nothing to do.
  return FsaSetDiskSetParameters(handle, set, label, flags);
}

}  // namespace

// --- Ownership ---------------------------------------------------------------------

FSA_STATUS DS_DiskSetTakeOwnership(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_OWNERSHIP_ARGS* a) {
  if (!set) return FSA_STS_BAD_PARAMETER;
  if (a->onPeerPartner) {
    if (!ctx->partnerHandle) return kDoNoPartner;
    return ForwardToPartner(ctx, set, FSA_DISKSET_TAKE_OWNERSHIP, a, FSA_STATUS(432));
  }
  RescanSelf(ctx, 1);
  Record r;
  FSA_STATUS s = ReadRecord(ctx, set, r);
  if (s != FSA_STS_SUCCESS) return s;
  const uint64_t me = OwnerOf(ctx);
  // A set this controller already owns needs no update, even if it is OS-managed.
  if (r.owner() == me) return FSA_STS_SUCCESS;
  if (r.owner() != 0) {
    // A shared set with another owner is not taken over. For a set that is not shared, the
    // recorded owner is released first with subcommand 9, and the record is read again because its
    // owner and sequence may have changed.
    if (r.shared()) return kOtherOwner;
    if (SendUpdate(ctx, 9, r.id(), r.creator(), r.sequence() + 1, r.owner()) != FSA_STS_SUCCESS) return kOtherOwner;
    s = ReadRecord(ctx, set, r);
    if (s != FSA_STS_SUCCESS) return s;
  }
  if (r.osManaged() && !a->unconditional) return kOsManaged;
  // Subcommand 8 records this controller as owner. The sequence comes from the latest read: a
  // record showing 7 is updated with 8.
  s = SendUpdate(ctx, 8, r.id(), r.creator(), r.sequence() + 1, me);
  if (s == FSA_STS_SUCCESS) RescanPartner(ctx, 4);
  return s;
}

FSA_STATUS DS_DiskSetForceOwnership(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_OWNERSHIP_ARGS* a) {
  if (!set) return FSA_STS_BAD_PARAMETER;
  if (a->onPeerPartner == 1) {
    if (!ctx->partnerHandle) return kDoNoPartner;
    // Cleared in the caller's own structure, because with the flag still 1 this routine would go
    // looking for a further partner instead of acting locally.
    a->onPeerPartner = 0;
    FSA_STATUS s = FsaDiskSet(ctx->partnerHandle, set, FSA_DISKSET_FORCE_OWNERSHIP, a);
    if (s == FSA_STS_SUCCESS) RescanSelf(ctx, 1);
    return s;
  }
  RescanSelf(ctx, 1);
  Record r;
  FSA_STATUS s = ReadRecord(ctx, set, r);
  if (s != FSA_STS_SUCCESS) return s;
  const uint64_t me = OwnerOf(ctx);
  if (r.owner() == me) return FSA_STS_SUCCESS;
  if (r.osManaged() && !a->unconditional) return kOsManaged;
  // A partner that can still report on the set is alive, and its ownership is respected with
  // status 458. If its query fails, the takeover goes ahead.
  if (OwnedByPartner(ctx, r.owner())) {
    FSA_DISK_SET_INFO info;
    if (FsaGetDiskSetInfo(ctx->partnerHandle, set, &info) == FSA_STS_SUCCESS) return kDoPartnerAlive;
  }
  // Subcommand 10 replaces the owner directly, with no release beforehand.
  s = SendUpdate(ctx, 10, r.id(), r.creator(), r.sequence() + 1, me);
  if (s == FSA_STS_SUCCESS) RescanPartner(ctx, 1);
  return s;
}

FSA_STATUS DS_DiskSetReleaseOwnership(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_OWNERSHIP_ARGS* a) {
  if (!set) return FSA_STS_BAD_PARAMETER;
  RescanSelf(ctx, 4);
  Record r;
  // The mixed check is left out of the read so that a mixed set without an owner still counts as
  // released; one that has an owner is refused below.
  FSA_STATUS s = ReadRecord(ctx, set, r, false);
  if (s != FSA_STS_SUCCESS) return s;
  if (r.owner() == 0) return FSA_STS_SUCCESS;
  if (r.flags() & 0x10) return kMixed;
  if (r.shared() && r.owner() != OwnerOf(ctx)) {
    if (OwnedByPartner(ctx, r.owner()))
      return ForwardToPartner(ctx, set, FSA_DISKSET_RELEASE_OWNERSHIP, a, FSA_STATUS(432));
    return kNoOwner;
  }
  if (r.osManaged() && !a->unconditional) return kOsManaged;
  // An attached set is released only on an unconditional call, which first takes its containers
  // offline and detaches it. The record is then read again so that the release uses the current
  // sequence and owner.
  if (r.attached()) {
    if (!a->unconditional) return kDoAttached;
    FSA_DISKSET_ONLINE_OFFLINE_ARGS off{1};
    DS_ResourceOffline(ctx, set, &off);
    s = ReadRecord(ctx, set, r, false);
    if (s != FSA_STS_SUCCESS) return s;
  }
  // The release names the present owner, not 0, as the owner field of the request.
  s = SendUpdate(ctx, 9, r.id(), r.creator(), r.sequence() + 1, r.owner());
  if (s == FSA_STS_SUCCESS) RescanPartner(ctx, 4);
  return s;
}

// --- Attributes --------------------------------------------------------------------

FSA_STATUS DS_DiskSetChangeLabel(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_CHANGE_LABEL_ARGS* a) {
  // The label is the only one of the three changes that passes on the caller's unconditional flag.
  // The other two pass a null label, which is never read for them.
  return DoChangeAttribute(ctx, set, kDoLabel, FSA_DISKSET_CHANGE_LABEL, a, a->unconditional, a->label, 0);
}

FSA_STATUS DS_DiskSetChangeSparePool(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_CHANGE_SPARE_POOL_ARGS* a) {
  return DoChangeAttribute(ctx, set, kDoSparePool, FSA_DISKSET_CHANGE_SPARE_POOL, a, 0, nullptr, a->sparePool);
}

FSA_STATUS DS_ChangeOsManaged(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_CHANGE_OS_MANAGED_ARGS* a) {
  return DoChangeAttribute(ctx, set, kDoOsManaged, FSA_DISKSET_CHANGE_OS_MANAGED, a, 0, nullptr, a->osManaged);
}

extern "C" FSA_STATUS FsaSetDiskSetParameters(void* handle, FSA_DISK_SET* set, char* label, int flags) {
  // With no label and no flags there is nothing to change, so this returns success before the set
  // or handle is checked.
  if (!label && flags == 0) return FSA_STS_SUCCESS;
  if ((flags & 3) == 3) return FSA_STS_BAD_PARAMETER;
  return FsaGuarded(
      "FsaSetDiskSetParameters", handle, START_CLUSTER_ACCESS_ROUTINE, [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
        if (!set) return FSA_STS_BAD_PARAMETER;
        Record r;
        FSA_STATUS s = ReadRecord(ctx, set, r);
        if (s != FSA_STS_SUCCESS) return s;
        // A shared set of the partner's is changed through the partner's own context. Any other
        // foreign owner gives status 2.
        if (r.shared() && r.owner() != OwnerOf(ctx)) {
          const uint64_t partner = PartnerOwner(ctx);
          if (partner != 0 && partner == r.owner()) {
            FSAAPI_CONTEXT* other = UtilGetContextFromHandle(ctx->partnerHandle);
            if (!other) return FSA_STS_INVALID_HANDLE;
            s = NetworkSetDiskSetParameters(other, set, label, flags);
            if (s == FSA_STS_SUCCESS) RescanSelf(ctx, 4);
            return s;
          }
          return FSA_STATUS(2);
        }
        char text[33] = {};
        // A null label keeps the current one. A given label is cut at 32 bytes, and the zeroed
        // buffer pads a shorter one.
        std::memcpy(text, label ? label : r.label(), label ? strnlen(label, 32) : 32);
        // The two flag bits replace the whole attribute word, unlike the single-bit changes above:
        // flags 2 also turns the spare pool off and clears every higher bit.
        s = SendUpdate(ctx, 16, r.id(), r.creator(), r.sequence() + 1, r.owner(), text, uint32_t(flags) & 3);
        if (s == FSA_STS_SUCCESS) RescanPartner(ctx, 4);
        return s;
      });
}

extern "C" FSA_STATUS FsaSendAifDSStartEvent(void* handle) { return DoSendEvent(handle, "FsaSendAifDSStartEvent", 13); }

extern "C" FSA_STATUS FsaSendAifDSFinishEvent(void* handle) {
  return DoSendEvent(handle, "FsaSendAifDSFinishEvent", 14);
}

// Compares the wanted state with the present one and applies the differences. On entry
// wanted->ownerId is a selector (0 for this controller, 1 for the partner, 2 for no owner), and it
// is overwritten with the real owner id, so the same structure cannot simply be passed again.
extern "C" FSA_STATUS FsaDiskSetSetAttributes(void* handle, FSA_DISK_SET* set, FSA_DISK_SET_INFO* wanted, int force) {
  if (!set || !wanted) return FSA_STS_BAD_PARAMETER;
  if (!handle) return FSA_STS_INVALID_HANDLE;
  return FsaGuarded("FsaDiskSetSetAttributes", handle, START_CLUSTER_ACCESS_ROUTINE,
                    [&](FSAAPI_CONTEXT* ctx) -> FSA_STATUS {
                      CT_InvalidateCache(ctx);
                      // Over this kind of connection the whole request goes to the network form,
                      // and no events are sent from here.
                      if (ctx->connectionKind == 1) return NetworkDiskSetSetAttributes(ctx, set, wanted, force);
                      FSA_DISK_SET_INFO present;
                      if (DS_GetDiskSetInfo(ctx, set, &present) != FSA_STS_SUCCESS) return FSA_STS_BAD_PARAMETER;
                      const bool announce = present.kind != 2;
                      if (announce) FsaSendAifDSStartEvent(handle);
                      FSA_STATUS labelStatus = FSA_STS_SUCCESS;
                      FSA_STATUS result;
                      try {
                        // The inner function gathers early returns and thrown statuses in one
                        // result, so each start event is followed by a finish event.
                        result = [&]() -> FSA_STATUS {
                          const uint32_t selector = uint32_t(wanted->ownerId);
                          switch (selector) {
                            case 0: wanted->ownerId = OwnerOf(ctx); break;
                            case 1:
                              wanted->ownerId = PartnerOwner(ctx);
                              // An owner id of 0 means no owner, so a missing partner has to stop
                              // here or the request would turn into a release.
                              if (wanted->ownerId == 0) return FSA_STATUS(2);
                              break;
                            case 2: wanted->ownerId = 0; break;
                            default: return kNoOwner;
                          }
                          const bool ownerChange = wanted->ownerId != present.ownerId;
                          enum { kTake, kForce, kRelease } action = present.ownerId == 0 ? kTake : kForce;
                          if (selector == 2) action = kRelease;
                          bool osChange = wanted->osManaged != present.osManaged;
                          bool spareChange = wanted->sparePool != present.sparePool;
                          bool labelChange = false;
                          // All 32 bytes are compared, including any after the terminator. A
                          // rejected name does not stop the other changes; its status is kept for
                          // the end.
                          if (std::memcmp(wanted->label, present.label, 32) != 0) {
                            char text[33] = {};
                            std::memcpy(text, wanted->label, 32);
                            FSA_STATUS named = DS_CheckDiskSetName(ctx, text);
                            if (named == FSA_STS_SUCCESS)
                              labelChange = true;
                            else
                              labelStatus = named;
                          }
                          // Attach is requested even if the set is attached now, because an owner
                          // change below detaches it first. If it is still attached, the online
                          // form simply returns success.
                          bool attach = wanted->onlineState == 2;
                          bool detach = wanted->onlineState == 1 && present.onlineState == 2;
                          bool forced = force != 0 || wanted->kind == 2;
                          // A set that is and stays OS-managed is changed only when forced; a
                          // request that clears the bit gets through.
                          if (present.osManaged && wanted->osManaged && !forced) return kOsManaged;
                          FSA_STATUS s = FSA_STS_SUCCESS;
                          if (ownerChange) {
                            if (present.onlineState == 2) {
                              FSA_DISKSET_ONLINE_OFFLINE_ARGS off{1};
                              if (DS_ResourceOffline(ctx, set, &off) != FSA_STS_SUCCESS) return kDoAttached;
                            }
                            bool pending = labelChange || spareChange || osChange;
                            // Attributes are written before the owner changes if the set is to end
                            // up without an owner or belongs to this controller now, as it may be
                            // out of reach afterwards. Success clears the pending marks. A failure
                            // ends a release, while for other targets the marks stay set and the
                            // write is tried again under the new owner.
                            if (wanted->ownerId == 0 || (present.ownerId == OwnerOf(ctx) && pending)) {
                              s = DoSetPending(handle, set, present, *wanted, labelChange);
                              if (s == FSA_STS_SUCCESS)
                                labelChange = spareChange = osChange = false;
                              else if (wanted->ownerId == 0)
                                return s;
                            }
                            FSA_DISKSET_OWNERSHIP_ARGS own{0, 1, selector};
                            if (action == kTake) {
                              s = DS_DiskSetTakeOwnership(ctx, set, &own);
                            } else if (action == kForce) {
                              // An owner that is neither this controller nor the partner is
                              // displaced by force at once. Otherwise release and take are tried
                              // first, and force is used only if one of them fails.
                              if (present.ownerId != OwnerOf(ctx) && present.ownerId != PartnerOwner(ctx)) {
                                s = DS_DiskSetForceOwnership(ctx, set, &own);
                              } else {
                                s = DS_DiskSetReleaseOwnership(ctx, set, &own);
                                if (s == FSA_STS_SUCCESS) s = DS_DiskSetTakeOwnership(ctx, set, &own);
                                if (s != FSA_STS_SUCCESS) s = DS_DiskSetForceOwnership(ctx, set, &own);
                              }
                            } else {
                              s = DS_DiskSetReleaseOwnership(ctx, set, &own);
                              // Nothing is attached or detached after a release, whatever online
                              // state was asked for.
                              return s;
                            }
                            if (s != FSA_STS_SUCCESS) return s;
                          }
                          if (labelChange || spareChange || osChange)
                            s = DoSetPending(handle, set, present, *wanted, labelChange);
                          // Only the attribute write just above can have failed here, and its own
                          // status is replaced by 427.
                          if (s != FSA_STS_SUCCESS) return FSA_STATUS(427);
                          FSA_DISKSET_ONLINE_OFFLINE_ARGS on{1};
                          if (attach) s = DS_ResourceOnline(ctx, set, &on);
                          if (detach) s = DS_ResourceOffline(ctx, set, &on);
                          return s;
                        }();
                      } catch (FSA_STATUS t) {
                        result = t;
                      }
                      // A rejected label is reported only when all the rest succeeded; any other
                      // failure takes precedence.
                      if (result == FSA_STS_SUCCESS && labelStatus != FSA_STS_SUCCESS) result = labelStatus;
                      if (announce) FsaSendAifDSFinishEvent(handle);
                      return result;
                    });
}
