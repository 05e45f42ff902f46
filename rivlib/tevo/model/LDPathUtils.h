// Helpers on the firmware device path, and the configuration object under
// which every TEVO adapter keeps its logical drives.
#pragma once

#include "ObjectTree.h"
#include "commands/TevoBlock.h"

class HardDrive;

struct LDPathUtils {
  // a's bytes followed by b's; a sum beyond 48 bytes keeps a unchanged (the
  // caller checks fits() first).
  static _LDTree concat(const _LDTree& a, const _LDTree& b);
  static bool fits(const _LDTree& a, const _LDTree& b) { return int(a.count) + int(b.count) <= 48; }
  static void printPath(const _LDTree& t);
  static char* sPrintPath(const _LDTree& t, char* text, int size);
  static bool equals(const _LDTree& a, const _LDTree& b);
};

class Config : public RaidObject {
 public:
  Config() = default;
  explicit Config(int id);
  Config(const Config& other) : RaidObject(other), configID(other.configID) {}
  Config& operator=(const Config& other) {
    configID = other.configID;
    return *this;
  }
  ~Config() override;
  bool operator==(const Config& other) const { return configID == other.configID; }
  using RaidObject::operator==;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "Config"; }
  const char* serializedName() const override { return "Config"; }
  virtual Ret restoreConfig(HardDrive&) { return Ret(-1); }
  virtual Ret resetConfig() { return Ret(-1); }
  virtual Ret setConfigId(int) { return Ret(-1); }
  int getConfigID() const { return configID; }

 protected:
  int32_t configID = 0;
};

class TevoConfig : public Config {
 public:
  TevoConfig() = default;
  explicit TevoConfig(int id);
  ~TevoConfig() override;
  bool isInstanceOf(const char* name) const override;
  const char* typeName() const override { return "TevoConfig"; }
  // Frees the logical drives that our own requests deleted; their members
  // become free disks.
  void dropDeletedLogicalDrives();
};
