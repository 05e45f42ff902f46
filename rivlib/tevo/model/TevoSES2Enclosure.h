// SES-2 enclosures behind a TEVO controller (their pages read at scan time,
// identification, the audible alarm and the enclosure firmware download
// pages), and the manager that identifies a drive's slot in them.
#pragma once

#include <map>
#include <string>

#include "Ses2Device.h"
#include "commands/TevoBlock.h"

class TevoAdapter;
class TevoHardDrive;
class TevoSESEnclosureDevice;

class TevoSES2EnclosureDevice : public SES2EnclosureDevice {
 public:
  // The data a download microcode control page carries at most: the page
  // must fit the 2048-byte request.
  static constexpr uint32_t kMaxDownloadPiece = 2024;

  TevoSES2EnclosureDevice();
  TevoSES2EnclosureDevice(const TevoSES2EnclosureDevice& other);
  TevoSES2EnclosureDevice(Adapter* adapter, Channel* channel, int deviceID, const char* vendor, const char* model,
                          const char* serialNumber, const char* firmwareLevel, EnumPhysicalDeviceState state,
                          const char* fruNumber, _LDTree path);
  TevoSES2EnclosureDevice& operator=(const TevoSES2EnclosureDevice&) = delete;
  ~TevoSES2EnclosureDevice() override;
  static TevoSES2EnclosureDevice* build(TevoAdapter* adapter, Channel* channel, int deviceID, int lun, _LDTree path);

  bool isInstanceOf(const char* name) const override;
  const char* typeName() const override { return "TevoSES2EnclosureDevice"; }
  Ret identifyDevice(bool on) override;
  Ret setAlarmState(EnumAlarmState state) override;
  Ret sendDownloadMicrocodeControlPage(unsigned char subenclosure, unsigned char mode, unsigned char bufferID,
                                       unsigned long offset, unsigned long imageLength, Buffer& data) override;
  Ret getDownloadMicrocodeStatusPage(Buffer& page) override;
  _LDTree getPath() const { return path; }

 private:
  _LDTree path{};
};

class TevoSES2Manager {
 public:
  static std::string getKey(TevoHardDrive* drive);
  static std::string getKey(TevoSESEnclosureDevice* enclosure);
  static bool okToSetSafteLights(TevoHardDrive* drive);
  static Ret identify(TevoHardDrive* drive, bool on);
  static Ret identify(TevoSES2EnclosureDevice* enclosure, bool on);
  static Ret setAlarmState(TevoSES2EnclosureDevice* enclosure, EnumAlarmState state);
  static Ret updateSafteLights(TevoAdapter* adapter, TevoHardDrive* drive);
  static bool detectSlotEvents(TevoAdapter* adapter);

  // Process-wide; the library's locks serialise every use.
  static std::map<std::string, unsigned long> identifyTimers;
  static std::map<std::string, unsigned long> slotHash;
};
