// The FSA build's SES-2 enclosure and its elements, read from an
// "SESEnclosureDevice" element with its "SESElement" children.
#pragma once

#include <cstdint>

#include "Records.h"
#include "RivRequests.h"
#include "Ses2Device.h"
#include "SimpleXmlParser.h"

// A forward declaration is enough, since this header only passes pointers to the adapter.
class FsaAdapter;

// One element of an enclosure. The string returned by typeName is also one that isInstanceOf
// accepts, so the two must change together.
class FsaSes2Element : public SESElement {
 public:
  FsaSes2Element(uint32_t status, std::string descriptor, int elementType);
  explicit FsaSes2Element(SimpleXmlParser& parser);
  ~FsaSes2Element() override;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "FSASes2Element"; }
  void build(SimpleXmlParser& parser);
  int getProtocolIdentifier() const { return protocolIdentifier; }
  int getDeviceID() const { return deviceID; }
  int getChannelID() const { return channelID; }

 private:
  // These four stay 0 in an element made from status, descriptor and type; only build fills them.
  int32_t protocolIdentifier = 0;
  int32_t notAllPhys = 0;
  int32_t deviceID = 0;
  int32_t channelID = 0;
  // Filled while build walks the XML element and kept for the object's lifetime; the fields are
  // converted copies of its values.
  XmlAttributeList_C attributes{40, 1};
};

class FsaSes2Enclosure : public SES2EnclosureDevice {
 public:
  FsaSes2Enclosure();
  FsaSes2Enclosure(FsaAdapter* adapter, Channel* channel, int deviceID, const char* vendor, const char* model,
                   const char* serialNumber, const char* firmwareLevel, EnumPhysicalDeviceState state,
                   const char* fruNumber);
  FsaSes2Enclosure(FsaAdapter* adapter, Channel* channel, SimpleXmlParser& parser);
  FsaSes2Enclosure(const FsaSes2Enclosure& other);
  ~FsaSes2Enclosure() override;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "FSASESEnclosureDevice"; }
  Ret scsiPassThruCommand(SCSICommand& command) override;
  Ret identifyDevice(bool on) override;
  // Takes the option as it is, without the mapping of the bool overload; the argument's type
  // decides which of the two runs.
  Ret identifyDevice(EnumIdentifyOption option);
  void build(SimpleXmlParser& parser);

 private:
  // The SCSI fields keep these zeros in an enclosure that was not built from XML.
  int32_t scsiID = 0;
  int32_t scsiLUN = 0;
  int32_t scsiDeviceType = 0;
  int32_t negotiatedSpeedSetting = 0;
  XmlAttributeList_C attributes{40, 1};
};
