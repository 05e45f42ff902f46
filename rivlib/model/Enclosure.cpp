/*
 * Turns raw SAF-TE buffers into model objects and answers questions about an enclosure's fans,
 * power supplies, slots and temperature. The work runs in two stages: SafteConfig takes the counts
 * from the fixed configuration buffer, then SafteStatus uses those counts to locate its fields in
 * the status buffer, whose layout varies with them. The configuration must therefore be filled
 * before a status is read. Enclosure holds one of each and answers its queries from them while
 * safteDataValid is set; otherwise the queries give fixed fallback values.
 */
#include "Enclosure.h"

#include <cstdio>
#include <cstring>

#include "RivDebug.h"
#include "Writer.h"

namespace {
// A null name matches nothing, so isInstanceOf can be called with null without reaching strcmp.
bool enclosureNameIs(const char* name, const char* own) { return name && std::strcmp(name, own) == 0; }
}  // namespace

SafteConfig::SafteConfig() { rivdebug::constructing("SafteConfig"); }
SafteConfig::SafteConfig(const SafteConfig& o)
    : RaidObject(),
      fanCount(o.fanCount),
      powerSupplyCount(o.powerSupplyCount),
      deviceSlotCount(o.deviceSlotCount),
      doorLockPresent(o.doorLockPresent),
      tempSensorCount(o.tempSensorCount),
      audibleAlarmPresent(o.audibleAlarmPresent),
      vendorUniqueBytes(o.vendorUniqueBytes),
      celsius(o.celsius) {
  rivdebug::constructing("SafteConfig");
}
SafteConfig::~SafteConfig() { rivdebug::destructing("SafteConfig"); }
bool SafteConfig::isInstanceOf(const char* name) const {
  return enclosureNameIs(name, "SafteConfig") || RaidObject::isInstanceOf(name);
}

void SafteConfig::initFieldsFromData(const SAFTE_CONFIG* data) {
  // A null buffer leaves the current values as they are; nothing is reset.
  if (!data) return;
  fanCount = data->bytes[0];
  powerSupplyCount = data->bytes[1];
  deviceSlotCount = data->bytes[2];
  doorLockPresent = data->bytes[3];
  tempSensorCount = data->bytes[4];
  audibleAlarmPresent = data->bytes[5];
  // Only the top bit of byte 6 counts: 0x80 and 0x83 both give true, 0x03 gives false.
  celsius = (data->bytes[6] & 0x80) != 0;
  vendorUniqueBytes = data->bytes[63];
}

unsigned short SafteConfig::getStatusLength() const {
  return static_cast<unsigned short>(fanCount + powerSupplyCount + deviceSlotCount + tempSensorCount + 5);
}

void SafteConfig::setReserved(const unsigned char* bytes) {
  if (!bytes) return;
  size_t n = 0;
  while (n < sizeof reserved && bytes[n] != 0) ++n;
  std::memcpy(reserved, bytes, n);
}

void SafteConfig::writeTo(Writer* w) const {
  w->writeInt("fanCount", fanCount);
  w->writeInt("powerSupplyCount", powerSupplyCount);
  // This key and speakerPresent differ from the field names deviceSlotCount and
  // audibleAlarmPresent; readers of the output depend on the written spelling.
  w->writeInt("slotCount", deviceSlotCount);
  w->writeInt("doorLockPresent", doorLockPresent);
  w->writeInt("tempSensorCount", tempSensorCount);
  w->writeInt("speakerPresent", audibleAlarmPresent);
  w->writeBool("celsius", celsius);
}

SafteStatus::SafteStatus() {
  // The fields have no initializers in the class, so a new status holds indeterminate values until
  // this call.
  clearFields();
  rivdebug::constructing("SafteStatus");
}
SafteStatus::SafteStatus(const SafteStatus& o) : RaidObject() {
  std::memcpy(fanStatus, o.fanStatus, sizeof fanStatus);
  std::memcpy(powerSupplyStatus, o.powerSupplyStatus, sizeof powerSupplyStatus);
  std::memcpy(slotDeviceID, o.slotDeviceID, sizeof slotDeviceID);
  doorLock = o.doorLock;
  speaker = o.speaker;
  std::memcpy(temperature, o.temperature, sizeof temperature);
  tempFlags1 = o.tempFlags1;
  tempFlags2 = o.tempFlags2;
  fanCount = o.fanCount;
  powerSupplyCount = o.powerSupplyCount;
  slotCount = o.slotCount;
  tempSensorCount = o.tempSensorCount;
  rivdebug::constructing("SafteStatus");
}
SafteStatus::~SafteStatus() { rivdebug::destructing("SafteStatus"); }
bool SafteStatus::isInstanceOf(const char* name) const {
  return enclosureNameIs(name, "SafteStatus") || RaidObject::isInstanceOf(name);
}

// Sets the "not read" state: 0x80 for fans, power supplies and the door lock, 0xFF for slots, and
// -1 for the counts. Enclosure's status getters return the same 0x80 when they have no data, so
// both cases look alike to a caller.
void SafteStatus::clearFields() {
  std::memset(fanStatus, 0x80, sizeof fanStatus);
  std::memset(powerSupplyStatus, 0x80, sizeof powerSupplyStatus);
  std::memset(slotDeviceID, 0xFF, sizeof slotDeviceID);
  doorLock = 0x80;
  speaker = 0;
  std::memset(temperature, 0, sizeof temperature);
  tempFlags1 = tempFlags2 = 0;
  fanCount = powerSupplyCount = slotCount = tempSensorCount = -1;
}

void SafteStatus::initFieldsFromData(const SafteConfig* config, const char* data, size_t length) {
  // Clearing first means a short or null buffer leaves cleared values, not those of an earlier
  // read.
  clearFields();
  if (!config) return;
  size_t i = 0;
  // Offsets at or past the length leave the field untouched. The cast keeps bytes above 0x7F in
  // the range 128 to 255 where char is signed.
  auto at = [&](size_t k, uint8_t& field) {
    if (data && k < length) field = static_cast<uint8_t>(data[k]);
  };
  // The offset moves on for each entry the configuration declares, even those that don't fit the
  // array. With 40 fans, entries 32 to 39 are skipped but still consumed, so the power supplies
  // are read from offset 40 as they should be.
  auto run = [&](unsigned count, uint8_t* array, unsigned size) {
    for (unsigned n = 0; n < count; ++n, ++i)
      if (n < size) at(i, array[n]);
  };
  // The order of these reads is the buffer layout. With 2 fans, 1 power supply, 4 slots and 1
  // sensor, fans are at 0-1, the supply at 2, slots at 3-6, door lock at 7, speaker at 8, the
  // temperature at 9 and the flags at 10 and 11.
  run(config->getFanCount(), fanStatus, 32);
  run(config->getPowerSupplyCount(), powerSupplyStatus, 32);
  run(config->getDeviceSlotCount(), slotDeviceID, 64);
  at(i, doorLock);
  at(i + 1, speaker);
  i += 2;
  run(config->getTempSensorCount(), temperature, 32);
  at(i, tempFlags1);
  at(i + 1, tempFlags2);
  // Counts come from the configuration, not from what was read, so they are set even when the
  // buffer was short.
  fanCount = config->getFanCount();
  powerSupplyCount = config->getPowerSupplyCount();
  slotCount = config->getDeviceSlotCount();
  tempSensorCount = config->getTempSensorCount();
}

int SafteStatus::getSlotNumberFromDeviceID(int id) const {
  // The lowest slot wins when an id occurs twice. Cleared slots hold 255, so that id finds the
  // first of them.
  for (int s = 0; s < 64; ++s)
    if (slotDeviceID[s] == id) return s;
  return 0x7FFFFFFF;
}

int SafteStatus::getDeviceIDFromSlotNumber(int s) const { return s >= 0 && s < 64 ? slotDeviceID[s] : 0x7FFFFFFF; }

void SafteStatus::writeTo(Writer* w) const {
  char name[24];
  auto series = [&](const char* format, const uint8_t* values, int count, int size) {
    // A count of -1 means no configuration was applied, and the whole array is written; a count
    // above the array size is cut to it. For 32 entries, -1 and 40 both give 32, while 0 writes
    // none.
    const int n = count <= -1 || count > size ? size : count;
    for (int k = 0; k < n; ++k) {
      std::snprintf(name, sizeof name, format, k);
      w->writeInt(name, values[k]);
    }
  };
  series("fan%d", fanStatus, fanCount, 32);
  series("powerSupply%d", powerSupplyStatus, powerSupplyCount, 32);
  series("slot%d", slotDeviceID, slotCount, 64);
  w->writeInt("doorLock", doorLock);
  w->writeInt("speaker", speaker);
  series("tempSensor%d", temperature, tempSensorCount, 32);
  w->writeInt("tempFlags1", tempFlags1);
  w->writeInt("tempFlags2", tempFlags2);
}

Enclosure::Enclosure()
    : PhysicalDevice(nullptr, nullptr, 0, EnumPhysicalDeviceType(3), nullptr, nullptr, nullptr, nullptr,
                     EnumPhysicalDeviceState(0), nullptr) {}
Enclosure::Enclosure(Adapter* a, Channel* c, int id, const char* v, const char* m, const char* serial,
                     const char* firmware, EnumPhysicalDeviceState s, const char* fru)
    : PhysicalDevice(a, c, id, EnumPhysicalDeviceType(3), v, m, serial, firmware, s, fru) {
  rivdebug::constructing("Enclosure");
}
// The SAF-TE members aren't named here, so they take their class defaults: the copy starts with
// null records and the flag false, and its destructor can't free the source's records.
Enclosure::Enclosure(const Enclosure& o) : PhysicalDevice(o) {}
Enclosure::~Enclosure() {
  rivdebug::destructing("Enclosure");
  // The enclosure owns both records; deleting a null one does nothing.
  delete safteConfig;
  delete safteStatus;
}
bool Enclosure::isInstanceOf(const char* name) const {
  return enclosureNameIs(name, "Enclosure") || PhysicalDevice::isInstanceOf(name);
}
void Enclosure::writeTo(Writer* w) const {
  PhysicalDevice::writeTo(w);
  w->writeBool("safteDataValid", safteDataValid);
}
unsigned short Enclosure::getFanCount() const { return safteDataValid && safteConfig ? safteConfig->getFanCount() : 0; }
unsigned short Enclosure::getPowerSupplyCount() const {
  return safteDataValid && safteConfig ? safteConfig->getPowerSupplyCount() : 0;
}
unsigned char Enclosure::getFanStatus(unsigned short i) const {
  // Index 31 is the last array entry. The configured count isn't checked, so an index past it but
  // within the array gives the stored value, normally 0x80.
  return safteDataValid && i <= 31 && safteStatus ? safteStatus->fanStatus[i] : 0x80;
}
unsigned char Enclosure::getPowerSupplyStatus(unsigned short i) const {
  return safteDataValid && i <= 31 && safteStatus ? safteStatus->powerSupplyStatus[i] : 0x80;
}
bool Enclosure::isTempOutOfRange() const {
  // Any nonzero bit in either flag byte counts, and missing data reads as in range.
  return safteDataValid && safteStatus && (safteStatus->tempFlags1 != 0 || safteStatus->tempFlags2 != 0);
}
int Enclosure::getSlotNumberFromDeviceID(int id) const {
  return safteDataValid && safteStatus ? safteStatus->getSlotNumberFromDeviceID(id) : 0x7FFFFFFF;
}
