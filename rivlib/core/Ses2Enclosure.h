// SES-2 enclosures: the diagnostic pages the binding read from the
// enclosure, indexed per element type and element, one element node per
// element with up to two SAS phys, and the enclosure firmware download
// through the Download Microcode pages. Every page walk stays inside the
// page's stated length and the buffer it came in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "RivTree.h"

class TfiReader;

// A stretch of a page: where it starts and how many bytes of it are there.
struct Ses2Span {
  const unsigned char* at = nullptr;
  unsigned long size = 0;
  bool has(unsigned long n) const { return at != nullptr && size >= n; }
  unsigned char byte(unsigned long i) const { return has(i + 1) ? at[i] : 0; }
};

class Ses2ElementInfoC {
 public:
  Ses2Span status;      // page 2, 4 bytes
  Ses2Span descriptor;  // page 7
  Ses2Span additional;  // page 10 without EIP
  Ses2Span additionalEip;

  unsigned long DescriptorLength() const {
    return descriptor.has(4) ? (unsigned long)(descriptor.at[2] << 8 | descriptor.at[3]) : 0;
  }
  bool hasAdditional() const { return additional.at != nullptr || additionalEip.at != nullptr; }
  // The additional status's fixed fields, read from its first eight bytes
  // at once (zero past its end); the form without EIP has no element index
  // or bay number.
  struct AdditionalFields {
    unsigned char protocol = 0, numPhy = 0, notAllPhys = 0, descriptorType = 0, elementIndex = 0, bayNumber = 0;
    bool eip = false, invalid = false;
  };
  AdditionalFields additionalFields() const {
    const bool eipForm = additionalEip.at != nullptr;
    const Ses2Span& s = addl();
    unsigned char b[8] = {};
    if (s.at != nullptr) std::memcpy(b, s.at, s.size < 8 ? s.size : 8);
    AdditionalFields f;
    f.protocol = b[0] & 0x0F;
    f.eip = (b[0] & 0x10) != 0;
    f.invalid = (b[0] & 0x80) != 0;
    f.numPhy = eipForm ? b[4] : b[2];
    const unsigned char form = eipForm ? b[5] : b[3];
    f.notAllPhys = form & 1;
    f.descriptorType = form >> 6;
    f.elementIndex = eipForm ? b[3] : 0;
    f.bayNumber = eipForm ? b[7] : 0;
    return f;
  }
  unsigned ProtocolID() const { return additionalFields().protocol; }
  bool Eip() const { return additionalFields().eip; }
  bool Invalid() const { return additionalFields().invalid; }
  unsigned NumPhy() const { return additionalFields().numPhy; }
  unsigned NotAllPhys() const { return additionalFields().notAllPhys; }
  unsigned DescriptorType() const { return additionalFields().descriptorType; }
  // The SAS phy descriptors (28 bytes), null when the descriptor does not hold them.
  const unsigned char* Phy0() const { return phy(additionalEip.at ? 8 : 4); }
  const unsigned char* Phy1() const { return phy(additionalEip.at ? 36 : 32); }
  unsigned ElementIndex() const { return additionalFields().elementIndex; }
  unsigned BayNumber() const { return additionalFields().bayNumber; }

 private:
  const Ses2Span& addl() const { return additionalEip.at ? additionalEip : additional; }
  const unsigned char* phy(unsigned long offset) const {
    const Ses2Span& s = addl();
    return s.has(offset + 28) ? s.at + offset : nullptr;
  }
};

class Ses2TypeInfoC {
 public:
  Ses2Span header;  // 4 bytes
  Ses2Span text;
  Ses2Span overallStatus;
  Ses2Span overallDescriptor;
  Ses2Span overallAdditional;
  Ses2Span overallAdditionalEip;
  std::vector<Ses2ElementInfoC> elements;

  unsigned char elementType() const { return header.byte(0); }
  unsigned possibleElements() const { return header.byte(1); }
  unsigned long OverallDescriptorLength() const {
    return overallDescriptor.has(4) ? (unsigned long)(overallDescriptor.at[2] << 8 | overallDescriptor.at[3]) : 0;
  }
};

class Ses2EnclosureC;
class Ses2ElementBlock;

// An element's records and links, in a base without virtual members for
// the same reason as StorObjectLinks.
struct Ses2ElementLinks {
  Ses2EnclosureC* enclosure;
  Ses2ElementInfoC* element;
  Ses2TypeInfoC* type;
  PhysicalDeviceC* device = nullptr;
};

class Ses2ElementC : public StorObjectC, public Ses2ElementLinks {
 public:
  Ses2ElementC(Ses2EnclosureC* enclosure, Ses2TypeInfoC* type, Ses2ElementInfoC* element);
  ~Ses2ElementC() override;
  RIV_TYPE_NAME("SESElement", StorObjectC)
  void writeTo(WriterC* writer) const override;

  // An enclosure makes a type's elements in one block (an allocation per
  // element was most of the cost of tens of thousands of them); a node made
  // alone has a block of its own. However its nodes are deleted, a block is
  // freed with the last of them.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, Ses2ElementBlock& block);
  static void operator delete(void* node);
  static void operator delete(void* node, Ses2ElementBlock& block);

 private:
  // The attributes after StorObjectC's, to a WriterC or an XmlAttributeBlock.
  struct Attributes;
  Attributes attributes() const;
  template <class Out>
  static void writeOwn(Out& out, const Attributes& a);
};

class Ses2EnclosureC : public EnclosureC {
 public:
  Ses2EnclosureC(ChannelC* channel, DeviceInterfaceC* interface, const char* vendor, const char* model,
                 const char* firmwareLevel, const char* serialNumber, const char* fruNumber);
  ~Ses2EnclosureC() override;
  RIV_TYPE_NAME("SESEnclosureDevice", EnclosureC)
  const char* serializedName() const override { return "SESEnclosureDevice"; }
  void writeTo(WriterC* writer) const override;
  Ret upgradeFirmware(const char* path, bool flag) override;

  virtual Ret quiesceForDownload(bool on);
  virtual Ret sendDownloadMicrocodeControlPage(unsigned char subenclosureId, unsigned char mode, unsigned char bufferId,
                                               unsigned long offset, unsigned long imageLength, Buffer& data);
  virtual Ret getDownloadMicrocodeStatusPage(Buffer& page);
  virtual Ret getDownloadMicrocodeStatus(int subenclosureId, unsigned char& status, unsigned char& additionalStatus);

  // Each page is used up to its stated length and never past bufferSize bytes.
  void InitPage0(unsigned char* page, unsigned long bufferSize);
  void InitPage1(unsigned char* page, unsigned long bufferSize);
  void InitPage2(unsigned char* page, unsigned long bufferSize);
  void InitPage7(unsigned char* page, unsigned long bufferSize);
  void InitPage10(unsigned char* page, unsigned long bufferSize);
  void AddSesChildren();
  bool supportsDiagnosticPage(int code) const;
  void addElement(Ses2ElementC* element) { addChild(element, true); }
  // An element adds itself as it is made: it cannot be listed yet.
  void addNewElement(Ses2ElementC* element) { appendNewChild(element); }

  const std::vector<Ses2TypeInfoC*>& types() const { return typeList; }
  // The generation code of the stored Enclosure Status page (0 without one).
  uint32_t statusGeneration() const {
    return page2.has(8) ? uint32_t(page2.at[4]) << 24 | uint32_t(page2.at[5]) << 16 | uint32_t(page2.at[6]) << 8 |
                              page2.at[7]
                        : 0;
  }
  unsigned long supportedPageCount = 0;
  uint32_t supportedPageMask = 0;

 protected:
  Ret flashOstrand(const char* path, bool flag);
  Ret flashPellorJBOD(const char* path, bool flag);

 private:
  static Ses2Span body(unsigned char* page, unsigned long bufferSize);
  Ret statusQuery(unsigned char& status);
  Ret sendPackets(const unsigned char* image, unsigned long length, unsigned long packet, unsigned char bufferId,
                  bool ostrandMessages);

  Ses2Span page0, page1, page2, page7, page10;
  const unsigned char* supportedPageList = nullptr;
  const unsigned char* firstEnclosureDescriptor = nullptr;
  std::vector<Ses2TypeInfoC*> typeList;
};
