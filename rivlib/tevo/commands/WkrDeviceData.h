// Requests that read from, write to, or ask about one device behind a TEVO
// controller: INQUIRY and vital product data, readiness, one-block reads
// and writes, disk information and true ids.
#pragma once

#include <string>
#include <vector>

#include "commands/LinuxCommand.h"

struct StringUtils {
  // Copies at most n bytes, control and high bytes as '?', ending at a zero
  // byte; trailing blanks and controls become zeros.
  static void safeASCIICopy(void* dst, const void* src, int n);
  // In place; bytes 0x01-0x20 and 0x80-0xFF count as blanks, 0x7F does not.
  static void trim(char* text);
  static void trim_left(char* text);
  static void trim_right(char* text);
};

// Standard INQUIRY, sent by the constructor.
class WkrInquiry : public LinuxOmbrelCommand {
 public:
  WkrInquiry(int adapterId, const _LDTree& path, int length, int lun);
  ~WkrInquiry() override;
  int getANSIVersion() const;
  const unsigned char* getVendorId() const { return reply + 8; }
  const unsigned char* getProductId() const { return reply + 16; }
  const unsigned char* getFirmware() const { return reply + 32; }
  const unsigned char* getSerialNumber() const { return reply + 36; }
  const unsigned char* getFruFieldLength() const { return reply + 112; }
  const unsigned char* getFruPartNumber() const { return reply + 114; }
  // A byte of the inquiry data read; 0 beyond it or when the inquiry failed.
  unsigned char getDataByte(int i) const { return reply && i >= 0 && i < allocationLength ? reply[i] : 0; }

 private:
  void getPage();
  int allocationLength;
  int lun;
  unsigned char* reply = nullptr;
};

class WkrInquiryVPD : public LinuxOmbrelCommand {
 public:
  static constexpr int kAreaSize = 2048;
  WkrInquiryVPD(int adapterId, const _LDTree& path, int lun);
  ~WkrInquiryVPD() override;
  // Asks at most the data area's size whatever length is given.
  Ret getPage(unsigned char page, unsigned short length);
  bool supportsPage(unsigned char code) const;
  std::string getUnitSerialNumber();
  const unsigned char* getDeviceIdentificationPage();
  bool getSASAddress(unsigned long& low, unsigned long& high);
  const std::vector<unsigned char>& supportedPages() const { return pages; }

 private:
  void init();
  int lun;
  std::vector<unsigned char> pages;
  int lastLength = 0;
};

class WkrTestUnitReady : public LinuxOmbrelCommand {
 public:
  WkrTestUnitReady(int adapterId, const _LDTree& path);
  ~WkrTestUnitReady() override;
  bool isUnitReady() const { return valid ? ready : false; }
  Ret getPage();

 private:
  bool ready = true, valid = true;
};

class WkrReadDevice : public LinuxOmbrelCommand {
 public:
  WkrReadDevice(int adapterId, const _LDTree& path, unsigned long blockAddress);
  ~WkrReadDevice() override;

 private:
  unsigned long blockAddress;
};

class WkrWriteDevice : public LinuxOmbrelCommand {
 public:
  WkrWriteDevice(int adapterId, const _LDTree& path);
  ~WkrWriteDevice() override;
  void setPage(const unsigned char* block, unsigned long address);
};

struct WkrDiskInfo {
  unsigned char bytes[32];
};

class WkrGetDiskInfo : public LinuxOmbrelCommand {
 public:
  WkrGetDiskInfo(int adapterId, const _LDTree& path);
  ~WkrGetDiskInfo() override;
  WkrDiskInfo getDiskInfo() const { return info; }

 private:
  WkrDiskInfo info{};
};

class WkrGetTrueID : public LinuxOmbrelCommand {
 public:
  WkrGetTrueID(int adapterId, const _LDTree& path, const _LDTree& secondPath);
  ~WkrGetTrueID() override;
  Ret send();
  unsigned char getTrueID() { return getOmbrelData()[52]; }

 private:
  _LDTree secondPath;
};
