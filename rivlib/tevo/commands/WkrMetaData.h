// The array metadata record that the host software keeps in the reserved
// sectors of every member drive, its stored-member views, and the firmware
// commands that read it from an array or a drive and write it to a drive.
// The record is little-endian: 92 header bytes, 20 bytes per member slot
// (m slots), 36 reserved bytes.
#pragma once

#include <cstdint>

#include "commands/LinuxCommand.h"

namespace tevo {
// These three sizes fix every offset in a record: slot i starts at 92 + 20 * i, so slot 3 starts
// at byte 152, and the 36 reserved bytes follow the last slot.
constexpr int kMetaHeaderSize = 92;
constexpr int kMetaMemberSize = 20;
constexpr int kMetaTrailerSize = 36;
// Bounds the view array, not the record: capacity is a byte and could hold a larger number, but
// only slots 0 to 15 can have a view.
constexpr int kMetaViewSlots = 16;
// Two slots, for example, give 92 + 40 + 36 = 168 bytes. The assertions below pin the stored
// layout, so a changed constant stops the build instead of shifting data on the drives.
constexpr int metaDataSize(int members) { return kMetaHeaderSize + kMetaMemberSize * members + kMetaTrailerSize; }
static_assert(metaDataSize(0) == 128, "record without members is 128 bytes");
static_assert(metaDataSize(5) == 228, "default member capacity gives 228 bytes");
static_assert(metaDataSize(16) == 448, "16 members give 448 bytes");
}  // namespace tevo

// A plain byte array has no padding and no alignment needs, so an entry can be laid over any
// offset of the record.
struct _StoredMemberPage {
  uint8_t bytes[tevo::kMetaMemberSize];
};
static_assert(sizeof(_StoredMemberPage) == 20, "stored-member entry is 20 bytes");

// A window onto one 20-byte entry, not a copy: the setters change the record's own bytes at once,
// and the view is usable only as long as those bytes exist. State and type sit at offsets 0 and 2
// in both derived forms. Values are assembled byte by byte as little-endian, so bytes 02 01 read
// as 0x0102 on any host.
class WkrStoredMember {
 public:
  explicit WkrStoredMember(unsigned char* entry);
  ~WkrStoredMember();
  WkrStoredMember(const WkrStoredMember&) = delete;
  WkrStoredMember& operator=(const WkrStoredMember&) = delete;
  unsigned short getSM_State() const { return tevo::le16(entry); }
  unsigned short getSM_PhysType() const { return tevo::le16(entry + 2); }
  void setSM_State(unsigned short v) { tevo::put16(entry, v); }
  void setSM_PhysType(unsigned short v) { tevo::put16(entry + 2, v); }

 protected:
  // Points into bytes that belong to someone else; the accessors do no bounds check, so all 20
  // bytes must be present.
  unsigned char* entry;
};

// The basic form: the member's extent and where the drive sits.
class WkrBasicStoredMember : public WkrStoredMember {
 public:
  using WkrStoredMember::WkrStoredMember;
  // Three 32-bit words at 4, 8 and 12 and two 16-bit values at 16 and 18 fill the entry exactly to
  // byte 20; a further field would run into the next slot.
  unsigned long getPD_Capacity() const { return tevo::le32(entry + 4); }
  unsigned long getPD_Start() const { return tevo::le32(entry + 8); }
  unsigned long getPD_End() const { return tevo::le32(entry + 12); }
  unsigned short getPU_SCSIBusIndex() const { return tevo::le16(entry + 16); }
  unsigned short getPU_Device() const { return tevo::le16(entry + 18); }
  // unsigned long has 64 bits on 64-bit Linux but the field has 32, so higher bits are dropped:
  // 0x100000005 is stored as 5. The same holds for the start and end setters.
  void setPD_Capacity(unsigned long v) { tevo::put32(entry + 4, uint32_t(v)); }
  void setPD_Start(unsigned long v) { tevo::put32(entry + 8, uint32_t(v)); }
  void setPD_End(unsigned long v) { tevo::put32(entry + 12, uint32_t(v)); }
  void setPU_SCSIBusIndex(unsigned short v) { tevo::put16(entry + 16, v); }
  void setPU_Device(unsigned short v) { tevo::put16(entry + 18, v); }
};

// The H form: the same entry with an array id at offset 4.
class WkrHStoredMember : public WkrStoredMember {
 public:
  using WkrStoredMember::WkrStoredMember;
  // Shares bytes 4 to 7 with the capacity of the basic form. An entry therefore has to be read in
  // the form it was written in, and setting the array id overwrites a capacity stored there.
  unsigned long getSM_ArrayID() const { return tevo::le32(entry + 4); }
  void setSM_ArrayID(unsigned long v) { tevo::put32(entry + 4, uint32_t(v)); }
};

// Holds the record as one raw byte image. The header getters decode from that image on each call
// and nothing decoded is cached, so a change made through getMD(), a setter or a member view is
// seen by the next read. Numeric fields go through the bounds-checked helpers at the end of the
// class; signature and alias are handed out as bare pointers.
class WkrMetaData {
 public:
  // Size and slot capacity are passed separately and have to agree: metaDataSize(capacity) gives
  // the matching size, 228 for a capacity of 5.
  WkrMetaData(int size, unsigned char capacity);
  WkrMetaData(const WkrMetaData& other);
  // Assignment is ruled out because two records may differ in size; the bytes of an existing
  // record are replaced through copyFrom() instead.
  WkrMetaData& operator=(const WkrMetaData&) = delete;
  ~WkrMetaData();

  // Writes through this pointer bypass the bounds checks of the setters, so the caller must stay
  // below getSize().
  unsigned char* getMD() { return md; }
  const unsigned char* getMD() const { return md; }
  int getSize() const { return size; }
  unsigned char getCapacity() const { return capacity; }
  void copyFrom(const unsigned char* src);
  void copyTo(unsigned char* dst) const;
  void clear();
  // Null for i outside 0-15 and for an entry that does not lie wholly inside
  // the record; the record owns the view until the next call for slot i.
  WkrStoredMember* getStoredMember(int i);

  // Bytes 0 to 15, up to the version at 16. The field has no room set aside for a terminator, so
  // compare it by length and not as a C string.
  const unsigned char* getSH_Signature() const { return md; }
  void setSH_Signature(const unsigned char* s);
  unsigned char getSH_Version() const { return b(16); }
  void setSH_Version(unsigned char v) { setB(16, v); }
  unsigned char getSH_Revision() const { return b(17); }
  void setSH_Revision(unsigned char v) { setB(17, v); }
  unsigned char getSH_SpareFlag() const { return b(18); }
  void setSH_SpareFlag(unsigned char v) { setB(18, v); }
  unsigned char getSH_TevoFlags() const { return b(19); }
  // Also a bare field without a promised terminator: 16 bytes, from 20 up to the array id at 36.
  const unsigned char* getSD_Alias() const { return md + 20; }
  void setSD_Alias(const unsigned char* text);
  unsigned long getSD_ArrayId() const { return w(36); }
  void setSD_ArrayId(unsigned long v) { setW(36, v); }
  unsigned long getSD_Timestamp() const { return w(40); }
  void setSD_Timestamp(unsigned long v) { setW(40, v); }
  // A 32-bit block count, so the largest value that can be recorded is 0xFFFFFFFF.
  unsigned long getSD_TotalBlocks() const { return w(44); }
  void setSD_TotalBlocks(unsigned long v) { setW(44, v); }
  unsigned long getSD_CheckpointLba() const { return w(48); }
  void setSD_CheckpointLba(unsigned long v) { setW(48, v); }
  unsigned long getSD_VerifyDate() const { return w(52); }
  void setSD_VerifyDate(unsigned long v) { setW(52, v); }
  unsigned long getSD_RecreateDate() const { return w(56); }
  void setSD_RecreateDate(unsigned long v) { setW(56, v); }
  unsigned short getSD_MemberIndex() const { return h(60); }
  void setSD_MemberIndex(unsigned short v) { setH(60, v); }
  unsigned short getSD_NumMembers() const { return h(62); }
  void setSD_NumMembers(unsigned short v) { setH(62, v); }
  unsigned short getSD_NumHeads() const { return h(64); }
  void setSD_NumHeads(unsigned short v) { setH(64, v); }
  unsigned short getSD_NumSPT() const { return h(66); }
  void setSD_NumSPT(unsigned short v) { setH(66, v); }
  unsigned short getSD_NumCylinders() const { return h(68); }
  void setSD_NumCylinders(unsigned short v) { setH(68, v); }
  unsigned short getSD_DataStripe() const { return h(70); }
  void setSD_DataStripe(unsigned short v) { setH(70, v); }
  unsigned char getSD_PhysDriveIndex() const { return b(72); }
  void setSD_PhysDriveIndex(unsigned char v) { setB(72, v); }
  unsigned char getSD_CheckpointActivity() const { return b(73); }
  void setSD_CheckpointActivity(unsigned char v) { setB(73, v); }
  unsigned char getSD_SpareCnt() const { return b(74); }
  void setSD_SpareCnt(unsigned char v) { setB(74, v); }
  unsigned char getSD_IVRPriority() const { return b(75); }
  void setSD_IVRPriority(unsigned char v) { setB(75, v); }
  unsigned long getSD_RCTBL_LBA() const { return w(76); }
  void setSD_RCTBL_LBA(unsigned long v) { setW(76, v); }
  unsigned long getSD_SpareDriveMagic() const { return w(80); }
  void setSD_SpareDriveMagic(unsigned long v) { setW(80, v); }
  unsigned short getLR_RedundancyStripe() const { return h(84); }
  void setLR_RedundancyStripe(unsigned short v) { setH(84, v); }
  unsigned short getLR_RedundancyType() const { return h(86); }
  void setLR_RedundancyType(unsigned short v) { setH(86, v); }
  unsigned char getLR_RedundancyState() const { return b(88); }
  void setLR_RedundancyState(unsigned char v) { setB(88, v); }
  unsigned char getLR_RedundancySubstate() const { return b(89); }
  void setLR_RedundancySubstate(unsigned char v) { setB(89, v); }
  unsigned char getLR_Dirty() const { return b(90); }
  void setLR_Dirty(unsigned char v) { setB(90, v); }

 private:
  // Header fields lie in the first 92 bytes; a record smaller than that
  // (never made by the adapters) reads zeros and ignores writes there.
  bool has(int off, int n) const { return off + n <= size; }
  // A field must lie wholly inside the record to be read. With a size of 64, h(62) is decoded
  // because 62 + 2 = 64, while w(62) would need byte 65 and gives 0.
  unsigned char b(int off) const { return has(off, 1) ? md[off] : 0; }
  unsigned short h(int off) const { return has(off, 2) ? tevo::le16(md + off) : 0; }
  unsigned long w(int off) const { return has(off, 4) ? tevo::le32(md + off) : 0; }
  void setB(int off, unsigned char v) {
    if (has(off, 1)) md[off] = v;
  }
  void setH(int off, unsigned short v) {
    if (has(off, 2)) tevo::put16(md + off, v);
  }
  // The cut to 32 bits happens here for all word setters of the header, so a larger value loses
  // its upper half without notice.
  void setW(int off, unsigned long v) {
    if (has(off, 4)) tevo::put32(md + off, uint32_t(v));
  }

  unsigned char* md;
  // Indexed by slot and null until a view is made. A view points into this record's bytes, so
  // these pointers must not be carried over to a copy of the record.
  WkrStoredMember* views[tevo::kMetaViewSlots] = {};
  unsigned char capacity;
  int size;
};

// Reads a record of one fixed size, either from the array or from a single drive. The private
// read() takes the opcode and the trace texts as parameters, so one request path can serve both.
class WkrReadMetaData : public LinuxOmbrelCommand {
 public:
  WkrReadMetaData(int adapterId, const _LDTree& path, int size);
  ~WkrReadMetaData() override;
  // The record's size must equal the command's; a failed read leaves it as it was.
  Ret readFromArray(WkrMetaData& md);
  Ret readFromDevice(WkrMetaData& md);

 private:
  Ret read(WkrMetaData& md, uint8_t opcode, const char* resultFormat, const char* replyHeading);
  // Set once at construction, so a record of another size needs another command object.
  int recordSize;
};

// Writes the record to the one drive its path names; updating the copies on several members takes
// one command for each of them.
class WkrWriteMetaData : public LinuxOmbrelCommand {
 public:
  WkrWriteMetaData(int adapterId, const _LDTree& path, int size);
  ~WkrWriteMetaData() override;
  Ret writeToDevice(WkrMetaData& md);
  // Static, so that the data length can be worked out from the record size before the base class
  // is constructed.
  static int dataLengthFor(int size);

 private:
  int recordSize;
};
