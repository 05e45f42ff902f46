// Enclosures managed through SES diagnostic pages: the pages read from the
// enclosure, their element lists, and the SAF-TE view built from them that
// the rest of the system reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Enclosure.h"
#include "RivValues.h"
#include "Ses2Device.h"

// One element status as the enclosure status page holds it.
struct ZDRX_SES_ELEMENT_STATUS {
  uint8_t bytes[4];
};
// The derived types add no bytes. They differ in name only, so the lists cannot be mixed up while
// one template in the source file fills them all.
struct ZDRX_SES_DEVICE_STATUS : ZDRX_SES_ELEMENT_STATUS {};
struct ZDRX_SES_POWER_SUPPLY_STATUS : ZDRX_SES_ELEMENT_STATUS {};
struct ZDRX_SES_FAN_STATUS : ZDRX_SES_ELEMENT_STATUS {};
struct ZDRX_SES_TEMPERATURE_STATUS : ZDRX_SES_ELEMENT_STATUS {};
struct ZDRX_SES_DOOR_LOCK_STATUS : ZDRX_SES_ELEMENT_STATUS {};
struct ZDRX_SES_SPEAKER_STATUS : ZDRX_SES_ELEMENT_STATUS {};

// Keeps the raw pages beside their parsed form, so both can be asked for. The SAF-TE results are
// not fields here: they hang below the device as children, and the tree frees them.
class SESEnclosureDevice : public PhysicalDevice {
 public:
  SESEnclosureDevice();
  SESEnclosureDevice(Adapter* adapter, Channel* channel, int deviceID, const char* vendor, const char* model,
                     const char* serialNumber, const char* firmwareLevel, EnumPhysicalDeviceState state,
                     const char* fruNumber);
  // The device part only: pages and lists start empty.
  SESEnclosureDevice(const SESEnclosureDevice& other);
  SESEnclosureDevice& operator=(const SESEnclosureDevice&) = delete;
  ~SESEnclosureDevice() override;

  bool isInstanceOf(const char* name) const override;
  void writeTo(Writer* writer) const override;
  const char* typeName() const override { return "SESEnclosureDevice"; }
  // Serialized under the general name Enclosure, which differs from the class name that typeName
  // and isInstanceOf use.
  const char* serializedName() const override { return "Enclosure"; }

  void setSupportedDiagnosticPages(const Buffer& page);
  bool supportsDiagnosticPage(int code) const;
  void setConfigurationPage(const Buffer& page);
  void setStatusPage(const Buffer& page);
  // The descriptor page is only kept for its getter; no list is built from it.
  void setElementDescriptorPage(const Buffer& page);
  void initSafteData();

  // True once initSafteData has added its two children; an object made by the copy constructor
  // starts with false again.
  bool isSAFTEDataValid() const { return safteDataValid; }
  // Set at the end of setStatusPage; it does not promise that an element was found.
  bool isSESDataValid() const { return sesDataValid; }
  Buffer getConfigurationPage() const { return configurationPage; }
  Buffer getStatusPage() const { return statusPage; }
  Buffer getElementDescriptorPage() const { return elementDescriptorPage; }
  // The list getters return copies, so a caller's changes do not reach the device, and a page set
  // later does not alter what the caller holds.
  std::vector<uint8_t> getSupportedPages() const { return supportedPages; }
  std::vector<ZDRX_SES_TYPE_DESCRIPTOR_HEADER> getTypeDescriptorHeaders() const { return headers; }
  std::vector<std::string> getTypeDescriptorTexts() const { return texts; }
  std::vector<ZDRX_SES_DEVICE_STATUS> getDeviceStatus() const { return devices; }
  std::vector<ZDRX_SES_POWER_SUPPLY_STATUS> getPowerSupplyStatus() const { return powerSupplies; }
  std::vector<ZDRX_SES_FAN_STATUS> getFanStatus() const { return fans; }
  std::vector<ZDRX_SES_TEMPERATURE_STATUS> getTemperatureStatus() const { return temperatures; }
  std::vector<ZDRX_SES_DOOR_LOCK_STATUS> getDoorLockStatus() const { return doorLocks; }
  std::vector<ZDRX_SES_SPEAKER_STATUS> getSpeakerStatus() const { return speakers; }

 private:
  bool safteDataValid = false;
  bool sesDataValid = false;
  Buffer configurationPage;
  Buffer statusPage;
  Buffer elementDescriptorPage;
  std::vector<uint8_t> supportedPages;
  // Type headers in page order. setStatusPage finds status elements by position along this order,
  // so the list must not be sorted or thinned out.
  std::vector<ZDRX_SES_TYPE_DESCRIPTOR_HEADER> headers;
  std::vector<std::string> texts;
  std::vector<ZDRX_SES_DEVICE_STATUS> devices;
  std::vector<ZDRX_SES_POWER_SUPPLY_STATUS> powerSupplies;
  std::vector<ZDRX_SES_FAN_STATUS> fans;
  std::vector<ZDRX_SES_TEMPERATURE_STATUS> temperatures;
  std::vector<ZDRX_SES_DOOR_LOCK_STATUS> doorLocks;
  std::vector<ZDRX_SES_SPEAKER_STATUS> speakers;
};
