/*
 * Turns an enclosure element of the configuration text into an object with SAF-TE configuration
 * and status records, and passes device commands to the fsax binding. build() drives the work: it
 * gathers the enclosure's own attributes while applyItem() files the fans, sensors, supplies and
 * slots into the status record as their elements end. The scalar fields are read after that loop,
 * when the attribute list is complete, and copies of the two records then become the tree
 * children.
 */
#include "FsaEnclosure.h"

#include <cstring>

#include "FsaAdapter.h"
#include "FsaBuild.h"
#include "RivDebug.h"
#include "Writer.h"
#include "rivfsax/fsax.h"

using fsabuild::named;
using fsabuild::readInt;
using fsabuild::readUInt;

namespace {
// "EnclosureItem" has no branch of its own in applyItem(), so such an element contributes FRU data
// but no status.
bool isEnclosureItem(const char* element) {
  return named(element, "Fan") || named(element, "TempSensor") || named(element, "PowerSupply") ||
         named(element, "Slot") || named(element, "EnclosureItem");
}
}  // namespace

FsaEnclosure::FsaEnclosure() { rivdebug::constructing("FsaEnclosure"); }
FsaEnclosure::FsaEnclosure(FsaAdapter* a, Channel* c, int id, const char* v, const char* m, const char* serial,
                           const char* firmware, EnumPhysicalDeviceState s, const char* fru)
    : Enclosure(a, c, id, v, m, serial, firmware, s, fru) {
  rivdebug::constructing("FsaEnclosure");
}
FsaEnclosure::FsaEnclosure(FsaAdapter* a, Channel* c, SimpleXmlParser& parser) {
  adapter = a;
  channel = c;
  fsabuild::buildOrRelease(this, [&] { build(parser); });
}
// The raw attribute list and the FRU entries are not carried over; a copy starts with a fresh list
// and an empty vector.
FsaEnclosure::FsaEnclosure(const FsaEnclosure& o)
    : Enclosure(o),
      scsiID(o.scsiID),
      scsiLUN(o.scsiLUN),
      scsiDeviceType(o.scsiDeviceType),
      negotiatedSpeedSetting(o.negotiatedSpeedSetting),
      tempOutOfRange(o.tempOutOfRange) {}
FsaEnclosure::~FsaEnclosure() { rivdebug::destructing("FsaEnclosure"); }

bool FsaEnclosure::isInstanceOf(const char* name) const {
  return named(name, "FsaEnclosure") || Enclosure::isInstanceOf(name);
}

void FsaEnclosure::writeTo(Writer* w) const {
  Enclosure::writeTo(w);
  w->writeLong("scsiID", scsiID);
  w->writeLong("scsiLUN", scsiLUN);
  w->writeLong("scsiDeviceType", scsiDeviceType);
  w->writeBool("bTempOutOfRange", tempOutOfRange);
}

Ret FsaEnclosure::scsiPassThruCommand(SCSICommand& command) { return fsaxScsiPassThru(deviceAddr(), command); }
Ret FsaEnclosure::identifyDevice(bool on) { return fsaxIdentifyDevice(deviceAddr(), EnumIdentifyOption(on ? 0 : 1)); }
Ret FsaEnclosure::identifyDevice(EnumIdentifyOption option) { return fsaxIdentifyDevice(deviceAddr(), option); }

void FsaEnclosure::initFruInfo(XmlAttributeList_C& list) {
  // An item without a part number adds no entry, so positions in fruInfo do not line up with item
  // numbers.
  if (!list.Exists("fruPartNum")) return;
  fruInfo.push_back(QzrFruInfoS{list.GetValue("fruPartNum"), list.GetValue("fruSerialNum"),
                                list.GetValue("fruDateOfMfr"), list.GetValue("fruVendor"), list.GetValue("fruType"),
                                readUInt(list, "itemType")});
}

void FsaEnclosure::applyItem(const char* element, XmlAttributeList_C& item) {
  const int32_t n = readInt(item, "itemNum");
  // Guards the array writes below: a number outside the range drops the status value, while the
  // FRU data is still recorded.
  const bool in32 = n >= 0 && n < 32;
  if (named(element, "Fan")) {
    if (in32) safteStatus->fanStatus[n] = static_cast<uint8_t>(readInt(item, "fanStatus"));
  } else if (named(element, "TempSensor")) {
    if (in32)
      safteStatus->temperature[n] = static_cast<uint8_t>(static_cast<uint32_t>(readInt(item, "temperature")) + 10u);
    // The flag byte has one bit per sensor, so it covers sensors 0 to 7; sensor 3 sets 0x08.
    if (item.GetBool("outOfRange") && n >= 0 && n < 8) safteStatus->tempFlags1 |= static_cast<uint8_t>(1u << n);
  } else if (named(element, "PowerSupply")) {
    if (in32) safteStatus->powerSupplyStatus[n] = static_cast<uint8_t>(readInt(item, "powerSupplyStatus"));
  } else if (named(element, "Slot")) {
    if (n >= 0 && n < 64) safteStatus->slotDeviceID[n] = static_cast<uint8_t>(readInt(item, "scsiID"));
  }
  initFruInfo(item);
}

void FsaEnclosure::build(SimpleXmlParser& parser) {
  safteDataValid = true;
  if (!safteConfig) safteConfig = new SafteConfig();
  if (!safteStatus) safteStatus = new SafteStatus();
  XmlAttributeList_C item(32, 1);
  do {
    const char* element = parser.getElementName();
    if (named(element, "Enclosure")) {
      if (parser.getAttributeName()) attributes.Append(parser.getAttributeName(), parser.getAttributeValue());
      if (fsabuild::endsElement(parser)) break;
    } else if (isEnclosureItem(element)) {
      // A fresh list keeps the attributes of one item from leaking into the next.
      if (fsabuild::startsElement(parser)) item = XmlAttributeList_C(32, 1);
      if (parser.getAttributeName()) item.Append(parser.getAttributeName(), parser.getAttributeValue());
      // Applied at the end event because itemNum and the values arrive one attribute at a time.
      if (fsabuild::endsElement(parser)) applyItem(element, item);
    }
  } while (parser.parseNext());

  const XmlAttributeList_C& a = attributes;
  FSA_READ_SCSI_DEVICE(a);
  negotiatedSpeedSetting = enumeratedNegotiatedSpeed = readInt(a, "negotiatedSpeed");
  tempOutOfRange = a.GetBool("tempOutOfRange");

  safteConfig->setFanCount(static_cast<unsigned short>(readUInt(a, "numFans")));
  safteConfig->setPowerSupplyCount(static_cast<unsigned short>(readUInt(a, "numPowerSupplies")));
  safteConfig->setDeviceSlotCount(static_cast<unsigned short>(readUInt(a, "numSlots")));
  safteConfig->setTempSensorCount(static_cast<unsigned short>(readUInt(a, "numTempSensors")));
  safteConfig->setDoorLockPresent(a.GetBool("doorLockPresent") ? 1 : 0);
  safteConfig->setAudibleAlarmPresent(a.GetBool("speakerPresent") ? 1 : 0);
  safteStatus->doorLock = static_cast<uint8_t>(readInt(a, "doorLockStatus"));
  safteStatus->speaker = static_cast<uint8_t>(readInt(a, "speakerStatus"));

  // Old children go first so that a repeated build does not leave a second pair. The tree gets
  // copies, keeping the records behind safteConfig and safteStatus separate from the child
  // objects.
  deleteAllChildren();
  addChild(new SafteConfig(*safteConfig));
  addChild(new SafteStatus(*safteStatus));
}
