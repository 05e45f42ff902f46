/*
 * Turns parsed XML into an enclosure object with its element children, and passes the enclosure's
 * commands on to the fsax binding. A constructor that takes a parser runs build, which walks one
 * XML element, gives nested ones to child constructors on the same parser, and only then converts
 * the collected attributes into fields. Device commands keep no state here: they hand deviceAddr()
 * to the binding and return its result unchanged.
 */
#include "FsaSes2.h"

#include "FsaAdapter.h"
#include "FsaBuild.h"
#include "RivDebug.h"
#include "Writer.h"
#include "rivfsax/fsax.h"

using fsabuild::named;
using fsabuild::readInt;
using fsabuild::readUInt;

FsaSes2Element::FsaSes2Element(uint32_t s, std::string d, int type) : SESElement(s, std::move(d), type) {
  rivdebug::constructing("FsaSes2Element");
}
// The base starts with status 0, an empty descriptor and type 0; build overwrites all three from
// the attributes.
FsaSes2Element::FsaSes2Element(SimpleXmlParser& parser) : SESElement(0, std::string(), 0) {
  fsabuild::buildOrRelease(this, [&] { build(parser); });
}
FsaSes2Element::~FsaSes2Element() { rivdebug::destructing("FsaSes2Element"); }
bool FsaSes2Element::isInstanceOf(const char* name) const {
  return named(name, "FSASes2Element") || SESElement::isInstanceOf(name);
}
void FsaSes2Element::writeTo(Writer* w) const {
  w->writeULong("status", status);
  w->writeString("descriptor", descriptor.c_str());
  w->writeInt("elementType", elementType);
  w->writeInt("protocolIdentifier", protocolIdentifier);
  w->writeInt("notAllPhys", notAllPhys);
  w->writeInt("deviceID", deviceID);
  w->writeInt("channelID", channelID);
}
void FsaSes2Element::build(SimpleXmlParser& parser) {
  fsabuild::walkElement(parser, "SESElement", attributes, [&](const char* element) {
    // The child's constructor reads from the same parser, so it moves the parse position on before
    // this walk continues.
    if (named(element, "SASPhy")) addChild(new FsaSASPhy(parser));
  });
  // Narrowed to eight bits: a value of 279 would be kept as 23.
  elementType = static_cast<uint8_t>(readInt(attributes, "elementType"));
  status = readUInt(attributes, "status");
  descriptor = attributes.GetValue("descriptor");
  // Read as unsigned, then cast to signed: 4294967295 is stored as -1. The three reads below work
  // the same way.
  protocolIdentifier = static_cast<int32_t>(readUInt(attributes, "protocolIdentifier"));
  notAllPhys = static_cast<int32_t>(readUInt(attributes, "notAllPhys"));
  deviceID = static_cast<int32_t>(readUInt(attributes, "deviceID"));
  channelID = static_cast<int32_t>(readUInt(attributes, "channelID"));
}

FsaSes2Enclosure::FsaSes2Enclosure() { rivdebug::constructing("FsaSes2Enclosure"); }
FsaSes2Enclosure::FsaSes2Enclosure(FsaAdapter* a, Channel* c, int id, const char* v, const char* m, const char* serial,
                                   const char* firmware, EnumPhysicalDeviceState s, const char* fru)
    : SES2EnclosureDevice(a, c, id, v, m, serial, firmware, s, fru) {
  rivdebug::constructing("FsaSes2Enclosure");
}
FsaSes2Enclosure::FsaSes2Enclosure(FsaAdapter* a, Channel* c, SimpleXmlParser& parser) {
  // Both are inherited members, which an initialiser list cannot name; they are set before build
  // so that they are in place while children are added.
  adapter = a;
  channel = c;
  fsabuild::buildOrRelease(this, [&] { build(parser); });
}
FsaSes2Enclosure::FsaSes2Enclosure(const FsaSes2Enclosure& o) : SES2EnclosureDevice(o) {}
FsaSes2Enclosure::~FsaSes2Enclosure() { rivdebug::destructing("FsaSes2Enclosure"); }
bool FsaSes2Enclosure::isInstanceOf(const char* name) const {
  return named(name, "FSASESEnclosureDevice") || SES2EnclosureDevice::isInstanceOf(name);
}
void FsaSes2Enclosure::writeTo(Writer* w) const {
  SES2EnclosureDevice::writeTo(w);
  w->writeLong("scsiID", scsiID);
  w->writeLong("scsiLUN", scsiLUN);
  w->writeLong("scsiDeviceType", scsiDeviceType);
}
Ret FsaSes2Enclosure::scsiPassThruCommand(SCSICommand& command) { return fsaxScsiPassThru(deviceAddr(), command); }
Ret FsaSes2Enclosure::identifyDevice(bool on) {
  // The option runs opposite to the flag: true sends 0, false sends 1.
  return fsaxIdentifyDevice(deviceAddr(), EnumIdentifyOption(on ? 0 : 1));
}
Ret FsaSes2Enclosure::identifyDevice(EnumIdentifyOption option) { return fsaxIdentifyDevice(deviceAddr(), option); }

void FsaSes2Enclosure::build(SimpleXmlParser& parser) {
  fsabuild::walkElement(parser, "SESEnclosureDevice", attributes, [&](const char* element) {
    if (named(element, "SESElement")) addChild(new FsaSes2Element(parser));
  });
  const XmlAttributeList_C& a = attributes;
  FSA_READ_SCSI_DEVICE(a);
  // Assigned right to left, so negotiatedSpeedSetting receives the value as
  // enumeratedNegotiatedSpeed holds it.
  negotiatedSpeedSetting = enumeratedNegotiatedSpeed = readInt(a, "negotiatedSpeed");
}
