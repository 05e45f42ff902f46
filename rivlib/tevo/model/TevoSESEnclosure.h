// SES enclosures behind a TEVO controller, and the manager that lights
// their slots by drive state, identifies drives and notices slot changes.
#pragma once

#include <map>
#include <string>

#include "commands/TevoBlock.h"
#include "model/SESEnclosureDevice.h"

class TevoAdapter;
class TevoHardDrive;
class WkrDeviceDef;

class TevoSESEnclosureDevice : public SESEnclosureDevice {
 public:
  TevoSESEnclosureDevice();
  TevoSESEnclosureDevice(const TevoSESEnclosureDevice& other);
  TevoSESEnclosureDevice(Adapter* adapter, Channel* channel, int deviceID, const char* vendor, const char* model,
                         const char* serialNumber, const char* firmwareLevel, EnumPhysicalDeviceState state,
                         const char* fruNumber, _LDTree path);
  TevoSESEnclosureDevice& operator=(const TevoSESEnclosureDevice&) = delete;
  ~TevoSESEnclosureDevice() override;
  // Null when the inquiry fails or the device offers no enclosure services.
  static TevoSESEnclosureDevice* build(WkrDeviceDef* definition, TevoAdapter* adapter, Channel* channel, _LDTree path);
  bool isInstanceOf(const char* name) const override;
  const char* typeName() const override { return "TevoSESEnclosureDevice"; }
  _LDTree getPath() const { return path; }

 private:
  _LDTree path{};
};

class TevoSESManager {
 public:
  static std::string getKey(TevoHardDrive* drive);
  static std::string getKey(TevoSESEnclosureDevice* enclosure);
  static bool okToSetSafteLights(TevoHardDrive* drive);
  static Ret identify(TevoHardDrive* drive, bool on);
  static Ret updateSafteLights(TevoAdapter* adapter, TevoHardDrive* drive);
  static bool detectSlotEvents(TevoAdapter* adapter);

  // Process-wide; the library's locks serialise every use.
  static std::map<std::string, unsigned long> identifyTimers;
  static std::map<std::string, unsigned long> slotHash;
};

namespace tevoses {
// The slot key of a device path on an adapter ("Adapter<id>," and the path in hex).
std::string slotKey(Adapter* adapter, const _LDTree& path);
// Seconds on the seam's clock.
unsigned long nowSeconds();
// Slot hash of the device elements' status codes.
uint32_t deviceHash(const SESEnclosureDevice* enclosure);
// Whether the drive's lights may follow its state again: an identify keeps
// them for 900 seconds; one older than that is dropped and `off` ends it.
bool lightsFree(std::map<std::string, unsigned long>& timers, const std::string& key, void (*off)(TevoHardDrive*),
                TevoHardDrive* drive);
// An identify switched on starts the drive's timer; switched off, drops it.
void noteIdentify(std::map<std::string, unsigned long>& timers, const std::string& key, bool on);
// Keeps the enclosure's slot hash under its key; true when it differs from
// the one kept before.
bool slotsChanged(std::map<std::string, unsigned long>& hashes, const std::string& key, unsigned long hash);
}  // namespace tevoses
