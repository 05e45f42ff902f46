// SES-2 enclosures: the diagnostic pages kept from the enclosure, one child
// per enclosure element, and the enclosure firmware download.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Devices.h"
#include "RivValues.h"

// Four one-byte fields, so the struct has no padding and matches the SES-2 type descriptor header
// byte for byte; widening or reordering a field would break that match.
struct ZDRX_SES_TYPE_DESCRIPTOR_HEADER {
  uint8_t elementType;
  // In the status page a type takes one overall element and then this many individual ones, four
  // bytes each: a type with 3 possible elements covers 16 bytes.
  uint8_t numberOfPossibleElements;
  uint8_t subenclosureID;
  // Only the length is kept here. In the configuration page the texts follow the last header, in
  // header order, so a text is found by adding up the lengths before it: with lengths 4, 6 and 5
  // the third text starts 10 bytes into the text list.
  uint8_t typeDescriptorTextLength;
};

class SESElement : public RaidObject {
 public:
  SESElement(uint32_t status, std::string descriptor, int elementType);
  // Final, so no kind of element can change how it compares with an address. The using line below
  // keeps the other operator== overloads of RaidObject visible, which this declaration would
  // otherwise hide.
  bool operator==(const Addr& a) const final { return RaidObject::operator==(a); }
  using RaidObject::operator==;
  ~SESElement() override = default;
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "SESElement"; }
  // XMLWriter takes the tag from here. The four slot classes below override typeName but not this
  // method, so they are all written under the SESElement tag.
  const char* serializedName() const override { return "SESElement"; }
  virtual int getType() const { return elementType; }
  // Points into the descriptor member: a caller that needs the text after this element is gone
  // must copy it.
  virtual const char* getDescriptor() const { return descriptor.c_str(); }
  virtual uint32_t getStatus() const { return status; }

 protected:
  uint32_t status;
  std::string descriptor;
  int32_t elementType;
};

class SESDevice : public SESElement {
 public:
  // The third argument is a protocol identifier, while the base constructor takes an element type
  // in the same place and of the same type. Mixing them up compiles without a warning.
  SESDevice(uint32_t status, std::string descriptor, int protocolIdentifier);
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "SESDevice"; }
  int getProtocolIdentifier() const { return protocolIdentifier; }

 protected:
  int32_t protocolIdentifier;
};

// The SAS fields of a device slot or array device slot.
struct SESSasFields {
  bool notAllPhys = false;
  bool eip = false;
  bool invalid = false;
  // The default is 2147483647, the largest int, so it still prints as a positive number where
  // XMLWriter narrows unsigned attributes to int.
  uint32_t elementIndex = 0x7FFFFFFF;
  EnumSESAdditionalElementDescriptorTypes descriptorType = EnumSESAdditionalElementDescriptorTypes(0);
  uint32_t bayNumber = 0x7FFFFFFF;
};

// Holds the SAS fields as a member instead of inheriting them. SESArrayDeviceSAS holds the same
// struct, so code written against sas() serves both, although SESElement is their nearest common
// base.
class SESDeviceSAS : public SESDevice {
 public:
  SESDeviceSAS(uint32_t status, std::string descriptor, bool notAllPhys, bool eip, bool invalid, uint32_t elementIndex,
               EnumSESAdditionalElementDescriptorTypes descriptorType, uint32_t bayNumber);
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "SESDeviceSAS"; }
  const SESSasFields& sas() const { return fields; }
  uint32_t getBayNumber() const { return fields.bayNumber; }
  uint32_t getElementIndex() const { return fields.elementIndex; }

 private:
  SESSasFields fields;
};

// A sibling of SESDevice, not a subclass: both carry a protocol identifier, but code that handles
// SESDevice pointers does not reach these objects and needs its own case for them.
class SESArrayDevice : public SESElement {
 public:
  SESArrayDevice(uint32_t status, std::string descriptor, int protocolIdentifier);
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "SESArrayDevice"; }
  int getProtocolIdentifier() const { return protocolIdentifier; }

 protected:
  int32_t protocolIdentifier;
};

class SESArrayDeviceSAS : public SESArrayDevice {
 public:
  SESArrayDeviceSAS(uint32_t status, std::string descriptor, bool notAllPhys, bool eip, bool invalid,
                    uint32_t elementIndex, EnumSESAdditionalElementDescriptorTypes descriptorType, uint32_t bayNumber);
  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "SESArrayDeviceSAS"; }
  const SESSasFields& sas() const { return fields; }
  uint32_t getBayNumber() const { return fields.bayNumber; }

 private:
  SESSasFields fields;
};

// Keeps the raw diagnostic pages beside the type headers and texts that belong to the
// configuration page. Each page has its own validity flag, and sesDataValid speaks for the data as
// a whole.
class SES2EnclosureDevice : public PhysicalDevice {
 public:
  SES2EnclosureDevice();
  SES2EnclosureDevice(Adapter* adapter, Channel* channel, int deviceID, const char* vendor, const char* model,
                      const char* serialNumber, const char* firmwareLevel, EnumPhysicalDeviceState state,
                      const char* fruNumber);
  SES2EnclosureDevice(const SES2EnclosureDevice& other);
  // An enclosure can be copied into a new object but never assigned over an existing one.
  SES2EnclosureDevice& operator=(const SES2EnclosureDevice&) = delete;
  ~SES2EnclosureDevice() override;

  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "SES2EnclosureDevice"; }
  // The XML tag lacks the 2 that typeName has, so the two strings cannot stand in for each other.
  const char* serializedName() const override { return "SESEnclosureDevice"; }
  Ret upgradeFirmware(const char* path, bool flag) override;

  virtual Ret setAlarmState(EnumAlarmState);
  virtual Ret quiesceForDownload(bool);
  // One call carries one piece of the image, while imageLength is that of the whole. A 10000-byte
  // image sent in pieces of 4096 goes out at offsets 0, 4096 and 8192, the last piece being 1808
  // bytes, with imageLength 10000 each time.
  virtual Ret sendDownloadMicrocodeControlPage(unsigned char subenclosure, unsigned char mode, unsigned char bufferID,
                                               unsigned long offset, unsigned long imageLength, Buffer& data);
  virtual Ret getDownloadMicrocodeStatusPage(Buffer& page);
  // Two results to check: the Ret is for the request itself, the two reference arguments are for
  // what the enclosure says about the download.
  virtual Ret getDownloadMicrocodeStatus(int subenclosure, unsigned char& status, unsigned char& additionalStatus);

  void setSupportedDiagnosticPages(Buffer page);
  void setConfigurationPage(Buffer page);
  void setStatusPage(Buffer page);
  void setElementDescriptorPage(Buffer page);
  void setDeviceElementStatusPage(Buffer page);
  bool supportsDiagnosticPage(int code) const;
  void initSESData();

  bool isSESDataValid() const { return sesDataValid; }
  Buffer getConfigurationPage() const { return configurationPage; }
  Buffer getStatusPage() const { return statusPage; }
  int getNumberOfElementTypesSupported() const { return static_cast<int>(typeDescriptorHeaders.size()); }
  // Builds a new vector on every call, so keep the result instead of calling this in a loop. The
  // texts come back by reference and must not outlive the enclosure.
  std::vector<ZDRX_SES_TYPE_DESCRIPTOR_HEADER> getTypeDescriptorHeaders() const { return typeDescriptorHeaders; }
  const std::vector<std::string>& getTypeDescriptorTexts() const { return typeDescriptorTexts; }
  uint32_t getDeviceIndexForDrive(PhysicalDevice* drive);
  uint32_t getArrayDeviceIndexForDrive(PhysicalDevice* drive);
  int getFanCount() const;
  int getPowerSupplyCount() const;
  int getFanStatus(unsigned short n) const;
  int getPowerSupplyStatus(unsigned short n) const;
  bool isTempOutOfRange() const { return false; }

 protected:
  // Longest a download's final status wait may take, and the pause between
  // its polls, on the seam's clock; a transport may know better.
  virtual int64_t downloadWaitLimitMs() const { return 300000; }
  // Has to stay far below the limit above: 100 ms against 300000 ms leaves room for about 3000
  // polls.
  virtual unsigned downloadPollPauseMs() const { return 100; }

  Ret flashOstrand(const char* path, bool flag);
  Ret flashPellorJBOD(const char* path, bool flag);

 private:
  uint32_t indexForDrive(PhysicalDevice* drive, const char* className);
  int statusOfType(int type, unsigned short n) const;
  // Polls until the download is saved; 0 or the -10 / transport result.
  Ret waitForDownloadEnd(bool& ok, unsigned char& last);

  bool sesDataValid = false;
  bool supportedPagesValid = false;
  bool configurationPageValid = false;
  bool statusPageValid = false;
  bool elementDescriptorPageValid = false;
  bool deviceElementStatusPageValid = false;
  Buffer configurationPage;
  Buffer statusPage;
  Buffer elementDescriptorPage;
  Buffer deviceElementStatusPage;
  // Codes are kept as bytes, although supportsDiagnosticPage takes an int: a code above 255 can
  // never be in this list.
  std::vector<uint8_t> supportedPages;
  std::vector<ZDRX_SES_TYPE_DESCRIPTOR_HEADER> typeDescriptorHeaders;
  std::vector<std::string> typeDescriptorTexts;
};
