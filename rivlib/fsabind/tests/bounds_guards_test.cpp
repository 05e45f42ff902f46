// The configuration build over what the controllers' devices report past
// their bounds: an SES-2 enclosure whose last slot header counts no slots,
// the expansion enclosure's diagnostic pages stating lengths other than the
// bytes read, and a logical drive whose host device is not a block device.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "FsaRivlibC.h"
#include "Ses2Enclosure.h"
#include "hwio/hwio.h"
#include "rivfsax/fsax.h"
#include "vztest/simulation.h"
#include "fsa_two_test.h"

namespace {

std::vector<StorObjectC*> BoundsNodes(const char* kind) {
  std::vector<StorObjectC*> found, open{gpRivlib->getSystem()};
  while (!open.empty()) {
    StorObjectC* node = open.back();
    open.pop_back();
    if (node->isInstanceOf(kind)) found.push_back(node);
    for (StorObjectC* child : node->childList()) open.push_back(child);
  }
  return found;
}

class FsaBoundsGuards : public fsatwo::LiveTest {};

// The first controller's SES-2 enclosure reports its four slots, then a
// second slot header of no elements, which leaves its slot count at 0: the
// slot elements are listed, but there are no positions to match drives to
// (and, without page 10, no SAS addresses either).
TEST_F(FsaBoundsGuards, EnclosureWithoutSlotCountMatchesNoPositions) {
  nlohmann::json scenario = fsatwo::Scenario();
  scenario["families"]["fsa"]["adapters"][0]["enclosures"][0]["empty_slot_header"] = true;
  scenario["families"]["fsa"]["adapters"][0]["enclosures"][0]["pages"] = {0, 1, 2, 7, 14};
  Boot(scenario);
  const std::string xml = Config();
  EXPECT_NE(xml.find("</Rivlib>"), std::string::npos);
  const std::vector<StorObjectC*> enclosures = BoundsNodes("FSASESEnclosureDevice");
  ASSERT_EQ(enclosures.size(), 1u) << xml;
  EXPECT_EQ(static_cast<Ses2EnclosureC*>(enclosures[0])->numSlots, 0u);
  size_t slots = 0;
  for (StorObjectC* child : enclosures[0]->childList()) {
    if (!child->isInstanceOf("SESElement")) continue;
    auto* element = static_cast<Ses2ElementC*>(child);
    if (element->type == nullptr || element->type->elementType() != 23) continue;
    ++slots;
    EXPECT_EQ(element->device, nullptr);
  }
  EXPECT_EQ(slots, 4u);
}

// A page of `size` bytes (the length asked for) stating `stated` bytes after
// its header.
std::vector<uint8_t> BoundsPage(uint8_t code, size_t size, size_t stated) {
  std::vector<uint8_t> page(size, 0);
  page[0] = code;
  page[2] = uint8_t(stated >> 8);
  page[3] = uint8_t(stated);
  return page;
}

// A 68-byte element descriptor record at `at` with a FRU type and part number.
void BoundsRecord(std::vector<uint8_t>& page, size_t at, const std::string& fruType, const std::string& part) {
  std::copy(part.begin(), part.end(), page.begin() + long(at + 7));
  std::copy(fruType.begin(), fruType.end(), page.begin() + long(at + 63));
}

// The second controller's SAF-TE enclosure made the expansion enclosure the
// build reads field-replaceable-unit texts for, from its configuration page
// (type headers from byte 48) and element descriptor page (a block per type
// from byte 8, a 68-byte record per element). Lengths are two bytes
// (B2 × 256 + B3); the walks stop at the stated page end or at the bytes read,
// whichever comes first.
TEST_F(FsaBoundsGuards, ExpansionEnclosurePagesAreReadWithinTheirBounds) {
  struct Fru {
    int type;
    unsigned long number;
    std::string part;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> config, elements;
    std::vector<Fru> frus;
    size_t withFru;
  };
  std::vector<Case> cases;
  {
    // Two supplies and a fan; the supplies' block is 260 bytes long (B2 = 1).
    Case c{"whole pages", BoundsPage(1, 512, 60), BoundsPage(7, 2048, 340), {}, 3};
    c.config[10] = 2;
    c.config[48] = 2, c.config[49] = 2;
    c.config[52] = 3, c.config[53] = 1;
    c.elements[10] = 1, c.elements[11] = 0;
    BoundsRecord(c.elements, 8, "PSU", "P-A");
    BoundsRecord(c.elements, 76, "PSU", "P-B");
    BoundsRecord(c.elements, 268, "FAN", "F-A");
    c.frus = {{2, 0, "P-A"}, {2, 1, "P-B"}, {3, 0, "F-A"}};
    cases.push_back(c);
  }
  {
    // The same records, the element page stating only the first supply's.
    Case c = cases[0];
    c.name = "element page shorter than its records";
    c.elements[2] = 0, c.elements[3] = 72;
    c.frus = {{2, 0, "P-A"}};
    c.withFru = 1;
    cases.push_back(c);
  }
  {
    // Both pages stating more than was read, 255 type headers (the first of
    // 255 supplies, the others empty, running past the 512 bytes read) and a
    // record in every place of the element page: the 30 records that end
    // within the 2048 bytes read are taken, none beyond.
    Case c{"pages stating more than was read", BoundsPage(1, 512, 0xFFFF), BoundsPage(7, 2048, 0xFFFF), {}, 30};
    c.config[10] = 255;
    c.config[48] = 2, c.config[49] = 255;
    for (size_t at = 8; at + 68 <= c.elements.size(); at += 68) BoundsRecord(c.elements, at, "PSU", "P");
    c.frus = {{2, 0, "P"}, {2, 29, "P"}};
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json scenario = fsatwo::Scenario();
    bool found = false;
    for (nlohmann::json& disk : scenario["families"]["fsa"]["adapters"][1]["disks"])
      if (disk.value("processor", "") == "SAF-TE") {
        disk["vendor"] = "QZR";
        disk["model"] = "TRQ620";
        disk["result_pages"] = {{"1", c.config}, {"7", c.elements}};
        found = true;
      }
    ASSERT_TRUE(found);
    Boot(scenario);
    const std::string xml = Config();
    EXPECT_NE(xml.find("</Rivlib>"), std::string::npos);
    const std::vector<StorObjectC*> enclosures = BoundsNodes("SafteEnclosure");
    ASSERT_EQ(enclosures.size(), 1u) << xml;
    auto* enclosure = static_cast<SafteEnclosureC*>(enclosures[0]);
    ASSERT_EQ(enclosure->vendor, "QZR");
    ASSERT_EQ(enclosure->model.compare(0, 6, "TRQ620"), 0) << enclosure->model;
    size_t withFru = 0;
    for (StorObjectC* child : enclosure->childList())
      if (child->isInstanceOf("EnclosureItem") && static_cast<EnclosureItemC*>(child)->fru != nullptr) ++withFru;
    EXPECT_EQ(withFru, c.withFru);
    for (const Fru& f : c.frus) {
      EnclosureItemC* item = enclosure->getItem(f.type, f.number);
      ASSERT_NE(item, nullptr) << f.type << "/" << f.number;
      ASSERT_NE(item->fru, nullptr) << f.type << "/" << f.number;
      EXPECT_EQ(item->fru->partNum, f.part);
    }
    fsaFinish();
  }
}

// The second controller's mirror is exposed as /dev/sda; here its node is a
// regular file or a character node holding a partition table. Neither is
// opened for the partition test: its OS partition stays unknown.
TEST_F(FsaBoundsGuards, HostDeviceThatIsNotABlockDeviceIsNotOpened) {
  std::vector<uint8_t> sector(512, 0);
  sector[450] = 0x83;
  sector[510] = 0x55, sector[511] = 0xAA;
  const struct {
    const char* name;
    bool character;
  } cases[] = {{"regular file", false}, {"character node", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Boot(fsatwo::Scenario());
    ASSERT_EQ(hwio::unlink("/dev/sda"), 0);
    if (c.character) ASSERT_EQ(hwio::mknod("/dev/sda", S_IFCHR | 0600, makedev(8, 0)), 0);
    {
      // The bytes behind the node, written past the seam.
      std::ofstream out(m_Sim.System().resolve("/dev/sda"), std::ios::binary | std::ios::app);
      out.write(reinterpret_cast<const char*>(sector.data()), std::streamsize(sector.size()));
      ASSERT_TRUE(out.good());
    }
    struct stat st;
    ASSERT_EQ(hwio::stat("/dev/sda", &st), 0);
    ASSERT_EQ(S_ISCHR(st.st_mode), c.character);
    ASSERT_FALSE(S_ISBLK(st.st_mode));
    const std::string xml = Config();
    const std::string mirror = fsatwo::Element(xml, "fsaDriveLetter=\"/dev/sda\"");
    ASSERT_FALSE(mirror.empty()) << xml;
    EXPECT_NE(mirror.find("osPartition=\"unknown\""), std::string::npos) << mirror;
    fsaFinish();
  }
}

}  // namespace
