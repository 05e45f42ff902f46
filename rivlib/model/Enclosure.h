// Enclosures managed through SAF-TE: the device and its configuration and
// status records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Devices.h"

// The 64-byte SAF-TE configuration buffer.
struct SAFTE_CONFIG {
  // SafteConfig takes its values from bytes 0 to 6 and byte 63; the bytes between are not read by
  // it.
  uint8_t bytes[64];
};

// Describes what the enclosure contains. Its counts also act as the layout key for the status
// buffer, so changing one through a setter moves the offsets of the next
// SafteStatus::initFieldsFromData call.
class SafteConfig : public RaidObject {
 public:
  SafteConfig();
  SafteConfig(const SafteConfig& other);
  // Declaring an operator== here hides the base overloads, which is why the using declaration
  // follows. Being final, it fixes address matching for derived classes too.
  bool operator==(const Addr& a) const final { return RaidObject::operator==(a); }
  using RaidObject::operator==;
  ~SafteConfig() override;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "SafteConfig"; }
  const char* serializedName() const override { return "SafteConfig"; }

  // Overwrites the counts, the presence values, the Celsius flag and the vendor value; the
  // reserved area is filled only through setReserved.
  void initFieldsFromData(const SAFTE_CONFIG* data);
  // Length of the status buffer these counts describe.
  unsigned short getStatusLength() const;

  unsigned short getFanCount() const { return fanCount; }
  unsigned short getPowerSupplyCount() const { return powerSupplyCount; }
  unsigned short getDeviceSlotCount() const { return deviceSlotCount; }
  unsigned short getDoorLockPresent() const { return doorLockPresent; }
  unsigned short getTempSensorCount() const { return tempSensorCount; }
  unsigned short getAudibleAlarmPresent() const { return audibleAlarmPresent; }
  unsigned short getVendorUniqueBytes() const { return vendorUniqueBytes; }
  bool isCelsius() const { return celsius; }
  // Points into this object, so it is valid only while the object lives. A full 56 nonzero bytes
  // leave no terminating zero, so readers must bound the length themselves.
  const unsigned char* getReserved() const { return reserved; }
  void setFanCount(unsigned short v) { fanCount = v; }
  void setPowerSupplyCount(unsigned short v) { powerSupplyCount = v; }
  void setDeviceSlotCount(unsigned short v) { deviceSlotCount = v; }
  void setDoorLockPresent(unsigned short v) { doorLockPresent = v; }
  void setTempSensorCount(unsigned short v) { tempSensorCount = v; }
  void setAudibleAlarmPresent(unsigned short v) { audibleAlarmPresent = v; }
  void setVendorUniqueBytes(unsigned short v) { vendorUniqueBytes = v; }
  void setCelsius(bool v) { celsius = v; }
  // Copies up to the first zero byte, at most the area's 56 bytes.
  void setReserved(const unsigned char* bytes);

 private:
  // Values read from a buffer lie between 0 and 255, as each comes from one byte; the setters
  // accept the full 16-bit range.
  uint16_t fanCount = 0;
  uint16_t powerSupplyCount = 0;
  uint16_t deviceSlotCount = 0;
  uint16_t doorLockPresent = 0;
  uint16_t tempSensorCount = 0;
  uint16_t audibleAlarmPresent = 0;
  unsigned char reserved[56] = {};
  uint16_t vendorUniqueBytes = 0;
  bool celsius = false;
};

// One reading of the enclosure's state. The arrays have fixed sizes and the counts say how many
// entries the configuration declared, which can be more than the arrays hold; code that loops over
// them must bound by both.
class SafteStatus : public RaidObject {
 public:
  SafteStatus();
  SafteStatus(const SafteStatus& other);
  bool operator==(const Addr& a) const final { return RaidObject::operator==(a); }
  using RaidObject::operator==;
  ~SafteStatus() override;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "SafteStatus"; }
  const char* serializedName() const override { return "SafteStatus"; }

  void clearFields();
  // Reads the status buffer the configuration describes; nothing beyond
  // `length` bytes is read, and what is not there stays cleared.
  void initFieldsFromData(const SafteConfig* config, const char* data, size_t length);
  // Gives 0x7FFFFFFF when no slot holds the id.
  int getSlotNumberFromDeviceID(int id) const;
  // Slots 0 to 63 are accepted, others give 0x7FFFFFFF. A slot that was not read gives 255.
  int getDeviceIDFromSlotNumber(int slot) const;

  uint8_t fanStatus[32];
  uint8_t powerSupplyStatus[32];
  // Indexed by slot number, with the device id as the value; 0xFF is the cleared state.
  uint8_t slotDeviceID[64];
  uint8_t doorLock;
  uint8_t speaker;
  uint8_t temperature[32];
  uint8_t tempFlags1;
  uint8_t tempFlags2;
  // All four counts are -1 until a configuration is applied, which sets zero apart from "not
  // known".
  int32_t fanCount;
  int32_t powerSupplyCount;
  int32_t slotCount;
  int32_t tempSensorCount;
};

// A physical device that may carry SAF-TE records. The records and the flag are protected, so a
// derived class can fill them; on a plain enclosure they stay null and false.
class Enclosure : public PhysicalDevice {
 public:
  Enclosure();
  Enclosure(Adapter* adapter, Channel* channel, int deviceID, const char* vendor, const char* model,
            const char* serialNumber, const char* firmwareLevel, EnumPhysicalDeviceState state, const char* fruNumber);
  Enclosure(const Enclosure& other);
  // Assignment is barred because the object owns two raw pointers: a memberwise copy would leave
  // two enclosures deleting the same records.
  Enclosure& operator=(const Enclosure&) = delete;
  ~Enclosure() override;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "Enclosure"; }
  const char* serializedName() const override { return "Enclosure"; }

  bool isSafteDataValid() const { return safteDataValid; }
  // Handed out without checking safteDataValid, and possibly null. The enclosure keeps ownership,
  // so callers must not delete it.
  SafteConfig* getSafteConfig() const { return safteConfig; }
  SafteStatus* getSafteStatus() const { return safteStatus; }
  unsigned short getFanCount() const;
  unsigned short getPowerSupplyCount() const;
  unsigned char getFanStatus(unsigned short i) const;
  unsigned char getPowerSupplyStatus(unsigned short i) const;
  bool isTempOutOfRange() const;
  int getSlotNumberFromDeviceID(int id) const;

 protected:
  // Gates the query methods together with the null checks: a record that is present but not marked
  // valid is ignored by them.
  bool safteDataValid = false;
  // Must come from new, since the destructor deletes it; the same holds for safteStatus.
  SafteConfig* safteConfig = nullptr;
  SafteStatus* safteStatus = nullptr;
};
