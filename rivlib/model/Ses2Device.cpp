/*
 * Turns the raw SES diagnostic pages of an enclosure into a tree of elements, finds the element
 * that belongs to a drive, and sends new firmware to the enclosure. The page setters check the
 * page code and keep the page with a valid flag; initSESData then walks the kept pages together
 * and adds the children. The configuration and status pages must therefore be set first, and the
 * index lookups work only after initSESData has succeeded. Firmware goes out in packets, each
 * followed by a status query. The page transfers defined here answer -1, which ends a download at
 * its first query.
 */
#include "Ses2Device.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>

#include "RivDebug.h"
#include "TfiReader.h"
#include "Writer.h"
#include "hwio/hwio.h"

namespace {
// A null name matches no class.
bool sesNameIs(const char* name, const char* own) { return name && std::strcmp(name, own) == 0; }

// Bytes of a kept page; a byte beyond the page reads as 0.
uint8_t pageByte(const Buffer& page, size_t i) {
  return i < page.getSize() ? page.getByte(static_cast<uint32_t>(i)) : 0;
}
// Big-endian: bytes 01 2C give 300.
uint32_t pageWord16(const Buffer& page, size_t i) { return (pageByte(page, i) << 8) | pageByte(page, i + 1); }

// Sixteen upper-case digits plus the terminator fill the 17 bytes. The fixed width and case give
// equal addresses equal text.
std::string hexAddress(const Buffer& page, size_t at) {
  char text[17];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X%02X%02X", pageByte(page, at), pageByte(page, at + 1),
                pageByte(page, at + 2), pageByte(page, at + 3), pageByte(page, at + 4), pageByte(page, at + 5),
                pageByte(page, at + 6), pageByte(page, at + 7));
  return text;
}

// Status codes fall into three groups: failed here, done in downloadDone, and the rest, such as
// 0x02, which neither accepts. The packet loops stop only on the failed group.
bool downloadFailed(unsigned char status) { return status >= 0x80 && status <= 0x84; }
bool downloadDone(unsigned char status) { return status == 0x00 || (status >= 0x10 && status <= 0x12); }

// Carries the device's status byte beside the error code, so the caller can see why the download
// stopped.
Ret failedWith(int code, unsigned char status) {
  Ret r(code);
  r.setUnsignedReturn(status);
  return r;
}

void printPacket(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) std::fprintf(stderr, "%c", bytes[i]);
  std::fputs("\n\n", stderr);
}
}  // namespace

// Elements ---------------------------------------------------------------------

SESElement::SESElement(uint32_t s, std::string d, int type) : status(s), descriptor(std::move(d)), elementType(type) {}
// Each class answers to its own name and then asks its base, so "SESElement" matches every element
// class. The counting methods rely on that.
bool SESElement::isInstanceOf(const char* name) const { return sesNameIs(name, "SESElement"); }
void SESElement::writeTo(Writer* w) const {
  w->writeULong("status", status);
  w->writeString("descriptor", descriptor.c_str());
  w->writeInt("elementType", elementType);
}

// The element type is fixed at 1, the value initSESData tests to choose this class.
SESDevice::SESDevice(uint32_t s, std::string d, int protocol)
    : SESElement(s, std::move(d), 1), protocolIdentifier(protocol) {}
bool SESDevice::isInstanceOf(const char* name) const {
  return sesNameIs(name, "SESDevice") || SESElement::isInstanceOf(name);
}
void SESDevice::writeTo(Writer* w) const {
  SESElement::writeTo(w);
  w->writeInt("protocolIdentifier", protocolIdentifier);
}

namespace {
void writeSasFields(Writer* w, const SESSasFields& f) {
  w->writeBool("notAllPhys", f.notAllPhys);
  w->writeBool("eip", f.eip);
  w->writeBool("invalid", f.invalid);
  w->writeULong("elementIndex", f.elementIndex);
  w->writeUShort("descriptorType", static_cast<unsigned short>(f.descriptorType));
  w->writeULong("bayNumber", f.bayNumber);
}
// Gathers the values in a function so that both SAS classes can set fields in their initializer
// lists.
SESSasFields sasFields(bool notAllPhys, bool eip, bool invalid, uint32_t index,
                       EnumSESAdditionalElementDescriptorTypes type, uint32_t bay) {
  SESSasFields f;
  f.notAllPhys = notAllPhys;
  f.eip = eip;
  f.invalid = invalid;
  f.elementIndex = index;
  f.descriptorType = type;
  f.bayNumber = bay;
  return f;
}
}  // namespace

// Protocol 6 is SAS, the same value initSESData checks in the descriptor before it creates this
// class.
SESDeviceSAS::SESDeviceSAS(uint32_t s, std::string d, bool notAllPhys, bool eip, bool invalid, uint32_t index,
                           EnumSESAdditionalElementDescriptorTypes type, uint32_t bay)
    : SESDevice(s, std::move(d), 6), fields(sasFields(notAllPhys, eip, invalid, index, type, bay)) {}
bool SESDeviceSAS::isInstanceOf(const char* name) const {
  return sesNameIs(name, "SESDeviceSAS") || SESDevice::isInstanceOf(name);
}
// Calls SESElement directly and writes the protocol itself, so a field added to SESDevice::writeTo
// has to be added here too.
void SESDeviceSAS::writeTo(Writer* w) const {
  SESElement::writeTo(w);
  w->writeInt("protocolIdentifier", protocolIdentifier);
  writeSasFields(w, fields);
}

// The array variant differs in its fixed element type, 23; it derives from SESElement, so it does
// not answer to "SESDevice".
SESArrayDevice::SESArrayDevice(uint32_t s, std::string d, int protocol)
    : SESElement(s, std::move(d), 23), protocolIdentifier(protocol) {}
bool SESArrayDevice::isInstanceOf(const char* name) const {
  return sesNameIs(name, "SESArrayDevice") || SESElement::isInstanceOf(name);
}
void SESArrayDevice::writeTo(Writer* w) const {
  SESElement::writeTo(w);
  w->writeInt("protocolIdentifier", protocolIdentifier);
}

SESArrayDeviceSAS::SESArrayDeviceSAS(uint32_t s, std::string d, bool notAllPhys, bool eip, bool invalid, uint32_t index,
                                     EnumSESAdditionalElementDescriptorTypes type, uint32_t bay)
    : SESArrayDevice(s, std::move(d), 6), fields(sasFields(notAllPhys, eip, invalid, index, type, bay)) {}
bool SESArrayDeviceSAS::isInstanceOf(const char* name) const {
  return sesNameIs(name, "SESArrayDeviceSAS") || SESArrayDevice::isInstanceOf(name);
}
void SESArrayDeviceSAS::writeTo(Writer* w) const {
  SESElement::writeTo(w);
  w->writeInt("protocolIdentifier", protocolIdentifier);
  writeSasFields(w, fields);
}

// The enclosure ------------------------------------------------------------------

SES2EnclosureDevice::SES2EnclosureDevice()
    : PhysicalDevice(nullptr, nullptr, 0, EnumPhysicalDeviceType(13), nullptr, nullptr, nullptr, nullptr,
                     EnumPhysicalDeviceState(0), nullptr) {}
SES2EnclosureDevice::SES2EnclosureDevice(Adapter* a, Channel* c, int id, const char* v, const char* m,
                                         const char* serial, const char* firmware, EnumPhysicalDeviceState s,
                                         const char* fru)
    : PhysicalDevice(a, c, id, EnumPhysicalDeviceType(13), v, m, serial, firmware, s, fru) {
  rivdebug::constructing("SES2EnclosureDevice");
}
// Only the base part is copied. The kept pages and the lists parsed from them are not, so a copy
// needs its pages set again.
SES2EnclosureDevice::SES2EnclosureDevice(const SES2EnclosureDevice& o) : PhysicalDevice(o) {}
SES2EnclosureDevice::~SES2EnclosureDevice() { rivdebug::destructing("SES2EnclosureDevice"); }

bool SES2EnclosureDevice::isInstanceOf(const char* name) const {
  return sesNameIs(name, "SES2EnclosureDevice") || PhysicalDevice::isInstanceOf(name);
}
void SES2EnclosureDevice::writeTo(Writer* w) const {
  PhysicalDevice::writeTo(w);
  w->writeInt("sesVersionDescriptor", 992);
}

Ret SES2EnclosureDevice::setAlarmState(EnumAlarmState) { return Ret(-1); }
// Answers success without doing anything, which lets the download methods go on where no quiescing
// is provided.
Ret SES2EnclosureDevice::quiesceForDownload(bool) { return Ret(0); }
Ret SES2EnclosureDevice::sendDownloadMicrocodeControlPage(unsigned char, unsigned char, unsigned char, unsigned long,
                                                          unsigned long, Buffer&) {
  return Ret(-1);
}
Ret SES2EnclosureDevice::getDownloadMicrocodeStatusPage(Buffer&) { return Ret(-1); }

// Reads the list of page codes the enclosure offers: a length in bytes 2 and 3, then one code per
// byte from byte 4. For 00 00 00 03 00 01 02 the list becomes 0, 1, 2. The old list goes first, so
// a rejected page leaves it empty.
void SES2EnclosureDevice::setSupportedDiagnosticPages(Buffer page) {
  supportedPages.clear();
  if (page.getSize() <= 4 || page.getByte(0) != 0x00) return;
  const uint32_t n = pageWord16(page, 2);
  // Bounded by the page as well as by its length field, so a truncated page yields the codes it
  // really contains.
  for (uint32_t i = 0; i < n && 4 + i < page.getSize(); ++i) supportedPages.push_back(page.getByte(4 + i));
  supportedPagesValid = true;
}

// Byte 0 of a page is its code. An empty page or one with another code is ignored, and the page
// kept earlier stays in use.
void SES2EnclosureDevice::setStatusPage(Buffer page) {
  if (page.getSize() == 0 || page.getByte(0) != 0x02) return;
  statusPage = page;
  statusPageValid = true;
}
// Optional for initSESData: without this page the elements get empty descriptor texts.
void SES2EnclosureDevice::setElementDescriptorPage(Buffer page) {
  if (page.getSize() == 0 || page.getByte(0) != 0x07) return;
  elementDescriptorPage = page;
  elementDescriptorPageValid = true;
}
// Also optional, but without it no SAS elements are created and the drive lookups find nothing.
void SES2EnclosureDevice::setDeviceElementStatusPage(Buffer page) {
  if (page.getSize() == 0 || page.getByte(0) != 0x0A) return;
  deviceElementStatusPage = page;
  deviceElementStatusPageValid = true;
}

// The page is an 8-byte header, the enclosure descriptors, the type headers of all enclosures,
// then the texts of those headers. One offset runs through all of it, so each part must be stepped
// over completely before the next can be read.
void SES2EnclosureDevice::setConfigurationPage(Buffer page) {
  if (page.getSize() == 0 || page.getByte(0) != 0x01) return;
  try {
    configurationPage = page;
    const Buffer& p = configurationPage;
    const size_t size = p.getSize();
    size_t at = 8;
    unsigned headers = 0;
    // Byte 1 counts the secondary enclosures; the primary one makes it one more, so 0 still means
    // one descriptor.
    const unsigned enclosures = pageByte(p, 1) + 1u;
    for (unsigned e = 0; e < enclosures && at < size; ++e) {
      headers += pageByte(p, at + 2);
      // The length byte leaves out the first four bytes. With a length of 36, a descriptor at
      // offset 8 ends at 48.
      at += pageByte(p, at + 3) + 4u;
    }
    std::vector<ZDRX_SES_TYPE_DESCRIPTOR_HEADER> found;
    // Takes only type headers that lie wholly inside the page, whatever number the enclosures
    // announce.
    for (unsigned h = 0; h < headers && at + 4 <= size; ++h, at += 4)
      found.push_back({pageByte(p, at), pageByte(p, at + 1), pageByte(p, at + 2), pageByte(p, at + 3)});
    std::vector<std::string> texts;
    for (const auto& header : found) {
      const size_t length = header.typeDescriptorTextLength;
      // A header without text takes no room in the text area and adds no entry to the list.
      if (length == 0) continue;
      std::string text;
      // Ends at a zero byte or the end of the page; the offset below still moves by the full
      // length, so the next text is found after padding.
      for (size_t k = 0; k < length && at + k < size && pageByte(p, at + k) != 0; ++k)
        text.push_back(static_cast<char>(pageByte(p, at + k)));
      texts.push_back(text);
      at += length;
    }
    // Parsing works on local lists, so running out of memory during it leaves the member lists
    // unchanged.
    typeDescriptorHeaders.insert(typeDescriptorHeaders.end(), found.begin(), found.end());
    typeDescriptorTexts.insert(typeDescriptorTexts.end(), texts.begin(), texts.end());
    configurationPageValid = true;
  } catch (const std::bad_alloc&) {
    configurationPageValid = false;
  }
}

bool SES2EnclosureDevice::supportsDiagnosticPage(int code) const {
  for (uint8_t c : supportedPages)
    if (c == code) return true;
  return false;
}

// Walks three pages in step: s is the offset in the status page, d in the descriptor page and a in
// the additional element page. The type headers from the configuration page drive the loop, so
// that page must have been set before. Call it once per object, as another call would add the
// children again.
void SES2EnclosureDevice::initSESData() {
  if (!statusPageValid) return;
  try {
    size_t s = 8;
    size_t d = 8;
    // The length field leaves out the first four bytes of the page, so it is also the last offset
    // where a 4-byte descriptor header still fits. With a length of 20 the page has 24 bytes, and
    // a header at 20 is the last possible one.
    const size_t limit = pageWord16(elementDescriptorPage, 2);
    size_t a = 8;
    bool descriptorsUsable = elementDescriptorPageValid;
    const Buffer& status = statusPage;
    const Buffer& names = elementDescriptorPage;
    const Buffer& extra = deviceElementStatusPage;
    // Reads the descriptor at d and moves past it: two length bytes at d + 2, text from d + 4. A
    // null argument only moves on. Once the page is used up, further calls leave the text empty.
    auto nextDescriptor = [&](std::string* text) {
      if (!descriptorsUsable) return;
      const size_t length = pageWord16(names, d + 2);
      if (text)
        for (size_t k = 0; k < length && d + 4 + k < names.getSize(); ++k)
          text->push_back(static_cast<char>(pageByte(names, d + 4 + k)));
      d += length + 4;
      if (d > limit) descriptorsUsable = false;
    };
    for (const auto& header : typeDescriptorHeaders) {
      const int type = header.elementType;
      // Each type starts with an overall entry in both the status and the descriptor page. It is
      // skipped, or the elements would be paired with the data of their predecessors.
      s += 4;
      nextDescriptor(nullptr);
      // A descriptor with length byte 2 takes 4 bytes in all; it is stepped over here, before the
      // individual elements.
      if (deviceElementStatusPageValid && pageByte(extra, a + 1) == 2) a += 4;
      for (unsigned n = 0; n < header.numberOfPossibleElements; ++n) {
        // The first byte lands in the lowest bits, so that statusOfType finds the status code with
        // a mask. Bytes 01 00 00 20 become 0x20000001, and the code is 1.
        const uint32_t word = pageByte(status, s) | (pageByte(status, s + 1) << 8) | (pageByte(status, s + 2) << 16) |
                              (static_cast<uint32_t>(pageByte(status, s + 3)) << 24);
        std::string text;
        nextDescriptor(&text);
        RaidObject* child = nullptr;
        // Types 1 and 23 begin with protocol 15 and are replaced below if a SAS descriptor
        // follows. Type 0x83 gets no child, yet its status and text are still consumed.
        if (type == 1)
          child = new SESDevice(word, text, 15);
        else if (type == 23)
          child = new SESArrayDevice(word, text, 15);
        else if (type != 0x83)
          child = new SESElement(word, text, type);
        // Only these two types take entries from the additional page here; for others the offset a
        // must stay where it is.
        if ((type == 1 || type == 23) && deviceElementStatusPageValid) {
          const uint8_t first = pageByte(extra, a);
          // The low four bits hold the protocol, and 6 is SAS. Other protocols keep the plain
          // child.
          if ((first & 0x0F) == 6) {
            // Bit 4 says that the descriptor includes an element index. That inserts two bytes, so
            // the phy count moves from a + 2 to a + 4 and the phy list from a + 4 to a + 8.
            const bool eip = (first & 0x10) != 0;
            const unsigned phys = eip ? pageByte(extra, a + 4) : pageByte(extra, a + 2);
            const bool notAll = (pageByte(extra, eip ? a + 5 : a + 3) & 1) != 0;
            // The type is in the top two bits: 0x40 gives 1.
            const auto descType = EnumSESAdditionalElementDescriptorTypes(eip ? pageByte(extra, a + 5) >> 6 : 0);
            // 0x7FFFFFFF stands for an index or bay that the short form does not carry.
            const uint32_t index = eip ? pageByte(extra, a + 3) : 0x7FFFFFFF;
            const uint32_t bay = eip ? pageByte(extra, a + 7) : 0x7FFFFFFF;
            const bool invalid = eip && (first & 0x80) != 0;
            RaidObject* sas =
                type == 1
                    ? static_cast<RaidObject*>(new SESDeviceSAS(word, text, notAll, eip, invalid, index, descType, bay))
                    : new SESArrayDeviceSAS(word, text, notAll, eip, invalid, index, descType, bay);
            // The replacement already exists at this point and took over the same status and text,
            // so the plain child can go.
            delete child;
            child = sas;
            // The length byte leaves out the first two bytes. With length 34 the end is a + 36; a
            // list starting at a + 8 then has room for exactly one 28-byte phy entry.
            const size_t end = a + pageByte(extra, a + 1) + 2;
            size_t phy = a + (eip ? 8 : 4);
            // Limited by the announced count, the end of this descriptor and the end of the page,
            // so a wrong count cannot pull in the next descriptor.
            for (unsigned k = 0; k < phys && phy + 28 <= end && phy + 28 <= extra.getSize(); ++k, phy += 28) {
              // In a phy entry bytes 4 to 11 are the attached address, 12 to 19 the phy's own
              // address and 20 its identifier. The other arguments are fixed values, not read from
              // the page.
              auto* p =
                  new SASPhy(pageByte(extra, phy + 20), hexAddress(extra, phy + 12), 0, 0, 0,
                             hexAddress(extra, phy + 4), 0, 0, EnumSASDeviceType(0), EnumSASNegotiatedLinkRate(0),
                             EnumSASProgrammedLinkRate(0), EnumSASProgrammedLinkRate(0), EnumSASHardwareLinkRate(9),
                             EnumSASHardwareLinkRate(9), 0, false, 0, EnumSASRoutingType(0));
              child->addChild(p);
            }
          }
          // Done for every protocol, so the next element starts at its own descriptor even if this
          // one was not SAS.
          a += pageByte(extra, a + 1) + 2u;
        }
        if (child) addChild(child);
        s += 4;
      }
    }
    // Set only after the complete walk. If memory runs out, children added so far remain, but the
    // flag keeps indexForDrive from using them.
    sesDataValid = true;
  } catch (const std::bad_alloc&) {
    sesDataValid = false;
  }
}

// Compares the SAS addresses of the drive's phys with those of each element of the given class.
// The result is the position within that class, not a bay number or element index; 0x7FFFFFFF
// means no match, no drive or no parsed data. The search does not stop early, so the last matching
// element wins.
uint32_t SES2EnclosureDevice::indexForDrive(PhysicalDevice* drive, const char* className) {
  if (!sesDataValid || !drive) return 0x7FFFFFFF;
  FilterCollection elements(this);
  elements.apply(className, false);
  // The vector belongs to the caller and is freed here; the phys it points to are not.
  std::unique_ptr<std::vector<RaidObject*>> drivePhys(drive->getSASPhys());
  uint32_t answer = 0x7FFFFFFF;
  for (int i = 0; i < elements.size(); ++i) {
    std::unique_ptr<std::vector<RaidObject*>> phys(elements.elementAt(i)->getSASPhys());
    for (RaidObject* p : *phys)
      for (RaidObject* q : *drivePhys)
        if (static_cast<SASPhy*>(p)->sasAddress == static_cast<SASPhy*>(q)->sasAddress)
          answer = static_cast<uint32_t>(i);
  }
  return answer;
}
uint32_t SES2EnclosureDevice::getDeviceIndexForDrive(PhysicalDevice* drive) {
  return indexForDrive(drive, "SESDeviceSAS");
}
uint32_t SES2EnclosureDevice::getArrayDeviceIndexForDrive(PhysicalDevice* drive) {
  return indexForDrive(drive, "SESArrayDeviceSAS");
}

// Finds element n of a type, counting from 0 in the order the children were added, and returns the
// low four bits of its status. If there are not that many elements the answer is 6.
int SES2EnclosureDevice::statusOfType(int type, unsigned short n) const {
  unsigned short seen = 0;
  for (RaidObject* child : children) {
    // The name check has to come before the cast, since children may hold objects of other
    // classes.
    if (!child->isInstanceOf("SESElement")) continue;
    const SESElement* e = static_cast<const SESElement*>(child);
    if (e->getType() != type) continue;
    if (seen++ == n) return static_cast<int>(e->getStatus() & 0x0F);
  }
  return 6;
}
// Valid arguments for getFanStatus run from 0 to this count minus 1. Type 3 is the fan type, as
// type 2 is the power supply.
int SES2EnclosureDevice::getFanCount() const {
  int n = 0;
  for (RaidObject* c : children)
    if (c->isInstanceOf("SESElement") && static_cast<const SESElement*>(c)->getType() == 3) ++n;
  return n;
}
int SES2EnclosureDevice::getPowerSupplyCount() const {
  int n = 0;
  for (RaidObject* c : children)
    if (c->isInstanceOf("SESElement") && static_cast<const SESElement*>(c)->getType() == 2) ++n;
  return n;
}
int SES2EnclosureDevice::getFanStatus(unsigned short n) const { return statusOfType(3, n); }
int SES2EnclosureDevice::getPowerSupplyStatus(unsigned short n) const { return statusOfType(2, n); }

// Fetches the download status page and picks out the two status bytes of one subenclosure. Returns
// the transfer's own error if that failed, or -2 for a wrong page or an unknown subenclosure.
Ret SES2EnclosureDevice::getDownloadMicrocodeStatus(int subenclosure, unsigned char& status,
                                                    unsigned char& additionalStatus) {
  // 0xFF belongs to neither the done nor the failed group, so a failed query cannot pass for
  // either.
  status = additionalStatus = 0xFF;
  Buffer page(1);
  Ret r = getDownloadMicrocodeStatusPage(page);
  if (r.getReturn() != 0) return r;
  if (pageByte(page, 0) != 0x0E) return Ret(-2);
  const unsigned secondary = pageByte(page, 1);
  size_t at = 8;
  // With no secondary enclosures the single descriptor at offset 8 is taken without comparing its
  // id. Otherwise there is one descriptor more than the secondary count, 16 bytes apart: a count
  // of 2 means offsets 8, 24 and 40.
  if (secondary != 0) {
    bool found = false;
    for (unsigned k = 0; k <= secondary; ++k, at += 16)
      if (pageByte(page, at + 1) == subenclosure) {
        found = true;
        break;
      }
    if (!found) return Ret(-2);
  }
  status = pageByte(page, at + 2);
  additionalStatus = pageByte(page, at + 3);
  std::fprintf(stderr, "Download microcode status %02x, additional status %02x\n", status, additionalStatus);
  return Ret(0);
}

// Chooses the download method by the start of the model name, so trailing padding or a longer name
// still matches. The comparison is case-sensitive, and other models get -1.
Ret SES2EnclosureDevice::upgradeFirmware(const char* path, bool flag) {
  if (std::strncmp(model, "472SAS", 6) == 0) return flashOstrand(path, flag);
  if (std::strncmp(model, "VELdrak K70", 11) == 0) return flashPellorJBOD(path, flag);
  std::fprintf(stderr, "SES2EnclosureDevice::upgradeFirmware, not supported '%s'\n", model);
  return Ret(-1);
}

// Polls until the enclosure no longer reports 0x02. The last status goes back through the
// reference, and ok is true only if it is in the done group; each other way out returns a nonzero
// result.
Ret SES2EnclosureDevice::waitForDownloadEnd(bool& ok, unsigned char& last) {
  ok = false;
  // A steady clock keeps the limit correct when the system time is changed during the wait.
  const int64_t deadline = hwio::steady_ms() + downloadWaitLimitMs();
  while (true) {
    unsigned char additional = 0;
    Ret r = getDownloadMicrocodeStatus(0, last, additional);
    if (r.getReturn() != 0) return r;
    if (last != 0x02) break;
    // Saving: pause between polls, and give up once the wait is over.
    if (hwio::steady_ms() >= deadline) return failedWith(-10, last);
    hwio::sleep_ms(downloadPollPauseMs());
  }
  if (!downloadDone(last)) return failedWith(-10, last);
  ok = true;
  return Ret(0);
}

Ret SES2EnclosureDevice::flashOstrand(const char* path, bool) {
  std::fprintf(stderr, "SES2EnclosureDevice::flashOstrand, %s\n", path ? path : "");
  if (!path) return Ret(-2);
  std::ifstream in(path, std::ios::binary);
  if (!in) return Ret(-2);
  std::vector<uint8_t> image;
  image.reserve(0x100000);
  char chunk[4096];
  // Reads on at exactly 0x100000 bytes to find out whether more follows. A file of that size gets
  // an empty read and passes; one byte more pushes the size over the limit and it is refused
  // below.
  while (image.size() <= 0x100000) {
    in.read(chunk, sizeof chunk);
    const std::streamsize got = in.gcount();
    image.insert(image.end(), chunk, chunk + got);
    if (got < static_cast<std::streamsize>(sizeof chunk)) break;
  }
  if (in.bad() || image.size() > 0x100000) return Ret(-2);
  std::fprintf(stderr, "Bytes read from file = %d\n", static_cast<int>(image.size()));
  const unsigned long length = image.size();
  // 1300 bytes make 2 packets of 512 and a runt of 276.
  const unsigned long packets = length / 512, runt = length % 512;
  unsigned char status = 0, additional = 0;
  Ret r = getDownloadMicrocodeStatus(0, status, additional);
  if (r.getReturn() != 0) return r;
  // Starts only from the idle status 0x00; anything else returns -6 before the enclosure has been
  // quiesced.
  if (status != 0x00) return Ret(-6);
  r = quiesceForDownload(true);
  if (r.getReturn() != 0) return r;
  Buffer packet(512);
  for (unsigned long i = 0; i < packets; ++i) {
    std::memcpy(packet.getAddr(), image.data() + i * 512, 512);
    std::fprintf(stderr, "Packet %d data (%d bytes):\n", static_cast<int>(i), 512);
    printPacket(image.data() + i * 512, 512);
    std::fputs("Sending download microcode control page\n", stderr);
    // Each packet carries its offset and the length of the whole image; the status page read right
    // after it decides whether to go on.
    sendDownloadMicrocodeControlPage(0, 7, 2, i * 512, length, packet);
    r = getDownloadMicrocodeStatus(0, status, additional);
    if (r.getReturn() != 0) return r;
    if (downloadFailed(status)) return failedWith(-10, status);
  }
  if (runt != 0) {
    // The buffer is cut to the runt size so that no bytes of the previous packet are sent along.
    packet.Alloc(static_cast<uint32_t>(runt), false);
    std::memcpy(packet.getAddr(), image.data() + packets * 512, runt);
    std::fprintf(stderr, "Runt packet data (%d bytes):\n", static_cast<int>(runt));
    printPacket(image.data() + packets * 512, runt);
    std::fprintf(stderr, "Sending download microcode control page, runt size = %d\n", static_cast<int>(runt));
    sendDownloadMicrocodeControlPage(0, 7, 2, packets * 512, length, packet);
    r = getDownloadMicrocodeStatus(0, status, additional);
    if (r.getReturn() != 0) return r;
    if (downloadFailed(status)) return failedWith(-10, status);
  }
  std::fputs("Download finished\n", stderr);
  bool ok = false;
  r = waitForDownloadEnd(ok, status);
  if (!ok) return r;
  quiesceForDownload(false);
  return Ret(0);
}

// Checks a container file against this enclosure and then sends several images from it, one
// complete download after another. All checks on signature, level and names come before the first
// packet.
Ret SES2EnclosureDevice::flashPellorJBOD(const char* path, bool) {
  std::fprintf(stderr, "SES2EnclosureDevice::flashPellorJBOD, %s\n", path ? path : "");
  if (!path) return Ret(-2);
  TfiReader reader(path);
  Ret refused(-2);
  if (!reader.getImage()) {
    refused.setAPIReturn(28);
    return refused;
  }
  static const char kSignature[27] = "Zendrix Target Flash Image";
  // The size includes the terminating zero, so a header whose text merely begins with the
  // signature is refused.
  if (std::memcmp(reader.getHeaderSignature(), kSignature, sizeof kSignature) != 0) {
    refused.setAPIReturn(21);
    return refused;
  }
  // A comparison of text over at most 8 characters, not of numbers: a device at "0109" is refused
  // when the file asks for "0110".
  if (std::strncmp(firmwareLevel, reader.getMinDeviceVersionToUpgradeFrom(), 8) < 0) return Ret(-2);
  // Four characters of vendor and model have to agree.
  if (std::strncmp(reader.getVendorID(), vendor, 4) != 0 || std::strncmp(reader.getDeviceID(), model, 4) != 0)
    return Ret(-2);
  std::vector<uint32_t> types;
  if (std::strncmp(model, "VELDRAK K70", 11) == 0 || std::strncmp(model, "VELdrak K70", 11) == 0)
    types = {0x1012, 0x1011, 0x1010};
  if (reader.getImageCount() < types.size()) return Ret(-10);
  for (uint32_t type : types) {
    const uint32_t index = reader.getImageIndex(type);
    // 0x7FFFFFFF means that the file has no image of this type; the second test guards the calls
    // below against an index past the end.
    if (index == 0x7FFFFFFF || index >= reader.getImageCount()) return Ret(-10);
    // An image with this rule value is passed over without counting as an error.
    if (reader.getImageRule(index) == 0x7FFFFFFF) continue;
    const uint8_t* bytes = reader.getImage(index);
    if (!bytes) return Ret(-10);
    const unsigned long length = reader.getImageLength(index);
    // 1000 bytes make 3 packets of 256 and a runt of 232.
    const unsigned long packets = length / 256, runt = length % 256;
    unsigned char status = 0, additional = 0;
    Ret r = getDownloadMicrocodeStatus(0, status, additional);
    if (r.getReturn() != 0) {
      std::fprintf(stderr, "Bad status command return: %d\n", r.getReturn());
      return r;
    }
    // Tested anew for each image, so the next one does not start while the enclosure reports
    // anything but idle.
    if (status != 0x00) return Ret(-6);
    r = quiesceForDownload(true);
    if (r.getReturn() != 0) return r;
    // The image type selects the target buffer: 0x1012 goes to 3, 0x1011 to 2 and 0x1010 to 1.
    const unsigned char bufferID = type == 0x1012 ? 3 : type == 0x1011 || type == 0x1021 ? 2 : 1;
    Buffer packet(256);
    for (unsigned long j = 0; j < packets; ++j) {
      std::memcpy(packet.getAddr(), bytes + j * 256, 256);
      std::fprintf(stderr, "Sending packet %d[of %d] data, dataPtr %p  (%d bytes) offset %d, imageSize %d \n",
                   static_cast<int>(j), static_cast<int>(packets), static_cast<const void*>(bytes + j * 256), 256,
                   static_cast<int>(j * 256), static_cast<int>(length));
      sendDownloadMicrocodeControlPage(0, 7, bufferID, j * 256, length, packet);
      r = getDownloadMicrocodeStatus(0, status, additional);
      if (r.getReturn() != 0) return r;
      if (downloadFailed(status)) return failedWith(-10, status);
    }
    if (runt != 0) {
      // A separate buffer of exactly the runt length, so the transfer does not include old bytes
      // from the packet buffer.
      Buffer last(static_cast<uint32_t>(runt), bytes + packets * 256);
      sendDownloadMicrocodeControlPage(0, 7, bufferID, packets * 256, length, last);
      r = getDownloadMicrocodeStatus(0, status, additional);
      if (r.getReturn() != 0) return r;
      if (downloadFailed(status)) return failedWith(-10, status);
    }
    bool ok = false;
    // The image must be completely taken over before the next one begins, because each download
    // starts again at offset 0.
    r = waitForDownloadEnd(ok, status);
    if (!ok) {
      std::fprintf(stderr, "Download failed: status = %d\n", status);
      return r;
    }
    // Ends the quiesce of this image; the next pass requests its own.
    quiesceForDownload(false);
  }
  std::fputs("Download of all images successful\n", stderr);
  return Ret(0);
}
