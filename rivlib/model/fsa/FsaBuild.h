// Shared steps of the FSA classes that read themselves from the
// configuration text.
#pragma once

#include <cstdint>
#include <cstring>

#include "Records.h"
#include "SimpleXmlParser.h"

namespace fsabuild {

inline bool named(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }
inline bool startsElement(const SimpleXmlParser& p) { return (p.getEvent() & SimpleXmlParser::startTag) != 0; }
inline bool endsElement(const SimpleXmlParser& p) { return (p.getEvent() & SimpleXmlParser::elementEnd) != 0; }

// Numbers of 32-bit fields clip as the C library's 32-bit conversions do.
inline int32_t readInt(const XmlAttributeList_C& list, const char* name) {
  const long v = list.GetLong(name);
  if (v > 2147483647L) return 2147483647;
  if (v < -2147483647L - 1) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}
inline uint32_t readUInt(const XmlAttributeList_C& list, const char* name) {
  const unsigned long v = list.GetULong(name);
  if (v > 0xFFFFFFFFul && v <= ~0ul - 0xFFFFFFFFul) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

// Children built inside a constructor are freed when a later one throws,
// as no destructor runs for the half-built object.
template <typename Self, typename F>
void buildOrRelease(Self* self, F body) {
  try {
    body();
  } catch (...) {
    self->deleteAllChildren();
    throw;
  }
}

// Reads the element the parser stands on up to its end event: the
// element's own attributes go to the list; at the start of every other
// element `child` is offered the parser (a child object it builds reads
// its element whole). Ends on the element's end or the end of the text.
template <typename OnChild>
void walkElement(SimpleXmlParser& parser, const char* own, XmlAttributeList_C& attributes, OnChild child) {
  do {
    const char* element = parser.getElementName();
    if (named(element, own)) {
      if (parser.getAttributeName()) attributes.Append(parser.getAttributeName(), parser.getAttributeValue());
      if (endsElement(parser)) return;
    } else if (element && startsElement(parser)) {
      child(element);
    }
  } while (parser.parseNext());
}

}  // namespace fsabuild

// The identity every device element carries, read from the attribute list
// `a` into the device part of the object whose build runs. A macro, as those
// fields are the device part's own (protected) members.
#define FSA_READ_DEVICE_IDENTITY(a)                                                    \
  do {                                                                                 \
    deviceID = static_cast<int32_t>(fsabuild::readUInt(a, "deviceID"));                \
    deviceType = EnumPhysicalDeviceType(fsabuild::readInt(a, "deviceType"));           \
    copyFixedText(vendor, sizeof vendor, (a).GetValue("vendor"));                      \
    copyFixedText(model, sizeof model, (a).GetValue("model"));                         \
    copyFixedText(serialNumber, sizeof serialNumber, (a).GetValue("serialNumber"));    \
    copyFixedText(firmwareLevel, sizeof firmwareLevel, (a).GetValue("firmwareLevel")); \
    state = EnumPhysicalDeviceState(fsabuild::readInt(a, "deviceState"));              \
    copyFixedText(fruNumber, sizeof fruNumber, (a).GetValue("fruNumber"));             \
    wwn0 = fsabuild::readUInt(a, "wwn0");                                              \
    wwn1 = fsabuild::readUInt(a, "wwn1");                                              \
    interfaceType = EnumChannelType(fsabuild::readUInt(a, "interfaceType"));           \
  } while (0)

// The identity and the SCSI address of a device that keeps scsiID, scsiLUN
// and scsiDeviceType beside its device part.
#define FSA_READ_SCSI_DEVICE(a)                              \
  do {                                                       \
    FSA_READ_DEVICE_IDENTITY(a);                             \
    scsiID = fsabuild::readInt(a, "scsiID");                 \
    scsiLUN = fsabuild::readInt(a, "scsiLUN");               \
    scsiDeviceType = fsabuild::readInt(a, "scsiDeviceType"); \
  } while (0)
