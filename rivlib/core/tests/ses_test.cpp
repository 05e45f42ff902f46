// SES-2 enclosures: page indexing, element nodes with their phys, the
// written elements, truncated or lying pages, and both firmware downloads
// against a scripted enclosure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "RivFixture.h"
#include "SesPages.h"
#include "TfiFiles.h"

namespace {

using namespace rivtest;

using SesSetup = SesFixturePages;

// A full set of pages is indexed and then checked from the page list down to the XML text. The
// three elements expected are two slots of type 23 and one element of type 2; the overall entry
// that each type also has in the pages does not count as a child.
TEST(Ses2Test, PagesIndexedAndElementsWritten) {
  ChannelC ch(nullptr, 0, EnumSpeed(0), false, false);
  // The enclosure is made with new and not deleted here, because the channel takes it down with
  // itself. The channel must therefore outlive each use of the enclosure and of the elements under
  // it.
  ScriptedSes2* e = new ScriptedSes2(&ch, "JBOD");
  SesSetup pages;
  pages.index(*e);
  EXPECT_EQ(e->supportedPageCount, 6u);
  // The mask has one bit per page code: page 0x0E sets bit 14, and page 0x03, which is not in the
  // list, leaves bit 3 clear.
  EXPECT_EQ(e->supportedPageMask, (1u << 0) | (1u << 1) | (1u << 2) | (1u << 7) | (1u << 10) | (1u << 14));
  EXPECT_TRUE(e->supportsDiagnosticPage(0x0E));
  EXPECT_FALSE(e->supportsDiagnosticPage(0x03));
  ASSERT_EQ(e->types().size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->types()[0]->text.at), e->types()[0]->text.size), "Array");
  EXPECT_NE(e->types()[0]->overallAdditional.at, nullptr);
  // Four bytes are the two leading bytes of a descriptor plus a length byte of 2. A descriptor of
  // that length belongs to the overall entry alone, so the first element reads the one after it.
  EXPECT_EQ(e->types()[0]->overallAdditional.size, 4u);

  std::vector<StorObjectC*> elements, phys;
  e->getChildren(elements, "SESElement", false, true);
  ASSERT_EQ(elements.size(), 3u);
  elements[0]->getChildren(phys, "SASPhy", false, true);
  EXPECT_EQ(phys.size(), 2u);  // four phys, two written

  XmlWriterC w;
  elements[0]->writeTo(&w);
  // The status is built from four bytes, lowest first: 01 00 00 80 gives 0x80000001, written as
  // 2147483649. The whole text is compared, so the order of the attributes is part of what is
  // checked.
  EXPECT_EQ(w.getStream().text(),
            " typeName=\"SESElement\" attachmentType=\"none\" elementType=\"23\" status=\"2147483649\" "
            "descriptor=\"Slot 00\" protocolIdentifier=\"6\" notAllPhys=\"0\" eip=\"true\" invalid=\"false\" "
            "descriptorType=\"0\" elementIndex=\"0\" bayNumber=\"7\"");
  XmlWriterC psu;
  elements[2]->writeTo(&psu);
  // This type has no additional status, so the attributes end with the descriptor.
  EXPECT_EQ(psu.getStream().text(),
            " typeName=\"SESElement\" attachmentType=\"none\" elementType=\"2\" "
            "status=\"68\" descriptor=\"PSU A\"");
  XmlWriterC tree;
  e->writeXmlTree(&tree, 4, 0);
  // Position 0 means that the enclosure's own tag opens the text; the link rates looked for below
  // can stand anywhere in the tree.
  EXPECT_EQ(tree.getStream().text().find("<SESEnclosureDevice typeName=\"SESEnclosureDevice\""), 0u);
  EXPECT_EQ(tree.getStream().text().find("numFans"), std::string::npos);
  EXPECT_NE(tree.getStream().text().find("hwMinPhyLinkRate=\"9\" hwMaxPhyLinkRate=\"9\""), std::string::npos);
}

TEST(Ses2Test, OverallDescriptorSharedUnlessLengthTwo) {
  ChannelC ch(nullptr, 0, EnumSpeed(0), false, false);
  ScriptedSes2* e = new ScriptedSes2(&ch, "JBOD");
  SesSetup pages;
  // Two descriptors are given for a type with an overall entry and two elements. The first is not
  // of length 2, so it serves both the overall entry and element 0, and the second goes to element
  // 1. Giving the first to the overall entry alone would put bay 6 on element 0.
  pages.p10 = sesPage10({sesSasDescriptor(1, 5, 0), sesSasDescriptor(1, 6, 1)});
  pages.index(*e);
  const Ses2TypeInfoC* slots = e->types()[0];
  // The addresses are compared, not the contents, which shows that both views refer to the same
  // bytes of the page.
  EXPECT_EQ(slots->overallAdditionalEip.at, slots->elements[0].additionalEip.at);
  EXPECT_EQ(slots->elements[0].BayNumber(), 5u);
  EXPECT_EQ(slots->elements[1].BayNumber(), 6u);
}

// Each case damages one page, by cutting the buffer, by overstating the length in its header, or
// both, and then indexes and writes the enclosure. The reader has to stay within the bytes handed
// over whatever the header claims.
TEST(Ses2Test, TruncatedOrLyingPagesYieldFewerElements) {
  SesSetup pages;
  struct Case {
    const char* what;
    int page;
    long keep;  // bytes of the buffer handed over; -1 all
    int lie;    // added to the stated length
  } cases[] = {{"page 1 cut in the headers", 1, 50, 0},
               {"page 1 lying", 1, -1, 500},
               {"page 2 cut", 2, 14, 0},
               {"page 7 lying", 7, -1, 4000},
               {"page 10 cut in a phy", 10, 40, 0},
               {"page 10 lying", 10, -1, 9000},
               {"page 0 lying", 0, 6, 200}};
  for (const Case& c : cases) {
    // The pointer leads into the shared set of pages, so what is written through it is what the
    // enclosure gets to read. A case for a page not named here would fall through to page 10.
    Page* target = c.page == 0   ? &pages.p0
                   : c.page == 1 ? &pages.p1
                   : c.page == 2 ? &pages.p2
                   : c.page == 7 ? &pages.p7
                                 : &pages.p10;
    // The page is copied before it is damaged and put back at the end of the round, since one set
    // of pages serves the whole table.
    const Page original = *target;
    // Bytes 2 and 3 hold the page length, high byte first. The lie is added before the sum is
    // split again, so a carry reaches the high byte: a stated 100 with a lie of 500 becomes 600,
    // stored as 0x02 0x58.
    const unsigned stated = (original[2] << 8 | original[3]) + c.lie;
    Page changed = original;
    changed[2] = static_cast<unsigned char>(stated >> 8);
    changed[3] = static_cast<unsigned char>(stated);
    // The buffer handed over ends where the case says, in memory of exactly that size.
    *target = Page(changed.begin(), c.keep < 0 ? changed.end() : changed.begin() + c.keep);
    {
      ChannelC ch(nullptr, 0, EnumSpeed(0), false, false);
      ScriptedSes2* e = new ScriptedSes2(&ch, "JBOD");
      pages.index(*e);
      XmlWriterC w;
      e->writeXmlTree(&w, 4, 0);
      // A damaged page may cost elements or attributes, but the enclosure itself must still be
      // written.
      EXPECT_FALSE(w.getStream().text().empty()) << c.what;
      // The 14 bytes kept are an 8-byte header, the 4-byte overall status and two bytes of the
      // first element's status. Two bytes are not a status, so the value known from the undamaged
      // page must not appear.
      if (c.page == 2) {
        // Page 2 cut after the first type's overall status: no element has a status.
        EXPECT_EQ(w.getStream().text().find("status=\"2147483649\""), std::string::npos);
      }
      // A positive keep singles out the cut page. The lying page 10 still has its phys in full, so
      // an empty list cannot be demanded there.
      if (c.page == 10 && c.keep > 0) {
        std::vector<StorObjectC*> phys;
        e->getChildren(phys, "SASPhy", true, true);
        EXPECT_TRUE(phys.empty()) << c.what;  // the descriptor does not hold a whole phy
      }
    }
    *target = original;
  }
}

// A writer of its own class: the elements write through it attribute by attribute.
class OneByOneWriter : public XmlWriterC {
 public:
  using XmlWriterC::XmlWriterC;
};

// Random pages in the shape of SES-2 pages: types of a few elements with
// descriptors, status and additional status of random bytes (texts that
// need escaping among them), some pages cut short.
SesSetup randomPages(std::mt19937& rng) {
  // About a third of the bytes take any value from 0 to 255, NUL and markup characters included;
  // the others are lowercase letters.
  auto bytes = [&](size_t n) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += static_cast<char>(rng() % 3 == 0 ? rng() % 256 : 'a' + rng() % 26);
    return t;
  };
  std::vector<SesType> types;
  std::vector<std::vector<uint32_t>> statuses;
  std::vector<std::vector<std::string>> texts;
  std::vector<Page> additional;
  const size_t typeCount = 1 + rng() % 4;
  for (size_t t = 0; t < typeCount; ++t) {
    // Half of the types are 0x17, a third 0x01 and a sixth 0x02.
    const unsigned char kind = rng() % 2 ? 0x17 : rng() % 3 ? 0x01 : 0x02;
    const unsigned char count = static_cast<unsigned char>(rng() % 6);
    types.push_back({kind, count, bytes(rng() % 6)});
    statuses.emplace_back();
    texts.emplace_back();
    // The loop runs one past the count because the overall entry comes before the elements. A type
    // with count 0 still gets one status and one text.
    for (unsigned e = 0; e <= count; ++e) {
      statuses.back().push_back(static_cast<uint32_t>(rng()));
      texts.back().push_back(bytes(rng() % 4 == 0 ? 0 : rng() % 20));
      // Type 0x02 gets no additional status, so the set has elements both with and without those
      // attributes. The descriptors of the other types are listed in the order of the types.
      if (kind != 0x02) {
        // The second form is a bare descriptor of four bytes: a random first byte, the length 2,
        // and two bytes of content.
        Page d = rng() % 2 ? sesSasDescriptor(static_cast<unsigned char>(rng() % 3), rng() % 256, rng() % 256)
                           : Page{static_cast<unsigned char>(rng() % 256), 2, static_cast<unsigned char>(rng() % 256), 0};
        additional.push_back(d);
      }
    }
  }
  SesSetup pages;
  pages.p1 = sesPage1(types);
  pages.p2 = sesPage2(statuses);
  pages.p7 = sesPage7(texts);
  pages.p10 = sesPage10(additional);
  // Each of the three pages has a one in four chance of being cut to between 8 and its full size,
  // so the 8-byte header survives. For a page of just 8 bytes the divisor is 1, not 0. Page 1
  // stays whole, which keeps the types and their counts known.
  for (Page* p : {&pages.p2, &pages.p7, &pages.p10})
    if (rng() % 4 == 0) p->resize(8 + rng() % (p->size() - 7));
  return pages;
}

// Elements write their attributes at once into a plain writer's block: the
// same text as one write per attribute, in blocks that run full too, for
// elements with and without additional status, with a linked device and
// with an attachment.
TEST(Ses2Test, ElementsWrittenAtOnceAsAttributeByAttribute) {
  // The fixed seed makes each run draw the same sequence, so a failing round can be repeated.
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    SesSetup pages = randomPages(rng);
    ChannelC ch(nullptr, 3, EnumSpeed(0), false, false);
    ScriptedSes2* e = new ScriptedSes2(&ch, "JBOD");
    pages.index(*e);
    PhysicalDeviceC* drive = new PhysicalDeviceC(&ch, nullptr, EnumPhysicalDeviceType(0), "V", "M", "F", "S", "",
                                                 EnumPhysicalDeviceState(0), EnumClusterState(0));
    std::vector<StorObjectC*> elements;
    e->getChildren(elements, "SESElement", false, true);
    for (StorObjectC* node : elements) {
      auto* element = static_cast<Ses2ElementC*>(node);
      // About one element in five is linked to the drive and one in nine gets an attachment, drawn
      // independently, so an element can have both. The links are made once and shared by the
      // writes below, since both writers must see the same tree.
      if (rng() % 5 == 0) element->device = drive;
      if (rng() % 9 == 0) element->attach(new rivtest::RemovableAttachment);
    }
    // Size 0 selects a block owned by the writer, which grows. The small borrowed blocks run full
    // in the middle of elements and restart there, and that must happen at the same places for
    // both writers.
    for (uint32_t size : {0u, 40u, 97u, 300u, 4096u}) {
      // Each buffer has one byte more than the writer is told of. It is part of the comparison of
      // the blocks, so a stray write by one writer past the end shows up there.
      std::vector<char> atOnce(size + 1, '#'), oneByOne(size + 1, '#');
      std::string atOnceText, oneByOneText;
      {
        XmlWriterC w = size == 0 ? XmlWriterC() : XmlWriterC(atOnce.data(), size);
        e->writeXmlTree(&w, 4, 0);
        // The state bits are appended to the text, so a difference in the overflow flag fails the
        // same comparison.
        atOnceText = w.getStream().text() + std::to_string(w.getStream().getState());
      }
      {
        OneByOneWriter w = size == 0 ? OneByOneWriter() : OneByOneWriter(oneByOne.data(), size);
        e->writeXmlTree(&w, 4, 0);
        oneByOneText = w.getStream().text() + std::to_string(w.getStream().getState());
      }
      ASSERT_EQ(atOnceText, oneByOneText) << "round " << round << " block " << size;
      // Comparing the whole blocks also covers what earlier rounds of a restarted block left
      // behind the current text.
      ASSERT_EQ(atOnce, oneByOne) << "round " << round << " block " << size;
    }
    // A writer in another number form writes the numbers in that form.
    XmlWriterC hex;
    OneByOneWriter hexOneByOne;
    // Writing at once must heed the number format of the stream, or it would produce decimals
    // where the other writer gives hexadecimal.
    hex.getStream().format = hexOneByOne.getStream().format = VStream_NS::base16;
    e->writeXmlTree(&hex, 4, 0);
    e->writeXmlTree(&hexOneByOne, 4, 0);
    ASSERT_EQ(hex.getStream().text(), hexOneByOne.getStream().text()) << "round " << round;
  }
}

// The attributes an element reads from its records in one pass are those
// the records' own accessors give: the text of elements of random pages
// (additional status in either form, cut short or not, linked devices
// among them) against the attributes written from the accessors.
TEST(Ses2Test, ElementAttributesAreTheAccessorsValues) {
  std::mt19937 rng(23);
  // Counts the elements that reach the additional status branch, so that the test cannot pass by
  // skipping it.
  size_t withAdditional = 0;
  for (int round = 0; round < 60; ++round) {
    SesSetup pages = randomPages(rng);
    // Random bytes in every additional status descriptor but its length, in either form.
    for (size_t at = 8; at + 2 <= pages.p10.size(); at += pages.p10[at + 1] + 2u) {
      pages.p10[at] = static_cast<unsigned char>(rng());
      // The second bound is needed because a cut page can end inside the descriptor.
      for (size_t i = at + 2; i < at + 2 + pages.p10[at + 1] && i < pages.p10.size(); ++i)
        pages.p10[i] = static_cast<unsigned char>(rng());
    }
    ChannelC ch(nullptr, 5, EnumSpeed(0), false, false);
    ScriptedSes2* e = new ScriptedSes2(&ch, "JBOD");
    pages.index(*e);
    PhysicalDeviceC* drive = new PhysicalDeviceC(&ch, nullptr, EnumPhysicalDeviceType(0), "V", "M", "F", "S", "",
                                                 EnumPhysicalDeviceState(0), EnumClusterState(0));
    drive->deviceID = 77;
    std::vector<StorObjectC*> elements;
    e->getChildren(elements, "SESElement", false, true);
    for (StorObjectC* node : elements) {
      auto* element = static_cast<Ses2ElementC*>(node);
      if (rng() % 4 == 0) element->device = drive;
      // The expected text is put together one attribute at a time in the order in which elements
      // write them, because the texts are compared as wholes.
      OneByOneWriter expected;
      expected.write("typeName", "SESElement");
      expected.write("attachmentType", "none");
      expected.write("elementType", static_cast<unsigned long long>(element->type->elementType()));
      const Ses2ElementInfoC& info = *element->element;
      uint32_t status = 0;
      // With fewer than four bytes the status stays 0, but the attribute is still written.
      if (info.status.has(4))
        status = uint32_t(info.status.at[0]) | uint32_t(info.status.at[1]) << 8 | uint32_t(info.status.at[2]) << 16 |
                 uint32_t(info.status.at[3]) << 24;
      expected.write("status", static_cast<unsigned long long>(status));
      unsigned long length = info.DescriptorLength();
      // The stated length is limited to what follows the 4-byte descriptor header: 10 bytes held
      // and 20 stated give 6. A nonzero length is taken to mean that the header is there, which is
      // why it is tested before the subtraction.
      if (length != 0 && info.descriptor.size - 4 < length) length = info.descriptor.size - 4;
      expected.write("descriptor", length, length != 0 ? reinterpret_cast<const char*>(info.descriptor.at + 4) : "");
      if (info.hasAdditional()) {
        ++withAdditional;
        expected.write("protocolIdentifier", static_cast<unsigned long long>(info.ProtocolID()));
        // This attribute belongs to protocol 6 alone; for other protocols it is left out, not
        // written as 0.
        if (info.ProtocolID() == 6) expected.write("notAllPhys", static_cast<unsigned long long>(info.NotAllPhys()));
        expected.write("eip", info.Eip());
        expected.write("invalid", info.Invalid());
        expected.write("descriptorType", static_cast<unsigned long long>(info.DescriptorType()));
        expected.write("elementIndex", static_cast<unsigned long long>(info.ElementIndex()));
        expected.write("bayNumber", static_cast<unsigned long long>(info.BayNumber()));
      }
      if (element->device != nullptr) {
        expected.write("deviceID", static_cast<unsigned long long>(drive->deviceID));
        expected.write("channelID", static_cast<unsigned long long>(ch.channelID));
      }
      // Both ways of writing are held against the accessors. Comparing them just with each other
      // would miss a mistake they share.
      XmlWriterC atOnce(4096);
      OneByOneWriter oneByOne;
      element->writeTo(&atOnce);
      element->writeTo(&oneByOne);
      ASSERT_EQ(atOnce.getStream().text(), expected.getStream().text()) << "round " << round;
      ASSERT_EQ(oneByOne.getStream().text(), expected.getStream().text()) << "round " << round;
    }
  }
  // Without this floor, pages that happened to yield no additional status would let the test pass
  // with its main branch unused.
  EXPECT_GT(withAdditional, 100u);
}

// An element of a class of its own writes that class's type name (with a
// text to escape among them), into a plain writer's block as attribute by
// attribute.
TEST(Ses2Test, ElementOfAnotherClassWritesItsOwnTypeName) {
  struct Renamed : Ses2ElementC {
    using Ses2ElementC::Ses2ElementC;
    // The null arguments leave the element without type or page data, so writing it must cope with
    // that. The name is kept as a pointer; the literals used below outlive the elements.
    explicit Renamed(const char* name) : Ses2ElementC(nullptr, nullptr, nullptr), name(name) {}
    const char* typeName() const override { return name; }
    const char* name;
  };
  for (const char* name : {"SESElement", "OtherElement", "A&B"}) {
    Renamed element(name);
    XmlWriterC atOnce(4096);  // room for the attributes at once
    OneByOneWriter oneByOne(4096);
    element.writeTo(&atOnce);
    element.writeTo(&oneByOne);
    EXPECT_EQ(atOnce.getStream().text(), oneByOne.getStream().text());
    // The second character tells the one name that needs escaping from the others; its ampersand
    // must come out as an entity.
    EXPECT_NE(atOnce.getStream().text().find(std::string(" typeName=\"") + (name[1] == '&' ? "A&amp;B" : name) + "\""),
              std::string::npos)
        << atOnce.getStream().text();
  }
}

// Elements made together share a block; each still goes on its own,
// whenever and in whatever order, the enclosure gone first or not.
TEST(Ses2Test, ElementsMadeTogetherAreDeletedOneByOne) {
  SesSetup pages;
  // Declared outside the inner block so that the element taken out can outlive the channel and the
  // enclosure.
  std::vector<StorObjectC*> kept;
  {
    ChannelC ch(nullptr, 0, EnumSpeed(0), false, false);
    ScriptedSes2* e = new ScriptedSes2(&ch, "JBOD");
    pages.index(*e);
    std::vector<StorObjectC*> elements;
    e->getChildren(elements, "SESElement", false, true);
    ASSERT_EQ(elements.size(), 3u);
    // deleteChild destroys the middle element, while removeChild takes the first one out alive and
    // leaves it to the test to delete. Its neighbours in the block are thus gone before it is.
    e->deleteChild(elements[1]);
    e->removeChild(elements[0]);
    kept.push_back(elements[0]);
    // A second configuration page replaces the elements: the kept one stays.
    pages.index(*e);
    // Apart from the one kept, the old pointers refer to elements that the second indexing
    // replaced, so the list is emptied before it is filled again.
    elements.clear();
    e->getChildren(elements, "SESElement", false, true);
    EXPECT_EQ(elements.size(), 3u);
    // Null type and page data give zeros and an empty descriptor.
    Ses2ElementC* alone = new Ses2ElementC(e, nullptr, nullptr);
    XmlWriterC w;
    alone->writeTo(&w);
    EXPECT_EQ(w.getStream().text(),
              " typeName=\"SESElement\" attachmentType=\"none\" elementType=\"0\" status=\"0\" descriptor=\"\"");
  }
  // The channel took the enclosure and its elements with it, but for the
  // one taken out, whose block is still there for it.
  delete kept[0];
}

class Ses2DownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/rivsesXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // The files go first, since rmdir removes only an empty directory. A path listed twice or
    // already unlinked makes unlink fail without consequence.
    for (const std::string& f : files) unlink(f.c_str());
    rmdir(dir.c_str());
  }
  std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir + "/" + name;
    writeFile(path, bytes);
    files.push_back(path);
    return path;
  }
  std::string dir;
  std::vector<std::string> files;
  // The channel is a member, so the enclosures that a test creates on it last until the fixture is
  // destroyed, after TearDown.
  ChannelC ch{nullptr, 0, EnumSpeed(0), false, false};
};

// The 1000 bytes go out in packets of 400, 400 and 200 at offsets 0, 400 and 800. The queries add
// up to eight: the ignored one, the one before the download, one after each packet, and three
// polls that read 2, 2 and 0x10.
TEST_F(Ses2DownloadTest, FirstProcedureSendsPacketsAndPollsToCompletion) {
  const std::string path =
      put("fw.tfi", makeTfi({{0x1000, std::vector<uint8_t>(1000, 'a')}}, TfiSum(), "ZDRX", "WTR-"));
  ScriptedSes2* e = new ScriptedSes2(&ch, "WTR-472 rev B");
  // ignored first query, pre-download 0, after packets 0x85 (no failure), 0, 0, then busy twice, then done.
  e->statuses = {0, 0, 0x85, 0, 0, 2, 2, 0x10};
  testing::internal::CaptureStderr();
  const Ret r = e->upgradeFirmware(path.c_str(), false);
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, Ret(0));
  ASSERT_EQ(e->packets.size(), 3u);
  EXPECT_EQ(e->packets[1].offset, 400u);
  EXPECT_EQ(e->packets[2].offset, 800u);
  EXPECT_EQ(e->packets[2].size, 200u);
  EXPECT_EQ(e->packets[0].imageLength, 1000u);
  EXPECT_EQ(e->packets[0].bufferId, 1);
  EXPECT_EQ(e->queries, 8);  // polling went on while the status was 2
  // The enclosure is quiesced once before the download and released once after it; a failed send
  // in the next test must not change that.
  EXPECT_EQ(e->quiesces, (std::vector<bool>{true, false}));
  EXPECT_NE(messages.find("Runt packet data (200 bytes):\n"), std::string::npos);
  EXPECT_NE(messages.find("Download finished\n"), std::string::npos);
}

TEST_F(Ses2DownloadTest, AFailedSendLeavesTheVerdictToTheStatus) {
  const std::string path =
      put("fw.tfi", makeTfi({{0x1000, std::vector<uint8_t>(1000, 'a')}}, TfiSum(), "ZDRX", "WTR-"));
  ScriptedSes2* e = new ScriptedSes2(&ch, "WTR-472 rev B");
  // One status each for the ignored query, the check before the download and the three packets,
  // then 0x10 as the final one.
  e->statuses = {0, 0, 0, 0, 0, 0x10};
  e->failingSends = 1;
  testing::internal::CaptureStderr();
  const Ret r = e->upgradeFirmware(path.c_str(), false);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.getReturn(), 0);
  ASSERT_EQ(e->packets.size(), 3u);
  EXPECT_EQ(e->packets[2].offset, 800u);
  EXPECT_EQ(e->quiesces, (std::vector<bool>{true, false}));
}

TEST_F(Ses2DownloadTest, DownloadResults) {
  // At 400 bytes a packet, these 500 bytes make two packets, which is the count expected where a
  // download runs to its end.
  const std::vector<uint8_t> wtr = makeTfi({{0x1000, std::vector<uint8_t>(500, 'b')}}, TfiSum(), "ZDRX", "WTR-");
  const std::vector<uint8_t> velRuled =
      makeTfi({{0x1012, std::vector<uint8_t>(1000, 1), 1}, {0x1011, std::vector<uint8_t>(10, 2)}, {0x1010, {3}}},
              TfiSum(), "ZDRX", "VELD", "0001");
  struct Case {
    const char* what;
    const char* model;
    std::vector<uint8_t> file;
    // The statuses are handed out in the order of the queries. A 2 in second place is met before
    // the download and gives -6 with nothing sent; 0x81 in third place follows the first packet,
    // ends the download there and is returned as the unsigned value.
    std::deque<unsigned char> statuses;
    int failingSends;
    bool pagesUnavailable;
    int rc;
    int api;
    uint32_t unsignedReturn;
    // The number of packets tells a refusal before the first send from a failure during the
    // download, which the return code alone does not: -10 occurs with 0, 1 and 2 packets.
    size_t packets;
  } cases[] = {
      {"busy before the download", "WTR-472", wtr, {0, 2}, 0, false, -6, 0, 0, 0},
      {"failure status after a packet", "WTR-472", wtr, {0, 0, 0x81}, 0, false, -10, 0, 0x81, 1},
      {"every page send failing, the status decides", "WTR-472", wtr, {0}, 2, false, 0, 0, 0, 2},
      {"final status neither busy nor done", "WTR-472", wtr, {0, 0, 0, 0x13}, 0, false, -10, 0, 0x13, 2},
      {"no pages", "WTR-472", wtr, {0}, 0, true, -1, 0, 0, 0},
      {"not a flash image", "472 SAS", std::vector<uint8_t>(7000, 'x'), {0}, 0, false, -2, 21, 0, 0},
      {"S-record", "472 SAS", {'S', '0', '1', '2'}, {0}, 0, false, 0, 0, 0, 1},
      {"vendor mismatch", "472 SAS", wtr, {0}, 0, false, -2, 0, 0, 0},
      {"JBOD sends nothing",
       "SAS JBOD",
       makeTfi({{0x1, std::vector<uint8_t>(8, 1)}}, TfiSum(), "ZDRX", "SAS "),
       {0},
       0,
       false,
       0,
       0,
       0,
       0},
      {"second procedure: no image", "SAS JBOD", {}, {0}, 0, false, -2, 26, 0, 0},
      {"second procedure: three images, the ruled one skipped", "VELDRAK K70", velRuled, {0}, 0, false, 0, 0, 0, 1 + 1},
      {"second procedure: too few images",
       "VELdrak K70",
       makeTfi({{0x1012, std::vector<uint8_t>(8, 1)}}, TfiSum(), "ZDRX", "VELd"),
       {0},
       0,
       false,
       -10,
       0,
       0,
       0},
      {"unknown model", "OTHER", wtr, {0}, 0, false, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The same path is written anew for each case and unlinked at the end of the round, so no
    // image carries over to the next one.
    const std::string path = put("case.tfi", c.file);
    // A new enclosure per case starts with its own script and an empty list of packets; the
    // earlier ones stay with the channel until the fixture goes.
    ScriptedSes2* e = new ScriptedSes2(&ch, c.model, "0100");
    e->statuses = c.statuses;
    e->failingSends = c.failingSends;
    e->pagesUnavailable = c.pagesUnavailable;
    testing::internal::CaptureStderr();
    const Ret r = e->upgradeFirmware(path.c_str(), true);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.getReturn(), c.rc) << c.what;
    EXPECT_EQ(r.getAPIReturn(), c.api) << c.what;
    EXPECT_EQ(r.getUnsignedReturn(), c.unsignedReturn) << c.what;
    EXPECT_EQ(e->packets.size(), c.packets) << c.what;
    unlink(path.c_str());
  }
}

}  // namespace
