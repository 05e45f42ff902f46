// Helpers the disk-set operations share: the raw disk-set record, the
// update and member requests, node identity, rescans and the forwarding
// of an operation to the peer partner.
#pragma once

#include <cstring>

#include "fsa/ct.h"
#include "fsa/diskset_ops.h"

namespace dsops {

inline uint32_t Rd32(const uint8_t* p, size_t at) {
  uint32_t v;
  std::memcpy(&v, p + at, 4);
  return v;
}
inline uint64_t Rd64(const uint8_t* p, size_t at) {
  uint64_t v;
  std::memcpy(&v, p + at, 8);
  return v;
}
inline void Wr32(uint8_t* p, size_t at, uint32_t v) { std::memcpy(p + at, &v, 4); }
inline void Wr64(uint8_t* p, size_t at, uint64_t v) { std::memcpy(p + at, &v, 8); }

const FSA_STATUS kNoDiskSet = FSA_STATUS(425);
const FSA_STATUS kMixed = FSA_STATUS(429);
const FSA_STATUS kNoOwner = FSA_STATUS(434);
const FSA_STATUS kOtherOwner = FSA_STATUS(435);
const FSA_STATUS kOsManaged = FSA_STATUS(449);

// The controller's disk-set record (subcommand 11).
struct Record {
  uint8_t raw[384];
  uint64_t id() const { return Rd64(raw, 0); }
  uint64_t creator() const { return Rd64(raw, 8); }
  const char* label() const { return reinterpret_cast<const char*>(raw + 16); }
  uint32_t sequence() const { return Rd32(raw, 48); }
  uint32_t flags() const { return Rd32(raw, 52); }
  uint64_t owner() const { return Rd64(raw, 56); }
  uint32_t attributes() const { return Rd32(raw, 72); }
  uint32_t members() const { return Rd32(raw, 116); }
  bool shared() const { return (flags() & 0x4) != 0; }
  bool attached() const { return (flags() & 0x20) != 0; }
  bool osManaged() const { return (attributes() & 2) != 0; }
};

inline uint64_t OwnerOf(const FSAAPI_CONTEXT* ctx) {
  return uint64_t(ctx->generalInfo.serialNumber) | (uint64_t(ctx->generalInfo.serialNumber2) << 32);
}

// No partner handle: owner id 0, which matches no owner.
inline uint64_t PartnerOwner(const FSAAPI_CONTEXT* ctx) {
  return ctx->partnerHandle ? FsaGetOwnerId(ctx->partnerHandle) : 0;
}

inline bool OwnedByPartner(const FSAAPI_CONTEXT* ctx, uint64_t owner) {
  return owner != 0 && owner != OwnerOf(ctx) && owner == PartnerOwner(ctx);
}

// 425 when the record cannot be read; 429 (with mixedCheck) for a disk set
// with drives on shared and non-shared channels.
inline FSA_STATUS ReadRecord(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, Record& r, bool mixedCheck = true) {
  std::memset(r.raw, 0, sizeof r.raw);
  Wr64(r.raw, 0, set->id);
  Wr64(r.raw, 8, set->creatorId);
  if (DS_SendReceiveFIB(ctx, 11, r.raw, sizeof r.raw, r.raw, sizeof r.raw) != FSA_STS_SUCCESS) return kNoDiskSet;
  if (mixedCheck && (r.flags() & 0x10)) return kMixed;
  return FSA_STS_SUCCESS;
}

// The 120-byte update request; label may be null.
inline void BuildUpdate(uint8_t* req, uint64_t id, uint64_t creator, uint32_t sequence, uint64_t owner,
                        const char* label = nullptr, uint32_t attributes = 0) {
  std::memset(req, 0, 120);
  Wr64(req, 0, id);
  Wr64(req, 8, creator);
  if (label) {
    size_t n = strnlen(label, 32);
    std::memcpy(req + 16, label, n);
  }
  Wr32(req, 48, sequence);
  Wr64(req, 56, owner);
  Wr32(req, 72, attributes);
}

inline FSA_STATUS SendUpdate(FSAAPI_CONTEXT* ctx, unsigned sub, uint64_t id, uint64_t creator, uint32_t sequence,
                             uint64_t owner, const char* label = nullptr, uint32_t attributes = 0) {
  uint8_t req[120];
  BuildUpdate(req, id, creator, sequence, owner, label, attributes);
  return DS_SendReceiveFIB(ctx, sub, req, sizeof req, nullptr, 0);
}

// A member request: the first 120 bytes as given, then the drive.
inline FSA_STATUS SendMember(FSAAPI_CONTEXT* ctx, unsigned sub, const uint8_t* head120, uint32_t drive) {
  uint8_t req[128];
  std::memcpy(req, head120, 120);
  Wr32(req, 120, drive);
  Wr32(req, 124, 1);
  return DS_SendReceiveFIB(ctx, sub, req, sizeof req, nullptr, 0);
}

// A rescan's own status is of no interest to its callers.
inline void RescanSelf(FSAAPI_CONTEXT* ctx, unsigned mode) {
  try {
    DS_Rescan(ctx, mode);
  } catch (FSA_STATUS) {
  }
}
inline void RescanPartner(FSAAPI_CONTEXT* ctx, unsigned mode) {
  if (ctx->partnerHandle) FsaDiskSetRescan(ctx->partnerHandle, int(mode));
}

// Hands an operation to the peer partner with a copy of its record (drives
// in the partner's numbering; a drive that has none gives translateFailure),
// hands the result flags back, and rescans this context on success.
FSA_STATUS ForwardToPartner(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, int operation, void* args,
                            FSA_STATUS translateFailure);

}  // namespace dsops
