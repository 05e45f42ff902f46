// CSMI requests on the controller node: the standard phy information and
// controller configuration, and the vendor configuration and non-volatile
// segment requests. The buffer starts with the 20-byte CSMI ioctl header.
#pragma once

#include <memory>
#include <string>

#include "Channel.h"
#include "commands/LinuxCommand.h"

namespace tevo {
constexpr uint32_t kCsmiGetPhyInfo = 0xCC770014;
constexpr uint32_t kCsmiGetCntlrConfig = 0xCC770002;
constexpr uint32_t kCsmiVendorConfig = 0xCC778001;
constexpr uint32_t kCsmiWriteNV = 0xCC778003;
constexpr uint32_t kCsmiReadNV = 0xCC778004;
constexpr size_t kCsmiHeaderSize = 20;
constexpr size_t kCsmiPhyEntries = 32;  // entries the phy information buffer holds
// The 24 bytes before the table plus 32 entries of 64 bytes: 24 + 2048 = 2072, with nothing to
// spare.
constexpr size_t kCsmiPhyInfoSize = 2072;
// getPhy relies on this: its last entry runs from 2008 to the buffer's end. Raising the entry
// count alone no longer compiles.
static_assert(24 + 64 * kCsmiPhyEntries + 0 <= kCsmiPhyInfoSize, "phy entries fit the buffer");
}  // namespace tevo

// Base of the CSMI requests. A derived class calls setupBuffer, writes its fields behind the
// header and then calls sendNamed, and the reply replaces the request in the same buffer.
class LinuxCSMICommand : public LinuxCommand {
 public:
  LinuxCSMICommand(int adapterId, uint32_t controlCode, int bufferLength);
  ~LinuxCSMICommand() override;
  Ret sendCommand() override;
  virtual bool isCommandOK() const { return result.getReturn() == 0; }
  virtual int getInputLength() const { return inputLength; }
  virtual int getOutputLength() const { return outputLength; }
  // Wipes any earlier reply, so read what is needed from it first.
  void setupBuffer();

 protected:
  void setCSMIReplyCodes();
  // The header's time-out field, in seconds.
  int64_t requestTimeMs() const override {
    // Taken from the buffer at the time of sending, so the header must be set up by then. A value
    // of 0 means no limit (-1). The widening before the multiplication keeps large values from
    // overflowing 32 bits.
    const uint32_t seconds = tevo::le32(buffer + 12);
    return seconds ? int64_t(seconds) * 1000 : -1;
  }
  Ret sendNamed(const char* name, int dumpBytes);
  int inputLength;
  int outputLength;
};

class CSMIGetPhyInfo : public LinuxCSMICommand {
 public:
  explicit CSMIGetPhyInfo(int adapterId);
  ~CSMIGetPhyInfo() override;
  // Points into memory the command owns, so it is valid only while the command lives.
  unsigned char* getBuffer() { return buffer; }
  // The count as the reply gives it, up to 255. It can be above the 32 entries held, so getPhy may
  // return null for an index below it.
  int getPhyCount() const { return buffer[20]; }
  // Null unless i is below the phy count and inside the 32 entries the buffer holds.
  std::unique_ptr<SASPhy> getPhy(uint8_t i) const;
};

// The constructor sends the request, and the getters decode 16-bit little-endian fields from the
// reply. The last one ends at offset 169, inside the 200 bytes.
class CSMISASCntlrConfig : public LinuxCSMICommand {
 public:
  explicit CSMISASCntlrConfig(int adapterId);
  ~CSMISASCntlrConfig() override;
  unsigned char* getBuffer() { return buffer; }
  int getDriverMajorRevision() const { return tevo::le16(buffer + 154); }
  int getDriverMinorRevision() const { return tevo::le16(buffer + 156); }
  int getDriverBuildVersion() const { return tevo::le16(buffer + 158); }
  int getChimVersion() const { return tevo::le16(buffer + 160); }
  int getBIOSMajorVersion() const { return tevo::le16(buffer + 162); }
  int getBIOSMinorVersion() const { return tevo::le16(buffer + 164); }
  int getBIOSBuildRevision() const { return tevo::le16(buffer + 166); }
  int getBIOSReleaseRevision() const { return tevo::le16(buffer + 168); }
};

class CSMIGetZdrxControllerConfig : public LinuxCSMICommand {
 public:
  explicit CSMIGetZdrxControllerConfig(int adapterId);
  ~CSMIGetZdrxControllerConfig() override;
  unsigned char* getBuffer() { return buffer; }
};

// Can be sent repeatedly. Behind the header come the status at 20, segment at 24, offset at 28,
// length at 32, bytes read at 36 and the data at 40.
class CSMIReadNVSegment : public LinuxCSMICommand {
 public:
  CSMIReadNVSegment(int adapterId, uint32_t capacity);
  ~CSMIReadNVSegment() override;
  Ret send(uint32_t segment, uint32_t offset, uint32_t length);
  uint32_t getStatus() const { return tevo::le32(buffer + 20); }
  uint32_t getBytesRead() const { return tevo::le32(buffer + 36); }
  // The next send clears this area, so copy the data out before asking again.
  unsigned char* getData() { return buffer + 40; }
  // Needs both a successful ioctl and a zero status in the reply: a result of 0 with status 3 is a
  // failure.
  bool isCommandOK() const override { return result.getReturn() == 0 && getStatus() == 0; }

 private:
  // Largest data length send accepts, in bytes, without the header and fields.
  uint32_t capacity;
};

// Laid out like the read request but without a bytes-read field, so the data starts at 36 instead
// of 40.
class CSMIWriteNVSegment : public LinuxCSMICommand {
 public:
  CSMIWriteNVSegment(int adapterId, uint32_t capacity);
  ~CSMIWriteNVSegment() override;
  Ret send(uint32_t segment, uint32_t offset, uint32_t length, const unsigned char* data);
  uint32_t getStatus() const { return tevo::le32(buffer + 20); }
  bool isCommandOK() const override { return result.getReturn() == 0 && getStatus() == 0; }

 private:
  uint32_t capacity;
};
