// The values every layer of the storage library passes around: the address of
// an object of the tree (Addr), ordered address lists, the result record of
// every operation (Ret) and an owned byte block (Buffer).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// 0x7FFFFFFF marks a numeric field or an address id as not set.
constexpr uint32_t RIV_NOT_SET = 0x7FFFFFFF;

// The plain five-id address record of the plug-in front (no chunk id).
struct address {
  uint32_t adapterID;
  uint32_t arrayID;
  uint32_t logicalDriveID;
  uint32_t channelID;
  uint32_t deviceID;
};

// Names one object of the storage tree by a set of ids, with the unused ones left at RIV_NOT_SET.
// Setters and public fields accept any combination, so an address can pass through invalid shapes
// while it is being built; getType() judges the state at the moment of the call.
class Addr {
 public:
  Addr();
  Addr(const Addr& other) = default;
  // Explicit, so a bare number is not silently taken for a controller address.
  explicit Addr(uint32_t adapterID);
  Addr(uint32_t adapterID, uint32_t arrayID, uint32_t logicalDriveID, uint32_t channelID, uint32_t deviceID);
  // Deliberately usable as an implicit conversion: an address record can be passed wherever a
  // const Addr reference is expected.
  Addr(const address& plain);
  Addr& operator=(const Addr& other) = default;

  bool operator==(const Addr& other) const;
  bool operator!=(const Addr& other) const { return !(*this == other); }

  uint32_t getAdapterID() const { return adapterID; }
  uint32_t getArrayID() const { return arrayID; }
  uint32_t getLogicalDriveID() const { return logicalDriveID; }
  uint32_t getChannelID() const { return channelID; }
  uint32_t getDeviceID() const { return deviceID; }
  uint32_t getChunkID() const { return chunkID; }
  void setAdapterID(uint32_t id) { adapterID = id; }
  void setArrayID(uint32_t id) { arrayID = id; }
  void setLogicalDriveID(uint32_t id) { logicalDriveID = id; }
  void setChannelID(uint32_t id) { channelID = id; }
  void setDeviceID(uint32_t id) { deviceID = id; }
  void setChunkID(uint32_t id) { chunkID = id; }

  void clear();
  const char* typeName() const { return "Addr"; }
  const char* serializedName() const { return "Addr"; }
  // 0 controller, 1 array, 2 logical drive, 3 device, 4 channel, 5 chunk, 6 invalid.
  int getType() const;
  // Checks only that the combination of ids makes sense. Whether such an object exists is found
  // out by looking it up in the tree.
  bool isValid() const { return getType() != 6; }
  void debug(FILE* out) const;

  uint32_t adapterID;
  uint32_t arrayID;
  uint32_t logicalDriveID;
  uint32_t channelID;
  uint32_t deviceID;
  // No constructor takes a chunk id; set it through setChunkID() or this field. It does take part
  // in comparison, so two addresses that differ only here are unequal.
  uint32_t chunkID;
};

// Keeps addresses in the order they were added, duplicates included. Equality is therefore
// order-sensitive: A, B does not equal B, A.
class AddrCollection {
 public:
  AddrCollection() = default;
  AddrCollection(const AddrCollection&) = default;
  AddrCollection& operator=(const AddrCollection&) = default;
  ~AddrCollection() = default;

  void addAddr(const Addr& addr) { addrs.push_back(addr); }
  unsigned long getAddrCount() const { return addrs.size(); }
  // The index is not range-checked and must be below getAddrCount(). The result is a copy, so
  // changing it leaves the list as it was.
  Addr getAddr(unsigned long index) const { return addrs[index]; }
  bool operator==(const AddrCollection& other) const { return addrs == other.addrs; }
  bool operator!=(const AddrCollection& other) const { return !(*this == other); }

 private:
  std::vector<Addr> addrs;
};

// Carries the overall code of an operation together with the lower-level details behind it, such
// as SCSI status and sense data. Details that nobody reported stay 0, so 0 there can mean either a
// reported zero or nothing reported.
class Ret {
 public:
  Ret() { clear(); }
  // Not explicit, so a plain int code converts to a Ret whose detail fields are all 0.
  Ret(int code) {
    clear();
    returnCode = code;
  }
  void clear();

  int32_t getReturn() const { return returnCode; }
  int32_t getAPIReturn() const { return APIReturn; }
  int32_t getIOCTLReturn() const { return IOCTLReturn; }
  int32_t getRetryNumber() const { return retryNumber; }
  uint32_t getUnsignedReturn() const { return unsignedReturn; }
  int32_t getSignedReturn() const { return signedReturn; }
  uint32_t getIOCStatus() const { return IOCStatus; }
  uint32_t getIOCLogInfo() const { return IOCLogInfo; }
  uint32_t getSCSIState() const { return SCSIState; }
  uint32_t getSCSIStatus() const { return SCSIStatus; }
  uint32_t getSenseDataError() const { return senseDataError; }
  uint32_t getSenseKey() const { return senseKey; }
  uint32_t getSenseCode() const { return senseCode; }
  uint32_t getSenseCodeQualifier() const { return senseCodeQualifier; }

  void setReturn(const int32_t& v) { returnCode = v; }
  void setAPIReturn(const int32_t& v) { APIReturn = v; }
  void setIOCTLReturn(const int32_t& v) { IOCTLReturn = v; }
  void setRetryNumber(const int32_t& v) { retryNumber = v; }
  void setUnsignedReturn(const uint32_t& v) { unsignedReturn = v; }
  void setSignedReturn(const int32_t& v) { signedReturn = v; }
  void setIOCStatus(const uint32_t& v) { IOCStatus = v; }
  void setIOCLogInfo(const uint32_t& v) { IOCLogInfo = v; }
  void setSCSIState(const uint32_t& v) { SCSIState = v; }
  void setSCSIStatus(const uint32_t& v) { SCSIStatus = v; }
  void setSenseDataError(const uint32_t& v) { senseDataError = v; }
  void setSenseKey(const uint32_t& v) { senseKey = v; }
  void setSenseCode(const uint32_t& v) { senseCode = v; }
  void setSenseCodeQualifier(const uint32_t& v) { senseCodeQualifier = v; }

  bool operator==(const Ret& o) const;
  bool operator!=(const Ret& o) const { return !(*this == o); }
  void debug(FILE* out) const;

  int32_t returnCode;
  int32_t APIReturn;
  int32_t IOCTLReturn;
  int32_t retryNumber;
  // General-purpose result slot; testAllSpares(), for one, hands its count back here.
  uint32_t unsignedReturn;
  int32_t signedReturn;
  uint32_t IOCStatus;
  uint32_t IOCLogInfo;
  uint32_t SCSIState;
  uint32_t SCSIStatus;
  uint32_t senseDataError;
  uint32_t senseKey;
  uint32_t senseCode;
  uint32_t senseCodeQualifier;
};

// Sole owner of a heap block: copies are deep, and the destructor frees the block. ptr and size
// must change together, which is up to the caller when the public fields are written directly.
class Buffer {
 public:
  Buffer() : ptr(nullptr), size(0) {}
  explicit Buffer(uint32_t size);
  Buffer(uint32_t size, const void* bytes);
  Buffer(const Buffer& other);
  ~Buffer();
  Buffer& operator=(const Buffer& other);

  bool operator==(const Buffer& other) const;
  bool operator!=(const Buffer& other) const { return !(*this == other); }

  // Reading past the end gives 0 instead of failing, so compare pos with getSize() where a real
  // zero byte must be told apart.
  uint8_t getByte(uint32_t pos) const { return pos < size ? ptr[pos] : 0; }
  static bool isValidBuffer(uint32_t, const void*) { return true; }
  uint8_t* Alloc(uint32_t size, bool preserve);
  void Clear();
  void Print(FILE* out) const;

  uint32_t getSize() const { return size; }
  uint32_t Size() const { return size; }
  // The buffer keeps ownership of the returned pointer. Alloc(), or an assignment from a buffer of
  // another size, frees the block and leaves earlier pointers dangling.
  uint8_t* getAddr() const { return ptr; }
  uint8_t* Ptr() const { return ptr; }
  const uint8_t* CPtr() const { return ptr; }

  uint8_t* ptr;
  uint32_t size;
};
