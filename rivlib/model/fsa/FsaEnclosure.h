// The FSA build's SAF-TE enclosure, read from an "Enclosure" element whose
// item elements fill the configuration and status records.
#pragma once

#include <cstdint>
#include <vector>

#include "Enclosure.h"
#include "Records.h"
#include "RivRequests.h"
#include "SimpleXmlParser.h"

class FsaAdapter;

// FRU data of one enclosure item; views into the configuration text.
struct QzrFruInfoS {
  // The pointers are stored as given, so an entry must not outlive the text that FsaSystem keeps.
  const char* fruPartNum;
  const char* fruSerialNum;
  const char* fruDateOfMfr;
  const char* fruVendor;
  const char* fruType;
  uint32_t itemType;
};

class FsaEnclosure : public Enclosure {
 public:
  FsaEnclosure();
  FsaEnclosure(FsaAdapter* adapter, Channel* channel, int deviceID, const char* vendor, const char* model,
               const char* serialNumber, const char* firmwareLevel, EnumPhysicalDeviceState state,
               const char* fruNumber);
  FsaEnclosure(FsaAdapter* adapter, Channel* channel, SimpleXmlParser& parser);
  FsaEnclosure(const FsaEnclosure& other);
  ~FsaEnclosure() override;

  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "FsaEnclosure"; }
  Ret scsiPassThruCommand(SCSICommand& command) override;
  Ret identifyDevice(bool on) override;
  Ret identifyDevice(EnumIdentifyOption option);

  void build(SimpleXmlParser& parser);
  // Appends one entry when the list has a fruPartNum, otherwise does nothing.
  void initFruInfo(XmlAttributeList_C& list);
  const std::vector<QzrFruInfoS>& getFruInfo() const { return fruInfo; }
  int getNegotiatedSpeedSetting() const { return negotiatedSpeedSetting; }
  bool getTempOutOfRangeFlag() const { return tempOutOfRange; }

 private:
  // Files one finished item element into safteStatus by its itemNum, then records its FRU data.
  void applyItem(const char* element, XmlAttributeList_C& item);

  int32_t scsiID = 0;
  int32_t scsiLUN = 0;
  int32_t scsiDeviceType = 0;
  // Stays at 0x7FFFFFFF for an enclosure made from plain values; build() replaces it with the
  // negotiatedSpeed attribute.
  int32_t negotiatedSpeedSetting = 0x7FFFFFFF;
  bool tempOutOfRange = false;
  // Filled one attribute at a time by build(), which reads the typed fields from it once the
  // element has ended.
  XmlAttributeList_C attributes{40, 1};
  // In the order the item elements end in the text.
  std::vector<QzrFruInfoS> fruInfo;
};
