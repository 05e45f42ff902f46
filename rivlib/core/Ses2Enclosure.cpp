/*
 * Turns the raw diagnostic pages of a SCSI enclosure into a tree of element objects, and sends
 * firmware images to the enclosure. InitPage1 builds the type list that the parsers of pages 2, 7
 * and 10 walk to attach status, descriptor text and additional data, after which AddSesChildren
 * makes one object for each element. Pages are not copied: records are spans into the caller's
 * buffers, which must outlive them. For firmware, upgradeFirmware picks a flash routine by model;
 * it checks the image, sends it through sendPackets and reads the enclosure's status after each
 * packet.
 */
#include "Ses2Enclosure.h"

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <typeinfo>

#include "RivDebug.h"
#include "TfiReader.h"
#include "hwio/hwio.h"

namespace {

// Compared with sizeof, so the terminating zero counts too: 27 bytes must match, the 26 letters
// and spaces and the zero after them. A longer text that merely begins this way is rejected.
const char sesTfiSignature[] = "Zendrix Target Flash Image";

bool sesFailureStatus(unsigned char s) { return s >= 0x80 && s <= 0x84; }
// A status in neither group, such as 1 or 2, lets sendPackets go on; after the last packet 2 means
// poll again, and any other value outside this group ends the download with -10.
bool sesCompletionStatus(unsigned char s) { return s == 0 || s == 0x10 || s == 0x11 || s == 0x12; }

// Compares the first n characters as the C library's strncmp does.
int sesCompare(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n); }

Ret sesRet(int code, int api = 0) {
  Ret r(code);
  r.setAPIReturn(api);
  return r;
}

}  // namespace

// ---- Element blocks -----------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
#define SES_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SES_ASAN 1
#endif
#endif
#ifdef SES_ASAN
#include <sanitizer/asan_interface.h>
// A deleted node's slot stays in its block until the block goes: poisoned,
// a use of the node after its deletion is still reported.
#define SES_POISON(at, size) ASAN_POISON_MEMORY_REGION(at, size)
#else
#define SES_POISON(at, size) ((void)(at), (void)(size))
#endif

// Equal slots, each the owning block's address and then a node.
class Ses2ElementBlock {
 public:
  // Room for that many nodes; the maker holds the block until done().
  static Ses2ElementBlock* make(size_t nodes, size_t nodeSize) {
    // One allocation holds the block's own fields and then the slots. With 8-byte pointers and
    // alignment and a node of 100 bytes, the node rounds up to 104 and the slot becomes 112; ten
    // nodes take 1120 bytes after the block's fields.
    const size_t slotSize = header + round(nodeSize);
    void* raw = ::operator new(round(sizeof(Ses2ElementBlock)) + nodes * slotSize);
    return new (raw) Ses2ElementBlock(nodes, slotSize);
  }
  // The next slot for a node of that size, or null when there is none.
  void* take(size_t nodeSize) {
    // A derived class can be larger than the node size the block was made for, hence the size
    // check beside the count. The counter is not atomic, so slots must be taken by one thread at a
    // time.
    if (taken == slots || header + nodeSize > slotSize) return nullptr;
    unsigned char* at = reinterpret_cast<unsigned char*>(this) + round(sizeof(Ses2ElementBlock)) + taken++ * slotSize;
    *reinterpret_cast<Ses2ElementBlock**>(at) = this;
    return at + header;
  }
  // The maker's hold goes, and with it the slots it left unused.
  void done() { drop(slots - taken + 1); }
  // The node's slot is given up; the block goes with its last holder.
  static void release(void* node) {
    unsigned char* at = static_cast<unsigned char*>(node) - header;
    Ses2ElementBlock* block = *reinterpret_cast<Ses2ElementBlock**>(at);
    // The owner is read before this, since the poisoned range includes the pointer in front of the
    // node. Poisoning also comes before the drop, which may free the whole block.
    SES_POISON(at, block->slotSize);
    block->drop(1);
  }

 private:
  // A node needs no more than its own alignment: a wider header and slot
  // would only add to the bytes each of tens of thousands of nodes takes.
  static constexpr size_t header = alignof(Ses2ElementC) > sizeof(void*) ? alignof(Ses2ElementC) : sizeof(void*);
  static constexpr size_t round(size_t n) { return (n + header - 1) / header * header; }
  // The count starts at the slots plus one for the maker. With 10 slots and 7 taken, it starts at
  // 11, done() subtracts 4 and leaves 7, one for each node; if none was taken, done() subtracts 11
  // and frees the block at once. Taking after done() would hand out a slot with no hold behind it.
  Ses2ElementBlock(size_t slots, size_t slotSize) : holders(slots + 1), slots(slots), slotSize(slotSize) {}
  void drop(size_t n) {
    // fetch_sub gives the value before the subtraction, so equality with n means the count has
    // just reached zero and this caller alone frees the block. The acquire-release order makes
    // what other threads did to their nodes visible before the memory goes.
    if (holders.fetch_sub(n, std::memory_order_acq_rel) != n) return;
    this->~Ses2ElementBlock();
    ::operator delete(static_cast<void*>(this));
  }
  // Every slot, taken or not, and its maker until done: a slot taken costs
  // no count of its own, however many the block holds.
  std::atomic<size_t> holders;
  size_t slots, taken = 0, slotSize;
};

// A node made alone gets a block with a single slot, so operator delete can treat it like a node
// from a shared block. After done() the node is the last holder, and deleting it frees the block.
void* Ses2ElementC::operator new(std::size_t size) {
  Ses2ElementBlock* block = Ses2ElementBlock::make(1, size);
  void* node = block->take(size);
  block->done();
  return node;
}

void* Ses2ElementC::operator new(std::size_t size, Ses2ElementBlock& block) {
  void* node = block.take(size);
  return node != nullptr ? node : operator new(size);
}

void Ses2ElementC::operator delete(void* node) {
  if (node != nullptr) Ses2ElementBlock::release(node);
}

// Called by the language when a constructor throws inside new (block): without this matching form
// the slot would keep its hold and the block would not be freed.
void Ses2ElementC::operator delete(void* node, Ses2ElementBlock&) { operator delete(node); }

// ---- Elements ---------------------------------------------------------------

Ses2ElementC::Ses2ElementC(Ses2EnclosureC* e, Ses2TypeInfoC* t, Ses2ElementInfoC* el)
    : Ses2ElementLinks{e, el, t} {
  rivdebug::constructing("Ses2ElementC");
  if (e != nullptr) e->addNewElement(this);
  if (el == nullptr || !el->hasAdditional()) return;
  const Ses2ElementInfoC::AdditionalFields f = el->additionalFields();
  if (f.protocol == 6 && f.numPhy != 0) {
    if (const unsigned char* p0 = el->Phy0()) addChild(new SasPhyC(SasPhyC::ses2PhyDescriptor, p0), true);
    if (f.numPhy > 1)
      if (const unsigned char* p1 = el->Phy1()) addChild(new SasPhyC(SasPhyC::ses2PhyDescriptor, p1), true);
  }
}

Ses2ElementC::~Ses2ElementC() {
  rivdebug::destructing("Ses2ElementC");
  if (!children.empty()) deleteChildren();
}

namespace {
// A WriterC as an XmlAttributeBlock is written to.
struct ToWriter {
  WriterC* w;
  void number(const char* name, unsigned long long value) { w->write(name, value); }
  void flag(const char* name, bool value) { w->write(name, value); }
  void text(const char* name, const char* text, unsigned long maxLength) { w->write(name, maxLength, text); }
};

// The most an element writes into an attribute block besides its
// descriptor's text: fourteen names, their quotes and values of at most
// twenty digits (about 300 bytes).
constexpr size_t sesElementAttributeRoom = 512;
}  // namespace

// What an element writes after StorObjectC's attributes, read from its
// records in one pass: the same values as the records' accessors give.
struct Ses2ElementC::Attributes {
  unsigned char elementType = 0;
  uint32_t status = 0;
  const char* descriptor = "";
  unsigned long descriptorLength = 0;
  bool additional = false;
  Ses2ElementInfoC::AdditionalFields addl;
  const PhysicalDeviceC* device = nullptr;
};

Ses2ElementC::Attributes Ses2ElementC::attributes() const {
  Attributes a;
  const Ses2TypeInfoC* t = type;
  if (t != nullptr) a.elementType = t->elementType();
  a.device = device;
  if (element == nullptr) return a;
  // A copy of the records: each is then read in place, not through a pointer.
  const Ses2ElementInfoC info = *element;
  // The first status byte becomes the lowest eight bits whatever the machine's byte order: bytes
  // 01 02 03 04 give 0x04030201, written as 67305985.
  if (info.status.has(4))
    a.status = uint32_t(info.status.at[0]) | uint32_t(info.status.at[1]) << 8 | uint32_t(info.status.at[2]) << 16 |
               uint32_t(info.status.at[3]) << 24;
  unsigned long length = info.DescriptorLength();
  if (length != 0 && info.descriptor.size - 4 < length) length = info.descriptor.size - 4;
  if (length != 0) {
    a.descriptor = reinterpret_cast<const char*>(info.descriptor.at + 4);
    a.descriptorLength = length;
  }
  if (!info.hasAdditional()) return a;
  a.additional = true;
  a.addl = info.additionalFields();
  return a;
}

template <class Out>
void Ses2ElementC::writeOwn(Out& out, const Attributes& a) {
  // Out is an XmlAttributeBlock or ToWriter, so both ways of writing share one list of names and
  // one order. A value added here also counts against sesElementAttributeRoom.
  out.number("elementType", a.elementType);
  out.number("status", a.status);
  out.text("descriptor", a.descriptor, a.descriptorLength);
  if (a.additional) {
    const Ses2ElementInfoC::AdditionalFields& f = a.addl;
    out.number("protocolIdentifier", f.protocol);
    if (f.protocol == 6) out.number("notAllPhys", f.notAllPhys);
    out.flag("eip", f.eip);
    out.flag("invalid", f.invalid);
    out.number("descriptorType", f.descriptorType);
    out.number("elementIndex", f.elementIndex);
    out.number("bayNumber", f.bayNumber);
  }
  if (a.device != nullptr) {
    const PhysicalDeviceC& d = *a.device;
    out.number("deviceID", d.deviceID);
    out.number("channelID", d.channel ? d.channel->channelID : RIV_NOT_SET);
  }
}

void Ses2ElementC::writeTo(WriterC* w) const {
  const Attributes a = attributes();
  // An enclosure writes its elements by the ten thousand: a node of this
  // very class without attachment at once where the writer allows; its type
  // name needs no look for bytes to escape.
  if (attachment == nullptr && &typeid(*this) == &typeid(Ses2ElementC)) {
    XmlAttributeBlock block(w, sesElementAttributeRoom + a.descriptorLength);
    if (block.ok()) {
      // Stands for what StorObjectC::writeTo puts first on the slower path; if the type name or
      // those attributes change, this text has to change with them.
      block.words(" typeName=\"SESElement\" attachmentType=\"none\"");
      writeOwn(block, a);
      if (block.done()) return;
    }
  }
  StorObjectC::writeTo(w);
  ToWriter out{w};
  writeOwn(out, a);
}

// ---- The enclosure and its pages ----------------------------------------------

Ses2EnclosureC::Ses2EnclosureC(ChannelC* ch, DeviceInterfaceC* in, const char* v, const char* m, const char* fw,
                               const char* sn, const char* fru)
    : EnclosureC(ch, in, v, m, fw, sn, fru) {
  rivdebug::constructing("Ses2EnclosureC");
}

Ses2EnclosureC::~Ses2EnclosureC() {
  rivdebug::destructing("Ses2EnclosureC");
  // Elements point into the type infos, so they go before the infos are deleted.
  deleteChildren();
  for (Ses2TypeInfoC* t : typeList) delete t;
  typeList.clear();
}

void Ses2EnclosureC::writeTo(WriterC* w) const { PhysicalDeviceC::writeTo(w); }

Ses2Span Ses2EnclosureC::body(unsigned char* page, unsigned long bufferSize) {
  Ses2Span s;
  if (page == nullptr || bufferSize < 4) return s;
  // Bytes 2 and 3 hold the length after the 4-byte header, high byte first: 01 2C gives 300 + 4 =
  // 304. With a buffer of 256 bytes the span is cut to 256, so later bounds checks need only the
  // span. A null page or one under 4 bytes yields an empty span.
  const unsigned long stated = 4ul + (unsigned long)(page[2] << 8 | page[3]);
  s.at = page;
  s.size = stated < bufferSize ? stated : bufferSize;
  return s;
}

void Ses2EnclosureC::InitPage0(unsigned char* page, unsigned long bufferSize) {
  page0 = body(page, bufferSize);
  supportedPageCount = 0;
  supportedPageList = nullptr;
  for (unsigned long i = 4; i < page0.size; ++i) {
    const unsigned char code = page0.at[i];
    if (code > 0x1F) break;
    ++supportedPageCount;
    supportedPageMask |= 1u << code;
  }
  if (supportedPageCount != 0) supportedPageList = page0.at + 4;
}

bool Ses2EnclosureC::supportsDiagnosticPage(int code) const {
  for (unsigned long i = 0; i < supportedPageCount; ++i)
    if (supportedPageList[i] == code) return true;
  return false;
}

void Ses2EnclosureC::InitPage1(unsigned char* page, unsigned long bufferSize) {
  // Elements point into the type list: a new configuration page replaces both.
  deleteChildren("SESElement");
  for (Ses2TypeInfoC* t : typeList) delete t;
  typeList.clear();
  page1 = body(page, bufferSize);
  firstEnclosureDescriptor = page1.has(9) ? page1.at + 8 : nullptr;
  if (!page1.has(8)) return;
  unsigned long pos = 8, total = 0;
  // Byte 1 counts the enclosures beyond the first. Their descriptors are walked to add up the type
  // counts; a length byte of 36 moves pos by 40. A descriptor header cut off by the page's end
  // leaves the type list empty.
  const unsigned enclosures = page1.at[1] + 1u;
  for (unsigned i = 0; i < enclosures; ++i) {
    if (pos + 4 > page1.size) return;
    total += page1.at[pos + 2];
    pos += page1.at[pos + 3] + 4ul;
  }
  for (unsigned long t = 0; t < total && pos + 4 <= page1.size; ++t, pos += 4) {
    Ses2TypeInfoC* info = new Ses2TypeInfoC;
    info->header.at = page1.at + pos;
    info->header.size = 4;
    // Sized once here and not again: elements later keep pointers into this vector, and a resize
    // would leave them dangling.
    info->elements.resize(page1.at[pos + 1]);
    typeList.push_back(info);
  }
  for (Ses2TypeInfoC* info : typeList) {
    const unsigned long length = info->header.at[3];
    if (pos < page1.size) {
      info->text.at = page1.at + pos;
      info->text.size = length < page1.size - pos ? length : page1.size - pos;
    }
    pos += length;
  }
}

void Ses2EnclosureC::InitPage2(unsigned char* page, unsigned long bufferSize) {
  page2 = body(page, bufferSize);
  // Records start after 8 bytes and follow the type list: one overall record, then one for each
  // element. A type with two elements takes offsets 8, 12 and 16, and the next type starts at 20.
  // InitPage1 must therefore have run on the matching configuration page.
  unsigned long pos = 8;
  for (Ses2TypeInfoC* info : typeList) {
    if (pos + 4 > page2.size) return;
    info->overallStatus = Ses2Span{page2.at + pos, 4};
    pos += 4;
    for (Ses2ElementInfoC& e : info->elements) {
      if (pos + 4 > page2.size) return;
      e.status = Ses2Span{page2.at + pos, 4};
      pos += 4;
    }
  }
}

void Ses2EnclosureC::InitPage7(unsigned char* page, unsigned long bufferSize) {
  page7 = body(page, bufferSize);
  unsigned long pos = 8;
  auto next = [&](Ses2Span& out) {
    if (pos + 4 > page7.size) return false;
    // Descriptors vary in length: bytes 2 and 3 of 00 0C make 16 bytes with the header. The span
    // is cut at the page's end while pos takes the full length, so the next call finds no room and
    // parsing stops.
    const unsigned long length = 4ul + (unsigned long)(page7.at[pos + 2] << 8 | page7.at[pos + 3]);
    out = Ses2Span{page7.at + pos, length < page7.size - pos ? length : page7.size - pos};
    pos += length;
    return true;
  };
  for (Ses2TypeInfoC* info : typeList) {
    if (!next(info->overallDescriptor)) return;
    for (Ses2ElementInfoC& e : info->elements)
      if (!next(e.descriptor)) return;
  }
}

void Ses2EnclosureC::InitPage10(unsigned char* page, unsigned long bufferSize) {
  page10 = body(page, bufferSize);
  unsigned long pos = 8;
  auto span = [&]() {
    const unsigned long length = page10.at[pos + 1] + 2ul;
    return Ses2Span{page10.at + pos, length < page10.size - pos ? length : page10.size - pos};
  };
  for (Ses2TypeInfoC* info : typeList) {
    // Other element types are skipped without moving pos, as they are taken to have no descriptors
    // in this page; moving it would shift the records of the types that follow.
    if (info->elementType() != 0x01 && info->elementType() != 0x17) continue;
    if (pos + 2 > page10.size) return;
    const bool eip = (page10.at[pos] & 0x10) != 0;
    (eip ? info->overallAdditionalEip : info->overallAdditional) = span();
    // A 2-byte descriptor is the type's own; any other also serves the first element.
    if (page10.at[pos + 1] == 2) pos += 4;
    for (Ses2ElementInfoC& e : info->elements) {
      if (pos + 2 > page10.size) return;
      const unsigned long length = page10.at[pos + 1] + 2ul;
      ((page10.at[pos] & 0x10) ? e.additionalEip : e.additional) = span();
      pos += length;
    }
  }
}

// Run after the page parsers: the element constructor reads the additional data to decide on phys,
// so an element made before page 10 is parsed gets none. Nothing here removes earlier elements;
// InitPage1 does that.
void Ses2EnclosureC::AddSesChildren() {
  // A configuration page can declare many thousands of elements: the list
  // and its index are sized once, not regrown and rehashed step by step.
  size_t count = 0;
  for (Ses2TypeInfoC* info : typeList) count += info->elements.size();
  reserveChildren(count);
  for (Ses2TypeInfoC* info : typeList) {
    if (info->elements.empty()) continue;
    Ses2ElementBlock* block = Ses2ElementBlock::make(info->elements.size(), sizeof(Ses2ElementC));
    // A guard rather than a plain call, so the maker's hold also goes when a constructor throws
    // midway; the elements already made keep the block alive.
    struct Done {
      Ses2ElementBlock* block;
      ~Done() { block->done(); }
    } done{block};
    for (Ses2ElementInfoC *at = info->elements.data(), *end = at + info->elements.size(); at != end; ++at)
      new (*block) Ses2ElementC(this, info, at);
  }
}

// ---- Firmware download -------------------------------------------------------

Ret Ses2EnclosureC::quiesceForDownload(bool) { return Ret(0); }

// This body sends nothing and answers -1, as does the status page request below. A class that can
// be flashed has to supply both, or the first checked statusQuery ends the flash before a packet
// goes out.
Ret Ses2EnclosureC::sendDownloadMicrocodeControlPage(unsigned char, unsigned char, unsigned char, unsigned long,
                                                     unsigned long, Buffer&) {
  return Ret(-1);
}

Ret Ses2EnclosureC::getDownloadMicrocodeStatusPage(Buffer&) { return Ret(-1); }

Ret Ses2EnclosureC::getDownloadMicrocodeStatus(int subenclosureId, unsigned char& status,
                                               unsigned char& additionalStatus) {
  status = additionalStatus = 0xFF;
  Buffer page(2048);
  page.Clear();
  Ret r = getDownloadMicrocodeStatusPage(page);
  if (r.getReturn() != 0) return r;
  if (page.getByte(0) != 0x0E) return Ret(-2);
  const unsigned long stated = 4ul + (unsigned long)(page.getByte(2) << 8 | page.getByte(3));
  const unsigned long end = stated < page.getSize() ? stated : page.getSize();
  const unsigned count = page.getByte(1) + 1u;
  unsigned long found = 0;
  for (unsigned i = 0; i < count; ++i) {
    // Descriptors are 16 bytes from offset 8: the second lies at 24 and needs end to be at least
    // 40. When byte 1 of the page is 0 there is a single descriptor, taken whatever its
    // identifier; otherwise byte 1 of the descriptor must match.
    const unsigned long at = 8 + 16ul * i;
    if (at + 16 > end) break;
    if (page.getByte(1) == 0 || page.getByte(at + 1) == subenclosureId) {
      found = at;
      break;
    }
  }
  // Zero can stand for not found because the first possible offset is 8.
  if (found == 0) return Ret(-2);
  status = page.getByte(found + 2);
  additionalStatus = page.getByte(found + 3);
  std::fprintf(stderr, "Download microcode status %02x, additional status %02x\n", status, additionalStatus);
  return Ret(0);
}

Ret Ses2EnclosureC::statusQuery(unsigned char& status) {
  unsigned char additional = 0;
  return getDownloadMicrocodeStatus(0, status, additional);
}

Ret Ses2EnclosureC::upgradeFirmware(const char* path, bool flag) {
  const char* m = model.c_str();
  if (std::strncmp(m, "WTR-472", 7) == 0 || std::strncmp(m, "472 SAS", 7) == 0) return flashOstrand(path, flag);
  if (std::strncmp(m, "SAS JBOD", 8) == 0 || std::strncmp(m, "VELDRAK K70", 11) == 0 ||
      std::strncmp(m, "VELdrak K70", 11) == 0)
    return flashPellorJBOD(path, flag);
  std::fprintf(stderr, "Ses2EnclosureC::upgradeFirmware, not supported '%s'\n", m);
  return Ret(-1);
}

// Sends an image in packets of the given size, checking the status after
// each; returns 0 once no status after a packet was a failure.
Ret Ses2EnclosureC::sendPackets(const unsigned char* image, unsigned long length, unsigned long packet,
                                unsigned char bufferId, bool ostrandMessages) {
  // A 1000-byte image in 400-byte packets gives full = 2 and runt = 200, sent at offsets 0, 400
  // and 800. With 800 bytes the runt is 0 and the last pass breaks. An empty image sends nothing
  // and returns 0; packet must not be zero.
  const unsigned long full = length / packet, runt = length % packet;
  for (unsigned long k = 0; k <= full; ++k) {
    const unsigned long size = k < full ? packet : runt;
    if (size == 0) break;
    const unsigned char* at = image + k * packet;
    if (ostrandMessages) {
      if (k < full)
        std::fprintf(stderr, "Packet %d data (%d bytes):\n", static_cast<int>(k), static_cast<int>(size));
      else
        std::fprintf(stderr, "Runt packet data (%d bytes):\n", static_cast<int>(size));
      std::fwrite(at, 1, size, stderr);
      std::fprintf(stderr, "\n\n");
      if (k < full)
        std::fprintf(stderr, "Sending download microcode control page\n");
      else
        std::fprintf(stderr, "Sending download microcode control page, runt size = %d\n", static_cast<int>(size));
    } else if (k < full) {
      std::fprintf(stderr, "Sending packet %d[of %d] data, dataPtr %x  (%d bytes) offset %d, imageSize %d \n",
                   static_cast<int>(k), static_cast<int>(full), static_cast<unsigned>(reinterpret_cast<uintptr_t>(at)),
                   static_cast<int>(size), static_cast<int>(k * packet), static_cast<int>(length));
    } else {
      std::fprintf(stderr, "Sending runt packet data (%d bytes):\n", static_cast<int>(size));
    }
    Buffer data(static_cast<uint32_t>(size), at);
    // The enclosure's status after the packet decides, not the transfer's own
    // answer: a send reported as failed may still have reached the enclosure.
    sendDownloadMicrocodeControlPage(0, 7, bufferId, k * packet, length, data);
    unsigned char status = 0;
    const Ret query = statusQuery(status);
    if (query.getReturn() != 0) return query;
    if (sesFailureStatus(status)) {
      Ret r(-10);
      r.setUnsignedReturn(status);
      return r;
    }
  }
  return Ret(0);
}

Ret Ses2EnclosureC::flashOstrand(const char* path, bool) {
  std::fprintf(stderr, "Ses2EnclosureC::flashOstrand, %s\n", path ? path : "");
  unsigned char status = 0;
  // The outcome is not tested here; the Ret is kept to carry the codes for a rejected file. A
  // fresh query after the file checks decides whether to send.
  Ret first = statusQuery(status);
  TfiReader reader(path);
  const char* sig = reinterpret_cast<const char*>(reader.getHeaderSignature());
  const bool tfi = std::memcmp(sig, sesTfiSignature, sizeof sesTfiSignature) == 0;
  const bool srec = sig[0] == 'S' && sig[1] == '0';
  if (!tfi && !srec) {
    first.setReturn(-2);
    first.setAPIReturn(21);
    return first;
  }
  std::vector<unsigned char> image;
  if (!tfi) {
    const unsigned long limit = 1048576;
    const int fd = path ? hwio::open(path, O_RDONLY) : -1;
    if (fd < 0) return Ret(-2);
    image.resize(limit);
    unsigned long got = 0;
    bool failed = false;
    while (got < limit) {
      const ssize_t n = hwio::read(fd, image.data() + got, limit - got);
      if (n < 0) failed = true;
      if (n <= 0) break;
      got += static_cast<unsigned long>(n);
    }
    hwio::close(fd);
    // A file that fills the buffer cannot be told from a longer one, so 1048575 bytes is the
    // largest accepted.
    if (failed || got >= limit) return Ret(-2);
    image.resize(got);
    std::fprintf(stderr, "Bytes read from file = %d\n", static_cast<int>(got));
  } else {
    if (!reader.isChecksumValid()) {
      std::fprintf(stderr, "TFI file has invalid checksum\n");
      first.setReturn(-2);
      first.setAPIReturn(27);
      return first;
    }
    if (sesCompare(reader.getVendorID(), vendor.c_str(), 4) != 0 ||
        sesCompare(reader.getDeviceID(), model.c_str(), 4) != 0) {
      std::fprintf(stderr, "The vendor/model specified in TFI file does not match the actual target\n");
      return Ret(-2);
    }
    // Versions are ordered as text, not as numbers: 0105 comes before 0110, but 10 comes before 9.
    if (sesCompare(firmwareLevel.c_str(), reader.getMinDeviceVersionToUpgradeFrom(), 8) < 0) {
      std::fprintf(stderr, "The TFI file must be upgraded from at least revision %.136s\n",
                   reader.getMinDeviceVersionToUpgradeFrom());
      return Ret(-2);
    }
    const uint32_t index = reader.getImageIndex(0x1000);
    if (index == 0x7FFFFFFF) {
      std::fprintf(stderr, "The TFI file does not contain a valid image\n");
      return sesRet(-2, 21);
    }
    // Bit 0 of the rule forbids going back: a version in the file below the current one is
    // refused, an equal one passes. Without the bit a lower version is sent.
    if ((reader.getImageRule(index) & 1) && sesCompare(reader.getDeviceVersion(), firmwareLevel.c_str(), 8) < 0) {
      std::fprintf(stderr, "Image rules and device versions is not compatiable with current Firmware level \n");
      return sesRet(-2, 21);
    }
    const uint8_t* at = reader.getImage(index);
    image.assign(at, at + reader.getImageLength(index));
  }
  Ret r = statusQuery(status);
  if (r.getReturn() != 0) return r;
  if (status != 0) return Ret(-6);
  r = quiesceForDownload(true);
  if (r.getReturn() != 0) return r;
  r = sendPackets(image.data(), image.size(), 400, 1, true);
  if (r.getReturn() != 0) return r;
  std::fprintf(stderr, "Download finished\n");
  // The last packet's acceptance is not the end: the enclosure is asked until its status is no
  // longer 2, and that value decides between 0 and -10.
  do {
    r = statusQuery(status);
    if (r.getReturn() != 0) return r;
  } while (status == 2);
  if (sesCompletionStatus(status)) {
    quiesceForDownload(false);
    return Ret(0);
  }
  Ret failed(-10);
  failed.setUnsignedReturn(status);
  return failed;
}

Ret Ses2EnclosureC::flashPellorJBOD(const char* path, bool) {
  std::fprintf(stderr, "Ses2EnclosureC::flashPellorJBOD, %s\n", path ? path : "");
  unsigned char status = 0;
  Ret first = statusQuery(status);
  TfiReader reader(path);
  if (reader.getImage() == nullptr) {
    first.setReturn(-2);
    first.setAPIReturn(26);
    return first;
  }
  if (std::memcmp(reader.getHeaderSignature(), sesTfiSignature, sizeof sesTfiSignature) != 0) {
    first.setReturn(-2);
    first.setAPIReturn(21);
    return first;
  }
  if (sesCompare(reader.getVendorID(), vendor.c_str(), 4) != 0 ||
      sesCompare(reader.getDeviceID(), model.c_str(), 4) != 0 ||
      sesCompare(firmwareLevel.c_str(), reader.getMinDeviceVersionToUpgradeFrom(), 8) < 0)
    return Ret(-2);
  std::vector<uint32_t> types;
  if (std::strncmp(model.c_str(), "VELDRAK K70", 11) == 0 || std::strncmp(model.c_str(), "VELdrak K70", 11) == 0)
    types = {0x1012, 0x1011, 0x1010};
  if (reader.getImageCount() < types.size()) return Ret(-10);
  unsigned skipped = 0;
  // Images go out in the order of the list. An error returns at once and does not undo images sent
  // before it; a missing image or rule is passed over.
  for (size_t j = 0; j < types.size(); ++j) {
    const uint32_t index = reader.getImageIndex(types[j]);
    if (index == 0x7FFFFFFF || reader.getImageRule(index) == 0x7FFFFFFF) continue;
    if ((reader.getImageRule(index) & 1) && sesCompare(reader.getDeviceVersion(), firmwareLevel.c_str(), 8) < 0) {
      std::fprintf(stderr,
                   "Image rules and device versions for image %d is not compatiable with current Firmware level \n",
                   static_cast<int>(j));
      ++skipped;
      continue;
    }
    Ret r = statusQuery(status);
    if (r.getReturn() != 0) {
      std::fprintf(stderr, "Bad status command return: %d\n", r.getReturn());
      return r;
    }
    if (status != 0) return Ret(-6);
    r = quiesceForDownload(true);
    if (r.getReturn() != 0) return r;
    // The image type chooses the buffer: 0x1012 goes to 3, 0x1011 to 2 and 0x1010 to 1.
    unsigned char bufferId = 0;
    switch (types[j]) {
      case 0x1010:
      case 0x1020: bufferId = 1; break;
      case 0x1011:
      case 0x1021: bufferId = 2; break;
      case 0x1012: bufferId = 3; break;
    }
    // Sent straight from the reader's memory, so reader must live until the loop ends; 256 bytes
    // at a time, so 1000 bytes make three full packets and one of 232.
    r = sendPackets(reader.getImage(index), reader.getImageLength(index), 256, bufferId, false);
    if (r.getReturn() != 0) return r;
    do {
      r = statusQuery(status);
      if (r.getReturn() != 0) return r;
    } while (status == 2);
    if (!sesCompletionStatus(status)) {
      std::fprintf(stderr, "Download failed: status = %d\n", status);
      Ret failed(-10);
      failed.setUnsignedReturn(status);
      return failed;
    }
    quiesceForDownload(false);
    std::fprintf(stderr, "Download of image %d successful\n", static_cast<int>(j));
  }
  if (skipped != 0)
    std::fprintf(stderr, "Downloaded %u of %u images\n", static_cast<unsigned>(types.size() - skipped),
                 static_cast<unsigned>(types.size()));
  else
    std::fprintf(stderr, "Download of all images successful\n");
  return Ret(0);
}
