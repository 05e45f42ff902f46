// Enclosure processors behind a TEVO controller managed through SAF-TE, and
// the manager that lights their slots, identifies drives and notices slot
// changes.
#pragma once

#include <map>
#include <string>

#include "Enclosure.h"
#include "commands/TevoBlock.h"

class TevoAdapter;
class TevoHardDrive;

class TevoEnclosure : public Enclosure {
 public:
  TevoEnclosure(TevoAdapter* adapter, Channel* channel, int deviceID, const char* vendor, const char* model,
                const char* serial, const char* firmware, EnumPhysicalDeviceState state, const char* fru, _LDTree path);
  TevoEnclosure(const TevoEnclosure&) = delete;
  TevoEnclosure& operator=(const TevoEnclosure&) = delete;
  ~TevoEnclosure() override;
  static TevoEnclosure* build(TevoAdapter* adapter, Channel* channel, int target, int lun, _LDTree path);
  bool isInstanceOf(const char* name) const override;
  const char* typeName() const override { return "TevoEnclosure"; }
  _LDTree getPath() const { return path; }
  // Vendor, model and firmware level as one text (at most 27 characters).
  std::string identity() const;

 private:
  _LDTree path{};
};

class TevoSafteManager {
 public:
  static std::string getKey(TevoHardDrive* drive);
  static std::string getKey(TevoEnclosure* enclosure);
  static bool okToSetSafteLights(TevoHardDrive* drive);
  static Ret identify(TevoHardDrive* drive, bool on);
  static Ret updateSafteLights(TevoAdapter* adapter, TevoHardDrive* drive);
  static Ret clearSafteLights(TevoAdapter* adapter, TevoHardDrive* drive);
  static bool detectSlotEvents(TevoAdapter* adapter);

  // Process-wide; the library's locks serialise every use.
  static std::map<std::string, unsigned long> identifyTimers;
  static std::map<std::string, unsigned long> slotHash;

 private:
  static Ret writeLights(TevoAdapter* adapter, TevoHardDrive* drive, bool clear);
};
