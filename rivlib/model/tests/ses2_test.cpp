/*
 * Checks how an enclosure turns raw SES pages into child elements, slots and phys, how it
 * downloads firmware in packets, and how the adapter builds enclosures from XML. For the page
 * tests, helpers build the bytes, the setters hand them over and initSESData reads them together,
 * so the pages must be set before it runs. For downloads, ScriptedSes stands in for the transport:
 * it answers status requests from a queue and records packets and quiesce calls. The queue has to
 * follow the order in which upgradeFirmware asks: before the first packet, after each packet, then
 * until the image is saved.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "FsaAdapter.h"
#include "FsaSes2.h"
#include "Ses2Device.h"
#include "TfiFiles.h"
#include "Writer.h"

namespace {

Buffer pageOf(const std::vector<uint8_t>& bytes) {
  // data() of an empty vector need not be null, so an empty page is passed as an explicit null
  // with size 0.
  return Buffer(static_cast<uint32_t>(bytes.size()), bytes.empty() ? nullptr : bytes.data());
}

// Configuration page: one subenclosure with the given (type, count) headers;
// the last header carries the text "SLOT".
std::vector<uint8_t> configurationPage(const std::vector<std::pair<uint8_t, uint8_t>>& types) {
  std::vector<uint8_t> p(8, 0);
  p[0] = 0x01;
  // Byte 3 holds the length after the first four bytes: 36 + 4 = 40. If the two disagree, a reader
  // looks for the type headers at the wrong offset.
  std::vector<uint8_t> enclosure(40, 0);
  enclosure[2] = static_cast<uint8_t>(types.size());
  enclosure[3] = 36;
  p.insert(p.end(), enclosure.begin(), enclosure.end());
  // Each type header takes four bytes, the last being the length of its text. Only the final type
  // has one (4), and the texts come after all the headers, not between them.
  for (size_t i = 0; i < types.size(); ++i)
    p.insert(p.end(), {types[i].first, types[i].second, 0, static_cast<uint8_t>(i + 1 == types.size() ? 4 : 0)});
  p.insert(p.end(), {'S', 'L', 'O', 'T'});
  return p;
}

// Status page: each element's first byte is its position (1, 2, ...).
std::vector<uint8_t> statusPage(int elements) {
  std::vector<uint8_t> p(8, 0);
  p[0] = 0x02;
  for (int i = 0; i < elements; ++i) p.insert(p.end(), {static_cast<uint8_t>(i + 1), 0, 0, 0});
  return p;
}

// Each text follows a four-byte header whose last byte is its length, so a text may have at most
// 255 bytes.
std::vector<uint8_t> descriptorPage(const std::vector<std::string>& texts) {
  std::vector<uint8_t> p(8, 0);
  p[0] = 0x07;
  for (const std::string& t : texts) {
    p.insert(p.end(), {0, 0, 0, static_cast<uint8_t>(t.size())});
    p.insert(p.end(), t.begin(), t.end());
  }
  // The page length leaves out the first four bytes and is stored high byte first. Nine texts with
  // 33 characters in total give 8 + 9 * 4 + 33 = 77 bytes, so the length is 73.
  const size_t length = p.size() - 4;
  p[2] = static_cast<uint8_t>(length >> 8);
  p[3] = static_cast<uint8_t>(length);
  return p;
}

std::vector<std::string> childTypes(const RaidObject& o) {
  std::vector<std::string> out;
  for (RaidObject* c : o.getChildren()) out.push_back(c->typeName());
  return out;
}

// Frees the children that initSESData adds, so the tests can keep the enclosure on the stack.
struct Enclosure2 : SES2EnclosureDevice {
  Enclosure2() : SES2EnclosureDevice(nullptr, nullptr, 0, "VEND", "BOX", "", "", EnumPhysicalDeviceState(0), "") {}
  ~Enclosure2() override { deleteAllChildren(); }
};

TEST(Ses2Pages, ElementsFromTheThreePages) {
  Enclosure2 e;
  // Every type has an overall entry ahead of its elements, so these counts need (1+2) + (1+1) +
  // (1+3) = 9 entries. The status page and the descriptor texts must both supply that many.
  e.setConfigurationPage(pageOf(configurationPage({{3, 2}, {2, 1}, {1, 3}})));
  e.setStatusPage(pageOf(statusPage(9)));
  e.setElementDescriptorPage(
      pageOf(descriptorPage({"fans", "fan A", "fan B", "power", "psu", "slots", "s0", "s1", "s2"})));
  e.setStatusPage(pageOf({0x07, 1, 2}));  // wrong code: ignored
  e.initSESData();
  ASSERT_TRUE(e.isSESDataValid());
  EXPECT_EQ(e.getNumberOfElementTypesSupported(), 3);
  ASSERT_EQ(e.getTypeDescriptorTexts().size(), 1u);
  EXPECT_EQ(e.getTypeDescriptorTexts()[0], "SLOT");
  EXPECT_EQ(childTypes(e), (std::vector<std::string>{"SESElement", "SESElement", "SESElement", "SESDevice", "SESDevice",
                                                     "SESDevice"}));
  EXPECT_EQ(e.getFanCount(), 2);
  EXPECT_EQ(e.getPowerSupplyCount(), 1);
  EXPECT_EQ(e.getFanStatus(0), 2);  // overall status skipped: element bytes 2 and 3
  EXPECT_EQ(e.getFanStatus(2), 6);
  EXPECT_EQ(e.getPowerSupplyStatus(0), 5);
  // Overall entries become no children, so "fans", "power" and "slots" name none of them. Child 1
  // is therefore "fan B" and child 5 is "s2".
  EXPECT_STREQ(static_cast<SESElement*>(e.getChild(1))->getDescriptor(), "fan B");
  EXPECT_STREQ(static_cast<SESElement*>(e.getChild(5))->getDescriptor(), "s2");
  EXPECT_FALSE(e.getChild(0)->isInstanceOf("RaidObject"));
  EXPECT_STREQ(e.serializedName(), "SESEnclosureDevice");
}

TEST(Ses2Pages, SasSlotsVendorTypesAndCutPages) {
  Enclosure2 e;
  // The vendor type yields no child but still uses up two status entries. The slots' overall entry
  // is then the third, and slot 0 has status 4, as checked below.
  e.setConfigurationPage(pageOf(configurationPage({{0x83, 1}, {1, 3}})));
  e.setStatusPage(pageOf(statusPage(6)));
  // Slot 0: SAS with EIP, two phys, bay 9; slots 1 and 2 not SAS.
  std::vector<uint8_t> extra(8, 0);
  extra[0] = 0x0A;
  // An eight-byte head plus 28 bytes for each phy makes 64. Byte 1 holds the length after the
  // first two bytes, here 62.
  std::vector<uint8_t> sas(8 + 2 * 28, 0);
  sas[0] = 0x16;
  sas[1] = static_cast<uint8_t>(sas.size() - 2);
  // From here the head carries the element index (5), the number of phys (2), the flag read back
  // as notAllPhys, and the bay number (9).
  sas[3] = 5;
  sas[4] = 2;
  sas[5] = 0x01;
  sas[7] = 9;
  for (int k = 0; k < 2; ++k) {
    // Within a phy's 28 bytes, the SAS address takes bytes 12 to 19 and the phy ID is byte 20. For
    // k = 1 the address bytes run from 0x51 to 0x58, which gives the string checked below.
    uint8_t* phy = &sas[8 + 28 * k];
    for (int b = 0; b < 8; ++b) phy[12 + b] = static_cast<uint8_t>(0x50 + k + b);
    phy[20] = static_cast<uint8_t>(k);
  }
  extra.insert(extra.end(), sas.begin(), sas.end());
  // Two four-byte descriptors without the EIP bit, each with length 2 after its first two bytes.
  // They keep the descriptors in step with the slots, and those slots become plain SESDevice
  // children.
  extra.insert(extra.end(), {0x00, 2, 0, 0, 0x00, 2, 0, 0});
  e.setDeviceElementStatusPage(pageOf(extra));
  e.initSESData();
  ASSERT_EQ(childTypes(e), (std::vector<std::string>{"SESDeviceSAS", "SESDevice", "SESDevice"}));  // 0x83: none
  auto* slot = static_cast<SESDeviceSAS*>(e.getChild(0));
  EXPECT_EQ(slot->getBayNumber(), 9u);
  EXPECT_EQ(slot->getElementIndex(), 5u);
  EXPECT_TRUE(slot->sas().notAllPhys);
  EXPECT_EQ(slot->getStatus(), 4u);
  ASSERT_EQ(slot->getChildCount(), 2);
  EXPECT_EQ(static_cast<SASPhy*>(slot->getChild(1))->sasAddress, "5152535455565758");
  EXPECT_EQ(static_cast<SASPhy*>(slot->getChild(1))->phyID, 1);

  HardDrive drive;
  // The address equals that of slot 0's second phy, and this match is what ties the drive to
  // device index 0.
  drive.addChild(new SASPhy(0, "5152535455565758", 0, 0, 0, "", 0, 0, EnumSASDeviceType(0),
                            EnumSASNegotiatedLinkRate(0), EnumSASProgrammedLinkRate(0), EnumSASProgrammedLinkRate(0),
                            EnumSASHardwareLinkRate(0), EnumSASHardwareLinkRate(0), 0, false, 0,
                            EnumSASRoutingType(0)));
  EXPECT_EQ(e.getDeviceIndexForDrive(&drive), 0u);
  // 0x7FFFFFFF means not found: there are no array device slots here, and the enclosure below has
  // not read any pages yet.
  EXPECT_EQ(e.getArrayDeviceIndexForDrive(&drive), 0x7FFFFFFFu);
  Enclosure2 before;
  EXPECT_EQ(before.getDeviceIndexForDrive(&drive), 0x7FFFFFFFu);
  // The drive lives on the stack, but its phy came from new and has to be deleted.
  drive.deleteAllChildren();

  // Pages cut short are read within their size: missing bytes read as 0.
  for (size_t cut : {9u, 20u, 30u}) {
    Enclosure2 c;
    auto config = configurationPage({{3, 2}, {1, 3}});
    auto status = statusPage(7);
    auto names = descriptorPage({"a", "b", "c", "d", "e", "f", "g"});
    auto more = extra;
    // The configuration page keeps 40 bytes more, so that each cut falls beyond the enclosure
    // descriptor. It is 60 bytes long: a cut of 9 leaves 49, one byte into the first type header,
    // while 20 and 30 leave it whole.
    config.resize(std::min(config.size(), cut + 40));
    status.resize(std::min(status.size(), cut));
    names.resize(std::min(names.size(), cut));
    more.resize(std::min(more.size(), cut));
    c.setConfigurationPage(pageOf(config));
    c.setStatusPage(pageOf(status));
    c.setElementDescriptorPage(pageOf(names));
    c.setDeviceElementStatusPage(pageOf(more));
    c.initSESData();
    EXPECT_TRUE(c.isSESDataValid());
  }
}

// A transport that answers a scripted status sequence (the last one repeats)
// and records the control pages sent.
class ScriptedSes : public SES2EnclosureDevice {
 public:
  explicit ScriptedSes(const char* model, const char* vendor = "VEND", const char* firmware = "")
      : SES2EnclosureDevice(nullptr, nullptr, 0, vendor, model, "", firmware, EnumPhysicalDeviceState(0), "") {}
  struct Sent {
    unsigned char mode, bufferID;
    unsigned long offset, imageLength;
    uint32_t bytes;
  };
  // Records the order of on and off calls, from which the tests see whether a download was ended
  // properly or given up.
  Ret quiesceForDownload(bool on) override {
    quiesce.push_back(on);
    return Ret(0);
  }
  // Reports success for each packet, so the failures in these tests come from the scripted
  // statuses or from checks made before sending.
  Ret sendDownloadMicrocodeControlPage(unsigned char, unsigned char mode, unsigned char bufferID, unsigned long offset,
                                       unsigned long imageLength, Buffer& data) override {
    sent.push_back({mode, bufferID, offset, imageLength, data.getSize()});
    return Ret(0);
  }
  Ret getDownloadMicrocodeStatusPage(Buffer& page) override {
    // A raw page takes precedence over the queue and is not used up, so the same page can be asked
    // for repeatedly.
    if (!rawPage.empty()) {
      page = Buffer(static_cast<uint32_t>(rawPage.size()), rawPage.data());
      return Ret(0);
    }
    // Once the queue is empty, current keeps the last status, so a script ending in 0x02 looks
    // like saving that never finishes. Without a script the answer stays 0, meaning idle.
    if (!statuses.empty()) {
      current = statuses.front();
      statuses.pop_front();
    }
    // An eight-byte header and one 16-byte descriptor. Byte 10 is the status byte of that
    // descriptor, at offset 2 within it.
    page.Alloc(24, false);
    std::memset(page.getAddr(), 0, 24);
    page.getAddr()[0] = 0x0E;
    page.getAddr()[10] = current;
    return Ret(0);
  }
  std::vector<uint8_t> rawPage;  // answered as it is when set
  std::deque<uint8_t> statuses;
  uint8_t current = 0;
  std::vector<Sent> sent;
  std::vector<bool> quiesce;

 protected:
  // A short limit and pause let the test with the endless save finish in milliseconds.
  int64_t downloadWaitLimitMs() const override { return 20; }
  unsigned downloadPollPauseMs() const override { return 1; }
};

class Ses2Download : public ::testing::Test {
 protected:
  std::string image(size_t bytes) { return file(std::vector<uint8_t>(bytes, 'i')); }
  std::string file(const std::vector<uint8_t>& bytes) {
    // The process ID keeps parallel test runs apart, and the list size gives each file of one test
    // its own name.
    std::string path =
        testing::TempDir() + "ses2-image-" + std::to_string(getpid()) + "-" + std::to_string(files.size());
    rivtest::writeFile(path, bytes);
    files.push_back(path);
    return path;
  }
  void TearDown() override {
    for (const std::string& f : files) std::remove(f.c_str());
  }
  std::vector<std::string> files;
};

TEST_F(Ses2Download, SasEnclosureImageInPackets) {
  ScriptedSes e("472SAS-1");
  // Idle before the start, one status after each of the two packets, then 0x10 for done. The 1000
  // bytes split into 512 + 488.
  e.statuses = {0x00, 0x01, 0x01, 0x10};
  const std::string path = image(1000);
  EXPECT_EQ(e.upgradeFirmware(path.c_str(), false).getReturn(), 0);
  ASSERT_EQ(e.sent.size(), 2u);
  EXPECT_EQ(e.sent[0].offset, 0u);
  EXPECT_EQ(e.sent[0].bytes, 512u);
  EXPECT_EQ(e.sent[1].offset, 512u);
  EXPECT_EQ(e.sent[1].bytes, 488u);
  for (const auto& s : e.sent) {
    EXPECT_EQ(s.imageLength, 1000u);
    EXPECT_EQ(s.bufferID, 2);
    EXPECT_EQ(s.mode, 7);
  }
  EXPECT_EQ(e.quiesce, (std::vector<bool>{true, false}));
}

TEST_F(Ses2Download, RefusalsAndFailures) {
  const std::string path = image(1000);
  {
    ScriptedSes busy("472SAS");
    // Already busy before the first packet: the upgrade returns -6 without sending anything.
    busy.statuses = {0x01};
    EXPECT_EQ(busy.upgradeFirmware(path.c_str(), false).getReturn(), -6);
    EXPECT_TRUE(busy.sent.empty());
  }
  {
    ScriptedSes failing("472SAS");
    // An error status after the first packet stops the download, so the remaining 488 bytes are
    // not sent. The raw status comes back in the unsigned return.
    failing.statuses = {0x00, 0x81};
    Ret r = failing.upgradeFirmware(path.c_str(), false);
    EXPECT_EQ(r.getReturn(), -10);
    EXPECT_EQ(r.getUnsignedReturn(), 0x81u);
    EXPECT_EQ(failing.sent.size(), 1u);
  }
  {
    ScriptedSes stuck("472SAS");  // saving never ends: the wait gives up
    stuck.statuses = {0x00, 0x01, 0x01, 0x02};
    Ret r = stuck.upgradeFirmware(path.c_str(), false);
    EXPECT_EQ(r.getReturn(), -10);
    EXPECT_EQ(r.getUnsignedReturn(), 0x02u);
    // Only the on call is recorded: when the wait gives up, no off call follows.
    EXPECT_EQ(stuck.quiesce, std::vector<bool>{true});
  }
  {
    ScriptedSes large("472SAS");
    // One byte over 1 MiB is refused with the same -2 as a file that cannot be opened.
    EXPECT_EQ(large.upgradeFirmware(image(0x100001).c_str(), false).getReturn(), -2);
    EXPECT_EQ(large.upgradeFirmware("/nonexistent/image", false).getReturn(), -2);
    EXPECT_TRUE(large.sent.empty());
  }
  {
    ScriptedSes jbod("VELdrak K70 JBOD");
    // This model expects a flash image, so the plain bytes accepted for the 472SAS models fail
    // here, with API return 28 marking a file the reader rejects.
    Ret r = jbod.upgradeFirmware(path.c_str(), false);  // not a flash image
    EXPECT_EQ(r.getReturn(), -2);
    EXPECT_EQ(r.getAPIReturn(), 28);
    EXPECT_TRUE(jbod.sent.empty());
  }
  // The model name selects the download method; a model that matches none gets -1.
  ScriptedSes other("OTHER BOX");
  EXPECT_EQ(other.upgradeFirmware(path.c_str(), false).getReturn(), -1);
  SES2EnclosureDevice plain;
  unsigned char status = 0, additional = 0;
  EXPECT_EQ(plain.getDownloadMicrocodeStatus(0, status, additional).getReturn(), -1);
}

// A flash image for the JBOD enclosure: the three image types, of which the
// middle one is marked to be skipped.
std::vector<uint8_t> jbodImage() {
  // The sizes are chosen for 256-byte packets: 600 bytes need a short last packet, while 256 fill
  // exactly one. The vendor "VELD" must match the enclosure's, which the test with "ACME" relies
  // on.
  return rivtest::makeTfi({{0x1012, std::vector<uint8_t>(600, 0x12)},
                           {0x1011, std::vector<uint8_t>(10, 0x11), 0x7FFFFFFF},
                           {0x1010, std::vector<uint8_t>(256, 0x10)}},
                          rivtest::TfiSum(), "VELD", "VELdrak");
}

TEST_F(Ses2Download, JbodImagesInPackets) {
  ScriptedSes e("VELdrak K70 JBOD", "VELD", "0002");
  // Per image: idle before, one status per packet, then done.
  e.statuses = {0x00, 0x01, 0x01, 0x01, 0x02, 0x11, 0x00, 0x01, 0x10};
  // The first image uses six of the statuses: idle, three packets, 0x02 while saving, and 0x11 for
  // done. The second uses three and ends with 0x10, so both values count as finished.
  EXPECT_EQ(e.upgradeFirmware(file(jbodImage()).c_str(), false).getReturn(), 0);
  ASSERT_EQ(e.sent.size(), 4u);
  // 600 bytes go out as 256 + 256 + 88, then the offset starts again at 0 for the next image. The
  // skipped 10-byte image sends no packet, and the buffer ID changes with the image type, from 3
  // to 1.
  const unsigned long offsets[] = {0, 256, 512, 0};
  const uint32_t sizes[] = {256, 256, 88, 256};
  const unsigned long lengths[] = {600, 600, 600, 256};
  const unsigned char buffers[] = {3, 3, 3, 1};
  for (size_t i = 0; i < e.sent.size(); ++i) {
    EXPECT_EQ(e.sent[i].offset, offsets[i]) << i;
    EXPECT_EQ(e.sent[i].bytes, sizes[i]) << i;
    EXPECT_EQ(e.sent[i].imageLength, lengths[i]) << i;
    EXPECT_EQ(e.sent[i].bufferID, buffers[i]) << i;
    EXPECT_EQ(e.sent[i].mode, 7) << i;
  }
  // Quiesce goes on and off once for each image sent, not once for the whole file.
  EXPECT_EQ(e.quiesce, (std::vector<bool>{true, false, true, false}));
}

TEST_F(Ses2Download, JbodRefusals) {
  std::vector<uint8_t> swapped = jbodImage();
  std::swap(swapped[2], swapped[3]);  // "Zednrix": same byte sum, wrong signature
  std::vector<uint8_t> badSum = jbodImage();
  // Flipping one bit changes the byte sum, so the stored checksum no longer matches while the
  // signature stays intact.
  badSum[6291] ^= 1;
  // API return 28 marks a file the reader rejects. It stays 0 when the file reads well but does
  // not suit the enclosure's vendor or firmware version.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* vendor;
    const char* firmware;
    int ret, api;
  } cases[] = {
      // The reader itself refuses a file without the signature: no image.
      {"wrong signature", swapped, "VELD", "0002", -2, 28},
      {"bad checksum", badSum, "VELD", "0002", -2, 28},
      {"older than the minimum version", jbodImage(), "VELD", "0000", -2, 0},
      {"another vendor", jbodImage(), "ACME", "0002", -2, 0},
  };
  for (const Case& c : cases) {
    ScriptedSes e("VELdrak K70 JBOD", c.vendor, c.firmware);
    Ret r = e.upgradeFirmware(file(c.bytes).c_str(), false);
    EXPECT_EQ(r.getReturn(), c.ret) << c.what;
    EXPECT_EQ(r.getAPIReturn(), c.api) << c.what;
    EXPECT_TRUE(e.sent.empty()) << c.what;
    // Refusals come before the enclosure is quiesced, so there is nothing to switch back on.
    EXPECT_TRUE(e.quiesce.empty()) << c.what;
  }
  ScriptedSes failing("VELdrak K70 JBOD", "VELD", "0002");
  // The error arrives after the second of three packets, so neither the third packet nor the
  // 256-byte image follows.
  failing.statuses = {0x00, 0x01, 0x82};
  Ret r = failing.upgradeFirmware(file(jbodImage()).c_str(), false);
  EXPECT_EQ(r.getReturn(), -10);
  EXPECT_EQ(r.getUnsignedReturn(), 0x82u);
  EXPECT_EQ(failing.sent.size(), 2u);
}

TEST(Ses2Status, SecondarySubenclosures) {
  ScriptedSes e("472SAS");
  // Two secondary subenclosures: three 16-byte descriptors from byte 8.
  e.rawPage.assign(8 + 3 * 16, 0);
  e.rawPage[0] = 0x0E;
  // Counts only the secondary subenclosures; the primary adds one more, hence three descriptors.
  e.rawPage[1] = 2;
  // The IDs differ from the positions, so a lookup must compare IDs: 7 is in the third descriptor
  // and gives 0x12 and 0xA2, while 5 is in none and gives -2.
  const uint8_t ids[] = {0, 4, 7};
  for (int k = 0; k < 3; ++k) {
    e.rawPage[8 + 16 * k + 1] = ids[k];
    e.rawPage[8 + 16 * k + 2] = static_cast<uint8_t>(0x10 + k);
    e.rawPage[8 + 16 * k + 3] = static_cast<uint8_t>(0xA0 + k);
  }
  unsigned char status = 0, additional = 0;
  ASSERT_EQ(e.getDownloadMicrocodeStatus(7, status, additional).getReturn(), 0);
  EXPECT_EQ(status, 0x12);
  EXPECT_EQ(additional, 0xA2);
  EXPECT_EQ(e.getDownloadMicrocodeStatus(4, status, additional).getReturn(), 0);
  EXPECT_EQ(status, 0x11);
  EXPECT_EQ(e.getDownloadMicrocodeStatus(5, status, additional).getReturn(), -2);

  // Byte 1 still promises three descriptors, but 20 bytes end inside the first, so ID 7 cannot be
  // found.
  e.rawPage.resize(20);  // the last descriptors cut off: read within the page
  EXPECT_EQ(e.getDownloadMicrocodeStatus(7, status, additional).getReturn(), -2);
  // A page with another code is refused, even for ID 0, whose status byte is still present.
  e.rawPage[0] = 0x0D;
  EXPECT_EQ(e.getDownloadMicrocodeStatus(0, status, additional).getReturn(), -2);
}

TEST(FsaSes2Build, ElementsOnSasChannelsOnly) {
  std::string source =
      "<Controller controllerID=\"0\"><Channel typeName=\"SasChannel\" channelID=\"0\">"
      "<SESEnclosureDevice deviceID=\"20\" deviceType=\"13\" vendor=\"SES\" model=\"BP\" scsiID=\"20\">"
      "<SESElement elementType=\"259\" status=\"17\" descriptor=\"fan\" protocolIdentifier=\"6\" deviceID=\"3\">"
      "<SASPhy phyID=\"1\"/></SESElement><SESElement elementType=\"2\"/></SESEnclosureDevice></Channel>"
      "<Channel typeName=\"SataChannel\" channelID=\"1\"><SESEnclosureDevice deviceID=\"21\"/></Channel></Controller>";
  // The parser receives a bare pointer and size; the copy has no terminating zero, so the size
  // alone marks the end.
  std::vector<char> text(source.begin(), source.end());
  SimpleXmlParser parser(text.data(), text.size());
  // Moves the parser onto the Controller element, from which the adapter is then built.
  parser.parseNext();
  FsaAdapter adapter(parser);
  ASSERT_EQ(adapter.getChildCount(), 2);
  EXPECT_EQ(adapter.getChild(1)->getChildCount(), 0);  // none on a SATA channel
  ASSERT_EQ(adapter.getChild(0)->getChildCount(), 1);
  auto* ses = dynamic_cast<FsaSes2Enclosure*>(adapter.getChild(0)->getChild(0));
  ASSERT_NE(ses, nullptr);
  // Built from XML attributes instead of SES pages, so the page data stays invalid although the
  // children and counts are there.
  EXPECT_FALSE(ses->isSESDataValid());
  EXPECT_EQ(ses->getDeviceType(), 13);
  ASSERT_EQ(ses->getChildCount(), 2);
  auto* element = static_cast<FsaSes2Element*>(ses->getChild(0));
  // elementType 259 is 0x103, and its low byte 3 is the fan type, which is why the fan count below
  // is 1.
  EXPECT_EQ(element->getType(), 3);  // low byte
  EXPECT_EQ(element->getStatus(), 17u);
  EXPECT_EQ(element->getDeviceID(), 3);
  EXPECT_EQ(element->getChildCount(), 1);
  EXPECT_EQ(ses->getFanCount(), 1);
  EXPECT_EQ(ses->getPowerSupplyCount(), 1);
  adapter.deleteAllChildren();
}

}  // namespace
