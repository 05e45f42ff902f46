// The object tree and its configuration XML: membership and look-up, the
// controller's deletion order, enclosure numbering, and the exact text the
// object model reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "ApiRecorder.h"
#include "RivDebug.h"
#include "RivFixture.h"
#include "vztest/tempdir.h"

namespace {

using namespace rivtest;

std::string treeXml(StorObjectC& node) {
  XmlWriterC w;
  node.writeXmlTree(&w, 4, 0);
  return w.getStream().text();
}

TEST(ConfigXmlTest, RootWithEmptySystemIsThreeLines) {
  FsaNamedRivlib root;
  SystemC* sys = new SystemC(&root);
  root.activateSystem(sys);
  EXPECT_EQ(treeXml(root),
            "<Rivlib typeName=\"FsaRivlib\" attachmentType=\"none\" version=\"1.95-2\">\n"
            "    <System typeName=\"System\" attachmentType=\"none\"/>\n"
            "</Rivlib>\n");
}

// Nodes of a class of their own, named by a text they are given.
class NamedNode : public StorObjectC {
 public:
  explicit NamedNode(const char* name) : name(name) {}
  ~NamedNode() override { deleteChildren(); }
  const char* serializedName() const override { return name; }
  void writeTo(WriterC*) const override {}
  const char* name;
};

// The opening of each node (indent, "<", name) is that node's own, whether
// the node before it was of its class and depth or not: siblings alike and
// unlike, a deeper run after a shallower one, a name too long to keep, no
// name, and a stream with a field width.
TEST(ConfigXmlTest, EachNodeOpensWithItsOwnIndentAndName) {
  const std::string longName(60, 'L');
  NamedNode root("Root");
  auto add = [](StorObjectC& parent, NamedNode* child) {
    parent.addChild(child, true);
    return child;
  };
  NamedNode* a = add(root, new NamedNode("A"));
  add(*a, new NamedNode("A"));
  add(*a, new NamedNode("A"));
  add(*a, new NamedNode(longName.c_str()));
  add(*a, new NamedNode(longName.c_str()));
  add(root, new NamedNode("A"));
  add(root, new NamedNode("Bb"));
  NamedNode* c = add(root, new NamedNode("Aaa"));
  add(*c, new NamedNode(nullptr));
  const std::string expected = "<Root>\n    <A>\n        <A/>\n        <A/>\n        <" + longName + "/>\n        <" +
                               longName + "/>\n    </A>\n    <A/>\n    <Bb/>\n    <Aaa>\n        </>\n    </Aaa>\n</Root>\n";
  EXPECT_EQ(treeXml(root), expected);
  // The same tree again through one walk each: what was kept goes with the walk.
  EXPECT_EQ(treeXml(root), expected);
  XmlWriterC wide;
  wide.getStream().fieldwidth = 12;
  root.writeXmlTree(&wide, 2, 1);
  EXPECT_EQ(wide.getStream().text().substr(0, 22), " <Root        >\n   <A>");
}

TEST(ConfigXmlTest, ShapesOfElements) {
  RivlibC root;
  SystemC* sys = new SystemC(&root);
  root.activateSystem(sys);
  AdapterC* empty = new AdapterC(sys, EnumAdapterType(1), 5, EnumControllerStatus(0), "", "", "", 0, false);
  AdapterC* a = new AdapterC(sys, EnumAdapterType(1), 0, EnumControllerStatus(0), "", "", "", 0, false);
  ArrayC* array = new ArrayC(a, 2);
  ChannelC* ch = new ChannelC(a, 0, EnumSpeed(0), false, false);
  HardDriveC* d = new HardDriveC(ch, nullptr, 1000, array, "V", "M", "F", EnumSpareType(0), "S", "R",
                                 EnumPhysicalDeviceState(0), EnumClusterState(0));
  LogicalDriveC* ld = new LogicalDriveC(a, array, 3, EnumRaidLevel(1), 10, 0, EnumLogicalDeviceState(0), false);
  d->addAssignment(ld);
  const std::string text = treeXml(root);
  // An empty controller is one self-closing line; one with children closes at its own indent.
  EXPECT_NE(text.find("\n        <Controller typeName=\"Controller\" attachmentType=\"none\" controllerID=\"5\""),
            std::string::npos);
  EXPECT_NE(text.find("isClustered=\"false\" batStatus=\"1\"/>\n        <Controller"), std::string::npos);
  EXPECT_NE(text.find("\n        </Controller>\n    </System>\n</Rivlib>\n"), std::string::npos);
  // An array with members is one self-closing line holding none of them.
  EXPECT_NE(
      text.find("\n            <Array typeName=\"Array\" attachmentType=\"none\" adapterID=\"0\" arrayID=\"2\"/>\n"),
      std::string::npos);
  // A device without interface: vendor follows deviceType; no unsupportedDeviceReason when 0.
  EXPECT_NE(text.find("deviceID=\"0\" deviceType=\"0\" vendor=\"V\""), std::string::npos);
  EXPECT_EQ(text.find("interfaceType"), std::string::npos);
  EXPECT_EQ(text.find("unsupportedDeviceReason"), std::string::npos);
  // The channel was built after the array but is written first; the data chunk twice.
  EXPECT_LT(text.find("<Channel "), text.find("<Array "));
  size_t chunks = 0;
  for (size_t at = text.find("<Chunk "); at != std::string::npos; at = text.find("<Chunk ", at + 1)) ++chunks;
  EXPECT_EQ(chunks, 2u);
  EXPECT_NE(text.find("startBlock=\"128\" numBlocks=\"872\""), std::string::npos);
  EXPECT_NE(text.find("arrayID=\"2\" numBlocks=\"1000\""), std::string::npos);
  EXPECT_NE(text.find("assignedTo=\"3\""), std::string::npos);
  (void)empty;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ConfigXmlTest, FixtureOfEveryClassMatchesGoldenAndIsWellFormed) {
  FsaNamedRivlib root;
  root.activateSystem(buildFixtureSystem(&root));
  const std::string text = treeXml(root);
  const std::string golden = std::string(RIVTEST_SOURCE_DIR) + "/golden/fixture_config.xml";
  if (std::getenv("RIVTEST_WRITE_GOLDEN") != nullptr) std::ofstream(golden) << text;
  EXPECT_EQ(text, readFile(golden));

  vztest::TempDir dir("rivlib_tree");
  const std::string path = dir.File("fixture_config.xml");
  std::ofstream(path) << text;
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
}

TEST(TreeTest, MembershipAndLookUp) {
  RivlibC root;
  SystemC* sys = new SystemC(&root);
  root.activateSystem(sys);
  AdapterC* a = new AdapterC(sys, EnumAdapterType(1), 0, EnumControllerStatus(0), "", "", "", 0, false);
  ArrayC* array = new ArrayC(a, 0);
  LogicalDriveC* ld = new LogicalDriveC(a, nullptr, 1, EnumRaidLevel(0), 1, 0, EnumLogicalDeviceState(0), false);
  ScsiChannelC* ch0 = new ScsiChannelC(a, 0, EnumSpeed(0), 7, false, false);
  SasChannelC* ch1 = new SasChannelC(a, 1, EnumSpeed(0), false, false);
  ASSERT_EQ(a->childList().size(), 4u);
  EXPECT_EQ(a->childList()[0], ch0);
  EXPECT_EQ(a->childList()[1], ch1);
  EXPECT_EQ(a->childList()[2], array);

  // A second addChild leaves list and parent alone; a position past the end appends.
  a->addChild(ch0, 3, true);
  EXPECT_EQ(a->childList().size(), 4u);
  StorObjectC other;
  other.addChild(ld, false);
  other.addChild(ld, true);  // already listed: the parent is not set
  EXPECT_EQ(other.childList().size(), 1u);
  EXPECT_EQ(ld->getParent(), a);
  other.removeChild(ld);
  a->removeChild(ld);
  a->addChild(ld, 99, true);
  EXPECT_EQ(a->childList().back(), ld);

  HardDriveC* d = new HardDriveC(ch1, new SasDeviceInterfaceC(EnumSpeed(0), 5, 1, 0), 1000, nullptr, "", "", "",
                                 EnumSpareType(0), "", "", EnumPhysicalDeviceState(0), EnumClusterState(0));
  EXPECT_EQ(d->getDeviceID(), (1ul << 16) | 5);
  d->addAssignment(ld);
  ChunkC* high = new HardDriveChunk(d, 4294967296ull, 1, EnumChunkType(1), 0, EnumChunkState(0));
  Addr chunkAddr(0, RIV_NOT_SET, RIV_NOT_SET, 1, d->getDeviceID());
  chunkAddr.setChunkID(0);
  EXPECT_EQ(sys->getChild(chunkAddr, true), high);
  chunkAddr.setChunkID(128);
  StorObjectC* data = sys->getChild(chunkAddr, true);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->isInstanceOf("HardDriveDataChunk"));
  Addr viaConsumer(0, RIV_NOT_SET, 1, RIV_NOT_SET, RIV_NOT_SET);
  viaConsumer.setChunkID(128);
  EXPECT_EQ(sys->getChild(viaConsumer, true), nullptr);
  // Never the node itself; a direct child before a deeper match.
  EXPECT_EQ(a->getChild(Addr(0), true), nullptr);
  EXPECT_EQ(sys->getChild(Addr(0), false), a);
  EXPECT_EQ(root.getChild(Addr(), false), sys);
  EXPECT_TRUE(d->hasAncestor(a));
  EXPECT_TRUE(sys->isAncestorOf(d));
  EXPECT_FALSE(d->isAncestorOf(sys));
  EXPECT_EQ(d->getRoot(), &root);

  std::vector<StorObjectC*> drives;
  sys->getChildren(drives, "HardDrive", true, false);
  EXPECT_EQ(drives.size(), 1u);  // listed by the channel and the array, found once below the first level
  EXPECT_TRUE(d->isInstanceOf("PhysicalDevice"));
  EXPECT_TRUE(d->isInstanceOf("Serializable"));
  EXPECT_FALSE(d->isInstanceOf("Hard"));
  EXPECT_EQ(d->upgradeFirmware("x", false).getReturn(), -1);
  // A placeholder drive of 0 blocks carries an empty data chunk, not a huge one.
  HardDriveC* placeholder = new HardDriveC(ch1, nullptr, 0, nullptr, "", "", "", EnumSpareType(0), "", "",
                                           EnumPhysicalDeviceState(0), EnumClusterState(0));
  placeholder->addAssignment(ld);
  ASSERT_EQ(placeholder->childList().size(), 1u);
  EXPECT_EQ(static_cast<ChunkC*>(placeholder->childList()[0])->numBlocks, 0u);
}

TEST(TreeTest, MethodRegistryOrderAndReplacement) {
  StorObjectC node;
  CallLog log;
  new RecApiSyncRescan(&node, log);
  new RecApiAbortTask(&node, log);
  ApiMethod* second = new RecApiAbortTask(&node, log);
  EXPECT_EQ(node.getApiMethod("abortTask"), second);
  XmlWriterC w;
  node.writeApiMethods(&w);
  const std::string text = w.getStream().text();
  EXPECT_EQ(text.find("<method name=\"abortTask\""), 0u);
  EXPECT_LT(text.find("\"enumMethods\""), text.find("\"getObject\""));
  EXPECT_LT(text.find("\"getObjectTree\""), text.find("\"syncRescan\""));
}

// A command that is only its name.
class NamedMethod : public ApiMethod {
 public:
  NamedMethod(const char* name, StorObjectC* node) : ApiMethod(name, node, false, true) {}
  int Execute(ApiParameterReader&, ApiParameterWriter&, ApiParameterWriter&) override { return 0; }
};

TEST(TreeTest, MethodRegistryFindsAndListsByNameInAnyOrderOfRegistration) {
  // Two names come twice and one replaces a command every node has.
  static const char* const names[] = {"b", "a", "ab", "getObjectX", "get", "zz", "A", "getObjectTree", "aa", "b"};
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    StorObjectC node;
    std::vector<const char*> order(std::begin(names), std::end(names));
    std::shuffle(order.begin(), order.end(), rng);
    std::map<std::string, ApiMethod*> expected;
    for (const char* n : {"enumMethods", "getObject", "getObjectTree"}) expected[n] = node.getApiMethod(n);
    for (const char* n : order) expected[n] = new NamedMethod(n, &node);
    for (const auto& e : expected) EXPECT_EQ(node.getApiMethod(e.first.c_str()), e.second) << e.first;
    for (const char* unknown : {"", "c", "getObjectT", "zzz", "B"}) EXPECT_EQ(node.getApiMethod(unknown), nullptr);
    EXPECT_EQ(node.getApiMethod(nullptr), nullptr);
    XmlWriterC w;
    node.writeApiMethods(&w);
    std::vector<std::string> listed, sorted;
    const std::string text = w.getStream().text();
    for (size_t at = text.find("name=\""); at != std::string::npos; at = text.find("name=\"", at + 1))
      listed.push_back(text.substr(at + 6, text.find('"', at + 6) - at - 6));
    for (const auto& e : expected) sorted.push_back(e.first);
    EXPECT_EQ(listed, sorted);
  }
}

TEST(TreeTest, ControllerDeletionOrderIsClean) {
  RivlibC root;
  SystemC* sys = new SystemC(&root);
  root.activateSystem(sys);
  AdapterC* a = new AdapterC(sys, EnumAdapterType(1), 0, EnumControllerStatus(0), "", "", "", 0, false);
  ArrayC* array = new ArrayC(a, 0);
  ChannelC* ch = new ChannelC(a, 0, EnumSpeed(0), false, false);
  HardDriveC* d = new HardDriveC(ch, nullptr, 1000, array, "", "", "", EnumSpareType(0), "", "",
                                 EnumPhysicalDeviceState(0), EnumClusterState(0));
  // top consumes mid, mid consumes low, low lives on the drive: built in the worst order.
  LogicalDriveC* top = new LogicalDriveC(a, array, 3, EnumRaidLevel(0), 1, 0, EnumLogicalDeviceState(0), false);
  LogicalDriveC* low = new LogicalDriveC(a, array, 1, EnumRaidLevel(0), 1, 0, EnumLogicalDeviceState(0), false);
  LogicalDriveC* mid = new LogicalDriveC(a, array, 2, EnumRaidLevel(0), 1, 0, EnumLogicalDeviceState(0), false);
  d->addAssignment(low);
  new LogicalDriveDataChunk(mid, low, 0, 10, 0, EnumChunkState(0));
  new LogicalDriveDataChunk(top, mid, 0, 10, 0, EnumChunkState(0));
  EXPECT_EQ(d->deviceState, 4);
  DeleteTopLogicals tops;
  EXPECT_TRUE(tops.isMatch(top));
  EXPECT_TRUE(tops.isMatch(mid));
  EXPECT_FALSE(tops.isMatch(low));

  // A top logical drive deleted alone takes its data chunks out of the owner's list.
  a->deleteChild(top);
  const std::string midXml = treeXml(*mid);
  EXPECT_EQ(midXml.find("<Chunk "), midXml.rfind("<Chunk "));  // only the chunk it consumes is left
  EXPECT_EQ(array->childList().size(), 3u);                    // the drive, low and mid

  universalDebugFlag = 0x20;
  testing::internal::CaptureStderr();
  sys->deleteChild(a);
  universalDebugFlag = 0;
  const std::string trace = testing::internal::GetCapturedStderr();
  // Logical drives and their chunks go before the channel and its drive.
  EXPECT_LT(trace.find("Destructing LogicalDriveDataChunk"), trace.find("Destructing ChannelC"));
  EXPECT_LT(trace.find("Destructing HardDriveDataChunk"), trace.find("Destructing HardDriveC"));
  EXPECT_EQ(trace.find("Destructing AdapterC\n"), 0u);
  EXPECT_TRUE(sys->childList().empty());
}

TEST(TreeTest, EnclosureNumbersItsItems) {
  ChannelC ch(nullptr, 0, EnumSpeed(0), false, false);
  SafteEnclosureC* e = new SafteEnclosureC(&ch, nullptr, "", "", "", "", "");
  for (int i = 0; i < 3; ++i) new SafteFanC(e, SafteFanC::STATUS(0), EnclosureItemC::AUTO_NUMBER);
  for (int i = 0; i < 2; ++i) new SaftePowerSupplyC(e, SaftePowerSupplyC::STATUS(0), EnclosureItemC::AUTO_NUMBER);
  new SafteFanC(e, SafteFanC::STATUS(0), 7);
  EXPECT_EQ(e->numFans, 3u);
  EXPECT_EQ(e->numPowerSupplies, 2u);
  ASSERT_NE(e->getItem(EnclosureItemC::fan, 2), nullptr);
  EXPECT_NE(e->getItem(EnclosureItemC::fan, 7), nullptr);
  EXPECT_EQ(e->getItem(EnclosureItemC::fan, 3), nullptr);
  EXPECT_EQ(e->getItem(EnclosureItemC::powerSupply, 1)->itemNum, 1u);
  SafteSlotC* slot = new SafteSlotC(e, 1, 0x05, EnclosureItemC::AUTO_NUMBER);
  EXPECT_TRUE(slot->deviceInserted);
  EXPECT_FALSE(slot->readyForInsertionRemoval);
  EXPECT_TRUE(slot->preparedForOperation);
  XmlWriterC w;
  e->writeTo(&w);
  EXPECT_NE(w.getStream().text().find("numFans=\"3\" numPowerSupplies=\"2\" numTempSensors=\"0\" numSlots=\"1\""),
            std::string::npos);
}

TEST(TreeTest, FeatureSetInNameOrder) {
  AdapterFeaturesC f;
  f.set("zeta", 1);
  f.set("alpha", 2);
  f.set("zeta", 3);
  f.remove("gone");
  EXPECT_EQ(f.getValue("missing"), 0);
  EXPECT_FALSE(f.exists("missing"));
  XmlWriterC w;
  f.writeTo(&w);
  EXPECT_EQ(w.getStream().text(), " alpha=\"2\" zeta=\"3\"");
}

// The child list kept with its index gives what a plain scan of the list gives:
// a child listed already is not added again (with a position, only when it sits
// before that position), removal takes the first occurrence, and the order is
// the same after any run of changes.
void childListMatchesPlainScan(size_t poolSize, int steps, unsigned seed) {
  struct InSet : StorObjectFilter {
    std::vector<const StorObjectC*> set;
    bool isMatch(const StorObjectC* n) override { return std::find(set.begin(), set.end(), n) != set.end(); }
  };
  std::vector<std::unique_ptr<StorObjectC>> pool;
  for (size_t i = 0; i < poolSize; ++i) pool.emplace_back(new StorObjectC);
  StorObjectC node;
  std::vector<StorObjectC*> plain;
  std::mt19937 random(seed);
  for (int step = 0; step < steps; ++step) {
    StorObjectC* c = pool[random() % pool.size()].get();
    switch (random() % 6) {
      case 0:
      case 1: {
        node.addChild(c, false);
        if (std::find(plain.begin(), plain.end(), c) == plain.end()) plain.push_back(c);
        break;
      }
      case 2:
      case 3: {
        const unsigned long index = random() % (plain.size() + 3);
        node.addChild(c, index, false);
        const auto upTo = plain.begin() + std::min<size_t>(index, plain.size());
        if (std::find(plain.begin(), upTo, c) == upTo) plain.insert(upTo, c);
        break;
      }
      case 4: {
        node.removeChild(c);
        auto it = std::find(plain.begin(), plain.end(), c);
        if (it != plain.end()) plain.erase(it);
        break;
      }
      default: {
        InSet filter;
        for (int k = 0; k < 2; ++k) filter.set.push_back(pool[random() % pool.size()].get());
        node.removeChildren(filter);
        plain.erase(std::remove_if(plain.begin(), plain.end(), [&](StorObjectC* n) { return filter.isMatch(n); }),
                    plain.end());
      }
    }
    ASSERT_EQ(node.childList(), plain) << "step " << step;
  }
}

TEST(TreeTest, ChildListMatchesPlainScanOverAnyChanges) { childListMatchesPlainScan(12, 4000, 71); }

// Enough children that the index grows, its probe runs meet and removals
// close gaps inside them.
TEST(TreeTest, ChildListMatchesPlainScanWithManyChildren) { childListMatchesPlainScan(150, 8000, 72); }

// Thousands of children one by one, as an enclosure adds its elements: each
// is listed once, in order, and a second add of any leaves the list alone.
TEST(TreeTest, ManyChildrenListedOnceInOrder) {
  std::vector<std::unique_ptr<StorObjectC>> pool;
  StorObjectC node;
  for (int i = 0; i < 5000; ++i) {
    pool.emplace_back(new StorObjectC);
    node.addChild(pool.back().get(), true);
  }
  for (auto& c : pool) node.addChild(c.get(), true);
  node.addChild(pool.front().get(), 1, true);
  node.addChild(pool.back().get(), 5, true);  // listed, but not among the first five: added again
  ASSERT_EQ(node.childList().size(), pool.size() + 1);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(node.childList()[i], pool[i].get());
  EXPECT_EQ(node.childList()[5], pool.back().get());
  EXPECT_EQ(node.childList().back(), pool.back().get());
  node.removeChild(pool.back().get());
  EXPECT_EQ(node.childList()[5], pool[5].get());
  EXPECT_EQ(node.childList().back(), pool.back().get());
}

}  // namespace
