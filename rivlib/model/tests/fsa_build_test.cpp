/*
 * Builds controller trees from configuration text and checks their shape, the values read from the
 * elements, lookups by address and the operations sent on to the C layer. The usual path is text
 * into Built, Built into FsaAdapter objects below one root, and from there to single objects
 * through adapter() or at(). Tests on the FsaCalls fixture also use fsaxfake, whose state is
 * shared by the whole process: results, events and tasks are queued there before a call, and the
 * recorded calls are read after it. The free-space tests need InitFreeSpace after the chunks are
 * in place, since the extents are worked out from them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FsaAdapter.h"
#include "FsaxFake.h"
#include "Writer.h"

namespace {

// A file that cannot be opened gives an empty string, not an error. A wrong path therefore shows
// up later, as a tree without controllers.
std::string readFixture(const char* name) {
  std::ifstream in(std::string(RIVMODEL_FIXTURES) + "/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The controllers of a configuration text below one root, as the system
// object builds them; the text lives as long as the tree.
struct Built {
  // The text is copied because the parser works on a writable character pointer. The closing 0
  // goes in before data() is taken, as push_back may move the buffer, and it is left out of the
  // length given to the parser. Each FsaAdapter is handed the same parser at its start tag and
  // reads its own content from there, so the loop then carries on behind it.
  explicit Built(const std::string& source) : text(source.begin(), source.end()) {
    text.push_back(0);
    SimpleXmlParser parser(text.data(), source.size());
    while (parser.parseNext())
      if (std::strcmp(parser.getElementName(), "Controller") == 0 && (parser.getEvent() & SimpleXmlParser::startTag))
        root.addChild(new FsaAdapter(parser));
  }
  // The destructor body runs before the members are destroyed, so the objects made with new go
  // while the text is still there.
  ~Built() { root.deleteAllChildren(); }
  FsaAdapter* adapter(int i) { return static_cast<FsaAdapter*>(root.getChild(i)); }
  // Gives null both when nothing has the address and when the object found is of another class.
  // Callers that must tell the two apart ask for RaidObject, for which the cast cannot fail.
  template <typename T>
  T* at(uint32_t a, uint32_t array, uint32_t ld, uint32_t channel, uint32_t device) {
    RaidObject* o = root.getObject(a, array, ld, channel, device);
    return dynamic_cast<T*>(o);
  }
  std::vector<char> text;
  System root;
};

// The writer gets the address of the pointer, since the one-character buffer must give way to a
// larger one. What is copied and freed is therefore whatever the pointer holds after the inner
// block, where the writer has already ended.
std::string written(const RaidObject& o) {
  char* text = new char[1];
  {
    XMLWriter w(&text);
    w.writeObject(o);
  }
  std::string out(text);
  delete[] text;
  return out;
}

// Keeps the order of the children, so one comparison checks kinds, number and order together.
std::vector<std::string> childTypes(const RaidObject* o) {
  std::vector<std::string> out;
  for (RaidObject* c : o->getChildren()) out.push_back(c->typeName());
  return out;
}

// Returns a copy: a list taken before SubtractUsedSpace does not show its effect, so the tests ask
// again after each change.
std::vector<FreeSpace> extentsOf(HardDrive& d) { return d.getFreeSpace().getExtents(); }

TEST(FreeSpace, ReservesChunksAndChoice) {
  FsaAdapter adapter;
  HardDrive small(&adapter, nullptr, 0, 1000, EnumPhysicalDeviceState(0), "", "", "", "", false,
                  EnumHardDriveCacheMode(0), false, false, false, "", false);
  // 128 sectors are kept at the beginning, which leaves 1000 - 128 = 872. The 2048 sectors kept at
  // the end are not taken off here.
  small.InitFreeSpace(0);
  ASSERT_EQ(extentsOf(small).size(), 1u);  // the end reserve is larger than the drive
  EXPECT_EQ(extentsOf(small)[0].startSector, 128u);
  EXPECT_EQ(extentsOf(small)[0].numSectors, 872u);

  HardDrive drive(&adapter, nullptr, 1, 10000, EnumPhysicalDeviceState(0), "", "", "", "", false,
                  EnumHardDriveCacheMode(0), false, false, false, "", false);
  // The chunk covers sectors 1000 to 1999 and cuts the free space in two. It has to be below the
  // drive before InitFreeSpace runs.
  drive.addChild(new Chunk(0, 1, 1000, 1000, 0, 0));
  drive.InitFreeSpace(0);
  // The first extent is 128 to 999, 872 sectors. The second starts behind the chunk at 2000 and
  // ends at 10000 - 2048 = 7952, which gives 5952 sectors.
  ASSERT_EQ(extentsOf(drive).size(), 2u);
  EXPECT_EQ(extentsOf(drive)[1].startSector, 2000u);
  EXPECT_EQ(extentsOf(drive)[1].numSectors, 5952u);  // up to the end reserve
  // The length goes in as the wanted size and comes back as the size of the whole extent chosen.
  // 800 and 872 fit the first extent, 900 needs the second, 6000 fits neither and gives {0, 0},
  // and 0 asks for the largest one.
  const struct {
    unsigned long long wanted, start, length;
  } cases[] = {
      {800, 128, 872}, {872, 128, 872}, {900, 2000, 5952}, {6000, 0, 0}, {0, 2000, 5952},
  };
  for (const auto& c : cases) {
    // The start is set to 99, a value no case expects, so the 0 for a request that cannot be met
    // is shown to be written by the call.
    unsigned long long start = 99, length = c.wanted;
    drive.getFreeSpace().FindAdequate(start, length);
    EXPECT_EQ(start, c.start) << c.wanted;
    EXPECT_EQ(length, c.length) << c.wanted;
  }
  // Taking away zero sectors at the very start of an extent must neither shorten nor split it.
  drive.getFreeSpace().SubtractUsedSpace(2000, 0);
  EXPECT_EQ(extentsOf(drive)[1].numSectors, 5952u);
  EXPECT_EQ(drive.getFreeSpace().getLargest().startSector, 2000u);
  drive.getFreeSpace().SubtractUsedSpace(128, 872);  // a whole extent goes, and stays as {0, 0}
  EXPECT_EQ(extentsOf(drive)[0].numSectors, 0u);
  // The emptied extent is still in the list at index 0. Even a request for one sector has to pass
  // over it and land at 2000.
  unsigned long long start = 0, length = 1;
  drive.getFreeSpace().FindAdequate(start, length);
  EXPECT_EQ(start, 2000u);
  // The chunk was made with new while the drive stands on the stack, so the chunk is released by
  // hand.
  drive.deleteAllChildren();

  // Without InitFreeSpace there is nothing to hand out. Both a sized request and the request for
  // the largest extent then answer with length 0, which callers can take as "none".
  FreeSpaceVector fresh;
  start = 5, length = 5;
  fresh.FindAdequate(start, length);
  EXPECT_EQ(length, 0u);
  length = 0;
  fresh.FindAdequate(start, length);
  EXPECT_EQ(length, 0u);
}

// The chunk starts at 2^32, whose low 32 bits are all 0. If any step kept just 32 bits, the chunk
// would seem to lie at sector 0 and its real sectors would be offered as free.
TEST(FreeSpace, DrivesBeyondThirtyTwoBitsKeepUsedSpaceUsed) {
  Built tree(
      "<Controller controllerID=\"0\"><Channel typeName=\"SasChannel\" channelID=\"0\">"
      "<HardDrive deviceID=\"0\" numBlocks=\"6442450944\">"
      "<Chunk channelID=\"0\" deviceID=\"0\" startBlock=\"4294967296\" numBlocks=\"1000\"/>"
      "</HardDrive></Channel></Controller>");
  auto* drive = tree.at<FsaHardDrive>(0, RIV_NOT_SET, RIV_NOT_SET, 0, 0);
  ASSERT_NE(drive, nullptr);
  drive->InitFreeSpace(0);
  const uint64_t used = 1ull << 32;
  // Looks for a free extent that holds the first sector of the chunk. Extents of zero length are
  // left out, since a used-up one stays in the list as {0, 0}.
  for (const FreeSpace& x : extentsOf(*drive))
    EXPECT_FALSE(x.numSectors && x.startSector <= used && used < x.startSector + x.numSectors);
  ASSERT_EQ(extentsOf(*drive).size(), 2u);
  // The second extent begins right behind the 1000 sectors of the chunk and runs to the end
  // reserve: 6442450944 - 2048 - 4294967296 - 1000 = 2147480600 sectors.
  EXPECT_EQ(extentsOf(*drive)[1].startSector, used + 1000);
  EXPECT_EQ(extentsOf(*drive)[1].numSectors, 6442450944ull - 2048 - used - 1000);
}

// Checks the whole shape of the tree from the fixture. Other tests fetch children by their
// position in these lists, such as the disksets at 6 and 7 and the phy at 8, so a change of order
// here breaks them too.
TEST(FsaBuild, TwoControllersInTextOrder) {
  Built tree(readFixture("two-controllers.xml"));
  ASSERT_EQ(tree.root.getChildCount(), 2);
  FsaAdapter* a0 = tree.adapter(0);
  EXPECT_EQ(childTypes(a0),
            (std::vector<std::string>{"FsaSCSIChannel", "FsaSATAChannel", "FsaBasicLogicalDrive",
                                      "FsaBasicLogicalDrive", "FsaBasicLogicalDrive", "FsaBasicLogicalDrive",
                                      "FsaDiskset", "FsaDiskset", "FsaSASPhy"}));
  // The fibre channel is passed over whole.
  EXPECT_EQ(childTypes(a0->getChild(0)),
            (std::vector<std::string>{"FsaHardDrive", "FsaHardDrive", "FsaHardDrive", "FsaHardDrive", "FsaHardDrive",
                                      "FsaTapeDrive", "FsaCDROMDrive", "FsaOtherDevice", "FsaEnclosure"}));
  EXPECT_EQ(childTypes(a0->getChild(0)->getChild(0)), (std::vector<std::string>{"FsaChunk", "FsaChunk", "FsaChunk"}));
  EXPECT_EQ(a0->getAdapterID(), 0);
  EXPECT_STREQ(a0->getFirmwareBootVersion(), "5.2-0");
  EXPECT_EQ(a0->getLimit(Limit(8)), 8);
  EXPECT_EQ(a0->getLimit(Limit(9)), 48);
  EXPECT_EQ(a0->getLimit(Limit(11)), 4);
  EXPECT_EQ(a0->getLimit(Limit(4)), 3);
  EXPECT_EQ(a0->getCacheMemory(), 96);
  EXPECT_EQ(a0->reservedInBeginning, 128);
  EXPECT_EQ(a0->pciBus, 3u);
  // No condition attribute: only the simple volume.
  ASSERT_EQ(a0->raidSupport.size(), 1u);
  // This entry comes after those read from the text: it is the single one here, and on the second
  // controller it stands at index 1, behind level 1.
  EXPECT_EQ(a0->raidSupport[0].raidLevel, 15);
  EXPECT_EQ(a0->raidSupport[0].minStripeSize, 1);
  EXPECT_EQ(a0->raidSupport[0].maxStripeSize, 1);
  EXPECT_EQ(a0->raidSupport[0].minMembers, 1);
  EXPECT_EQ(a0->raidSupport[0].maxMembers, 1);
  EXPECT_TRUE(a0->raidSupport[0].migrationTargets.empty());

  FsaAdapter* a1 = tree.adapter(1);
  EXPECT_EQ(childTypes(a1), (std::vector<std::string>{"FsaSASChannel"}));
  EXPECT_EQ(childTypes(a1->getChild(0)), (std::vector<std::string>{"FsaHardDrive", "FSASESEnclosureDevice"}));
  ASSERT_EQ(a1->raidSupport.size(), 2u);
  EXPECT_EQ(a1->raidSupport[0].raidLevel, 1);
  EXPECT_EQ(a1->raidSupport[0].maxDedicatedSpares, 2);
  // The list of targets holds the level itself as well as level 5.
  EXPECT_EQ(a1->raidSupport[0].migrationTargets, (std::vector<EnumRaidLevel>{EnumRaidLevel(1), EnumRaidLevel(5)}));
  EXPECT_EQ(a1->raidSupport[1].raidLevel, 15);

  // Lookups by address reach every kind.
  EXPECT_NE(tree.at<FsaDiskset>(0, 3, RIV_NOT_SET, RIV_NOT_SET, RIV_NOT_SET), nullptr);
  // A logical drive is found by controller and drive number alone; the other parts of the address
  // stay RIV_NOT_SET. The same holds for disksets by array number and for channels by channel
  // number.
  EXPECT_NE(tree.at<FsaBasicLogicalDrive>(0, RIV_NOT_SET, 5, RIV_NOT_SET, RIV_NOT_SET), nullptr);
  EXPECT_NE(tree.at<FsaSATAChannel>(0, RIV_NOT_SET, RIV_NOT_SET, 1, RIV_NOT_SET), nullptr);
  EXPECT_NE(tree.at<FsaHardDrive>(1, RIV_NOT_SET, RIV_NOT_SET, 0, 0), nullptr);
  // Asked for as RaidObject, so null means that nothing stands at the address and not that the
  // class differs.
  EXPECT_EQ(tree.at<RaidObject>(0, RIV_NOT_SET, RIV_NOT_SET, 2, 9), nullptr);

  // The filter goes below other logical drives: four of the six stand directly under the first
  // controller and two are members of a volume. They come out in the order of their numbers, and
  // the cast relies on the filter having let nothing else through.
  FilterCollection drives(&tree.root);
  drives.apply("LogicalDrive", true);
  ASSERT_EQ(drives.size(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(static_cast<LogicalDrive*>(drives.elementAt(i))->getLogicalDriveID(), i);
}

// Follows single attributes from the text into the fields and out again through the writer, with
// values chosen to show narrowing, missing attributes and links between objects.
TEST(FsaBuild, ElementReads) {
  Built tree(readFixture("two-controllers.xml"));
  FsaAdapter* a0 = tree.adapter(0);
  auto* phy = dynamic_cast<FsaSASPhy*>(a0->getChild(8));
  ASSERT_NE(phy, nullptr);
  // The field is one byte wide, so 300 - 256 = 44 remains.
  EXPECT_EQ(phy->phyID, 44);  // 300 cut to 8 bits
  EXPECT_EQ(phy->sasAddress, "500605b000000000");

  auto* spare = tree.at<FsaHardDrive>(0, RIV_NOT_SET, RIV_NOT_SET, 0, 4);
  ASSERT_NE(spare, nullptr);
  // Stops the test unless there are two entries, because the next lines index the list directly.
  ASSERT_EQ(spare->getAssignedToCount(), 2);
  EXPECT_EQ(spare->getAssignedTo()[0], 3u);
  EXPECT_EQ(spare->getAssignedTo()[1], 5u);
  EXPECT_EQ(spare->getSpareType(), 2);

  auto* drive = tree.at<FsaHardDrive>(0, RIV_NOT_SET, RIV_NOT_SET, 0, 0);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->getWWN0(), 287454020u);
  const std::string text = written(*drive);
  // rfind with position 0 can match at the very front alone, so a result of 0 means "starts with".
  // The writer puts a blank before each equals sign, and the expected strings have to do the same.
  EXPECT_EQ(text.rfind("<HardDrive deviceID =\"0\" deviceType =\"0\" vendor =\"VEND\"", 0), 0u) << text;
  // 2147483647 is 0x7FFFFFFF, the same value that a chunk without a device gives for its channel.
  EXPECT_NE(text.find("maxSpeed =\"2147483647\" negotiatedSpeed =\"6\""), std::string::npos) << text;
  // The written wwn is not made from the number that getWWN0 returned above: that one is not zero
  // for this drive.
  EXPECT_NE(text.find("wwn =\"0000000000000000\""), std::string::npos) << text;
  EXPECT_NE(text.find("disksetID =\"3\""), std::string::npos) << text;
  EXPECT_TRUE(tree.at<FsaHardDrive>(0, RIV_NOT_SET, RIV_NOT_SET, 0, 1)->getPfaError());

  // Both disksets are taken by position in the child list, which the shape test fixes.
  auto* unnamed = dynamic_cast<FsaDiskset*>(a0->getChild(7));
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(unnamed->getDisksetID(), 0u);
  auto* set3 = dynamic_cast<FsaDiskset*>(a0->getChild(6));
  EXPECT_STREQ(set3->getName(), "Set three");
  EXPECT_TRUE(set3->isSparePool());
  // A diskset is found through the array part of an address, yet it does not count as an "Array"
  // when asked for its kind.
  EXPECT_FALSE(set3->isInstanceOf("Array"));

  auto* volume = tree.at<FsaBasicLogicalDrive>(0, RIV_NOT_SET, 3, RIV_NOT_SET, RIV_NOT_SET);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->getRaidLevel(), 14);
  EXPECT_STREQ(volume->getName(), "Volume");  // from its own start tag only
  // This volume has logical drives as children and no chunks of its own; the chunks hang one level
  // further down.
  EXPECT_EQ(childTypes(volume), (std::vector<std::string>{"FsaBasicLogicalDrive", "FsaBasicLogicalDrive"}));
  for (RaidObject* member : volume->getChildren())
    EXPECT_EQ(childTypes(member), (std::vector<std::string>{"FsaChunk"}));
  // A chunk below a member drive knows two drives: the member it belongs to directly and the
  // volume that is built from the member.
  auto* typed = dynamic_cast<FsaChunk*>(volume->getChild(1)->getChild(0));
  EXPECT_EQ(typed->getChunkType(), 3);
  EXPECT_EQ(typed->getLogicalDevice(), volume->getChild(1));
  EXPECT_EQ(typed->getConsumerLogicalDevice(), volume);

  auto* parity = tree.at<FsaBasicLogicalDrive>(0, RIV_NOT_SET, 2, RIV_NOT_SET, RIV_NOT_SET);
  // The value is 2^32 + 100. The getter keeps all of it, while the written attribute shows 100.
  EXPECT_EQ(parity->getDataSpace64(), 4294967396ull);
  EXPECT_NE(written(*parity).find("dataSpace =\"100\""), std::string::npos);  // low 32 bits
  auto* stripe = tree.at<FsaBasicLogicalDrive>(0, RIV_NOT_SET, 0, RIV_NOT_SET, RIV_NOT_SET);
  EXPECT_EQ(stripe->getSubState(), 2);
  EXPECT_EQ(stripe->getDisksetID(), 3u);
  EXPECT_EQ(tree.at<FsaBasicLogicalDrive>(0, RIV_NOT_SET, 1, RIV_NOT_SET, RIV_NOT_SET)->getReadCacheMode(), 1);
}

// Covers the device classes and channel classes: which element name they are written under, what
// becomes of missing or odd attributes, and how a channel compares with an address.
TEST(FsaBuild, DevicesAndChannels) {
  Built tree(readFixture("two-controllers.xml"));
  auto* other = tree.at<FsaOtherDevice>(0, RIV_NOT_SET, RIV_NOT_SET, 0, 8);
  ASSERT_NE(other, nullptr);
  // FsaOtherDevice picks its element name from the device type. Type 8 is written as MediaChanger,
  // while type 3 in the next tree comes out as UnknownDevice.
  EXPECT_EQ(written(*other).rfind("<MediaChanger deviceID =\"8\" deviceType =\"8\"", 0), 0u);
  EXPECT_NE(written(*other).find("scsiID =\"8\" scsiLUN =\"0\" scsiDeviceType =\"0\"/>"), std::string::npos);
  // A small tree for cases the fixture does not need to carry: a type without a name of its own, a
  // CD-ROM drive with an unusual type, and a tape drive with few attributes and two kinds of
  // children.
  Built unknown(
      "<Controller controllerID=\"0\"><Channel typeName=\"ScsiChannel\" channelID=\"0\">"
      "<PhysicalDevice deviceID=\"1\" deviceType=\"3\"/><CDROMDrive deviceID=\"2\" deviceType=\"1\"/>"
      "<TapeDrive deviceID=\"3\"><Chunk/><SASPhy phyID=\"1\"/></TapeDrive></Channel></Controller>");
  EXPECT_EQ(written(*unknown.at<FsaOtherDevice>(0, RIV_NOT_SET, RIV_NOT_SET, 0, 1)).rfind("<UnknownDevice", 0), 0u);
  auto* cd = unknown.at<FsaCDROMDrive>(0, RIV_NOT_SET, RIV_NOT_SET, 0, 2);
  // The type number is taken from the text as it stands, but the class and the written name follow
  // the element.
  EXPECT_EQ(cd->getDeviceType(), 1);
  EXPECT_STREQ(cd->serializedName(), "CDROMDrive");
  auto* tape = unknown.at<FsaTapeDrive>(0, RIV_NOT_SET, RIV_NOT_SET, 0, 3);
  EXPECT_EQ(tape->getState(), 0);  // no "deviceState"
  EXPECT_EQ(tape->getDeviceType(), 0);
  // The Chunk element below the tape drive makes no object; the phy does.
  EXPECT_EQ(childTypes(tape), (std::vector<std::string>{"FsaSASPhy"}));
  // A copy does not take over the state 0 of its source but starts with 3, and it has no place in
  // any tree.
  FsaTapeDrive copy(*tape);
  EXPECT_EQ(copy.getState(), 3);
  EXPECT_EQ(copy.getParent(), nullptr);

  // Asked through the base class, so the answer comes from the actual object. The comparison of
  // kind names minds upper and lower case.
  for (const PhysicalDevice* d : std::vector<const PhysicalDevice*>{other, cd, tape}) {
    EXPECT_TRUE(d->isInstanceOf("PhysicalDevice"));
    EXPECT_FALSE(d->isInstanceOf("physicaldevice"));
    EXPECT_FALSE(d->isInstanceOf("HardDrive"));
  }

  auto* scsi = tree.at<FsaSCSIChannel>(0, RIV_NOT_SET, RIV_NOT_SET, 0, RIV_NOT_SET);
  auto* sata = tree.at<FsaSATAChannel>(0, RIV_NOT_SET, RIV_NOT_SET, 1, RIV_NOT_SET);
  auto* sas = tree.at<FsaSASChannel>(1, RIV_NOT_SET, RIV_NOT_SET, 0, RIV_NOT_SET);
  // The channels are used without further checks below, so the test stops here if one is missing
  // or of another class.
  ASSERT_TRUE(scsi && sata && sas);
  EXPECT_EQ(scsi->getChannelType(), 0);
  EXPECT_EQ(sata->getChannelType(), 1);
  EXPECT_EQ(sas->getChannelType(), 4);
  EXPECT_EQ(sata->getPortCount(), 4);
  EXPECT_EQ(scsi->fsaChannelStatus, 1);
  EXPECT_EQ(scsi->partnerScsiID, 0);  // absent: read as 0
  // Changing the speed is refused with -1, and the value read from the text stays.
  EXPECT_EQ(scsi->setTransferSpeed(EnumSpeed(1)).getReturn(), -1);
  EXPECT_EQ(scsi->getTransferSpeed(), 6);
  EXPECT_EQ(written(*scsi), "<Channel channelID =\"0\" type =\"scsi\" initiatorID =\"7\" transferSpeed =\"6\"/>");
  // A channel compares equal to an address that names the channel and nothing below it. A chunk
  // number in the address is ignored, but a device number makes it differ.
  Addr at(0, RIV_NOT_SET, RIV_NOT_SET, 2, RIV_NOT_SET);
  FsaSCSIChannel two(tree.adapter(0), 2, 7, EnumSpeed(0));
  EXPECT_TRUE(two == at);
  at.setChunkID(4);
  EXPECT_TRUE(two == at);
  EXPECT_FALSE(two == Addr(0, RIV_NOT_SET, RIV_NOT_SET, 2, 5));
}

// Follows the links from logical drives through their chunks to the hard drives, including chunks
// that lead nowhere.
TEST(FsaBuild, ChunkLookups) {
  Built tree(readFixture("two-controllers.xml"));
  auto* mirror = tree.at<FsaBasicLogicalDrive>(0, RIV_NOT_SET, 1, RIV_NOT_SET, RIV_NOT_SET);
  ASSERT_NE(mirror, nullptr);
  std::vector<HardDrive*> drives;
  // A drive is listed once however many chunks it holds, and a chunk without a drive adds no null
  // entry.
  mirror->getHardDrives(drives);
  ASSERT_EQ(drives.size(), 1u);  // two chunks on one drive; a chunk without a device
  EXPECT_EQ(drives[0], tree.at<FsaHardDrive>(0, RIV_NOT_SET, RIV_NOT_SET, 0, 0));
  // The chunk at index 2, which has no device, is not counted.
  EXPECT_EQ(mirror->getNumChunks(), 2);
  auto* loose = static_cast<Chunk*>(mirror->getChild(2));
  EXPECT_EQ(loose->getChannelID(), 0x7FFFFFFF);
  EXPECT_EQ(loose->getPhysicalDevice(), nullptr);  // not the controller
  EXPECT_EQ(static_cast<Chunk*>(mirror->getChild(0))->getPhysicalDevice(), drives[0]);

  // Emptied first, so that the count belongs to the next call alone.
  drives.clear();
  tree.at<FsaBasicLogicalDrive>(0, RIV_NOT_SET, 3, RIV_NOT_SET, RIV_NOT_SET)->getHardDrives(drives);
  EXPECT_EQ(drives.size(), 2u);  // through the member drives
  // A chunk outside any tree has nothing to search for its drive, and the answer is null.
  Chunk orphan(0, 0, 0, 1, 0, 0);
  EXPECT_EQ(orphan.getPhysicalDevice(), nullptr);
}

// The fake keeps its queues and its record of calls beyond a single test. Resetting on both sides
// keeps a result left in a queue from answering a call in another test.
class FsaCalls : public ::testing::Test {
 protected:
  void SetUp() override { fsaxfake::reset(); }
  void TearDown() override { fsaxfake::reset(); }
};

// Follows event text from the fake into a StorEventCollection: how attributes become fields, how
// the buffer grows, and what is left in the collection when a read fails.
TEST_F(FsaCalls, EventsAreReadOnceAndFailuresLeaveNone) {
  Built tree(readFixture("two-controllers.xml"));
  FsaAdapter* a1 = tree.adapter(1);
  fsaxfake::queueEvents(
      1,
      "<eventlog><event eventType=\"status\" eventCode=\"12\" adapterID=\"1\" channelID=\"0\" deviceID=\"0\" "
      "status_bits=\"3\"/><event eventType=\"container\" Date=\"0x10\" logicalDriveID=\"2\" containerEventCode=\"5\" "
      "containerEventType=\"rebuild\" subTypeCode=\"0x2\" extra=\"x\"/></eventlog>");
  StorEventCollection events;
  ASSERT_EQ(a1->getEvents(events).getReturn(), 0);
  ASSERT_EQ(events.NumEntries(), 2u);
  // A status event has no class name of its own. It is made from the event type and the attribute
  // that carries the bits, and that attribute's value 3 becomes the class code.
  EXPECT_STREQ(events[0].classType, "status.status_bits");
  EXPECT_EQ(events[0].classCode, 3);
  EXPECT_EQ(events[0].eventCode, 12);
  EXPECT_EQ(events[0].eventAddress.getDeviceID(), 0u);
  // The list keeps every attribute of the element, including those that also have a field: type,
  // code, three address parts and the status bits make six.
  EXPECT_EQ(events[0].attributes.Count(), 6u);
  // Numbers may be written in hexadecimal: 0x10 is read as 16, and the subtype 0x2 below as 2.
  EXPECT_EQ(events[1].date, 16u);
  EXPECT_STREQ(events[1].eventType, "container");
  EXPECT_STREQ(events[1].classType, "rebuild");
  EXPECT_EQ(events[1].subTypeCode, 2);
  EXPECT_EQ(events[1].eventAddress.getLogicalDriveID(), 2u);
  // An attribute without a field of its own is still reachable by its name.
  EXPECT_STREQ(events[1].attributes.GetValue("extra"), "x");
  auto calls = fsaxfake::callsOf("fsaxGetEvents");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].size, 8192u);
  EXPECT_EQ(calls[0].addrs[0], Addr(1));

  // The queued text was used up by the first read. The collection is refilled and not added to, so
  // the two earlier entries must be gone.
  ASSERT_EQ(a1->getEvents(events).getReturn(), 0);
  EXPECT_EQ(events.NumEntries(), 0u);

  // A text that does not fit is asked for again in a buffer twice as large,
  // up to 8 MiB; beyond that the answer stands and nothing is read.
  fsaxfake::queueEvents(1, "<event eventType=\"status\"/>");
  // Two refusals with -14 stand before the real answer, so this read takes three calls and still
  // delivers the event.
  fsaxfake::queueResult("fsaxGetEvents", -14);
  fsaxfake::queueResult("fsaxGetEvents", -14);
  ASSERT_EQ(a1->getEvents(events).getReturn(), 0);
  EXPECT_EQ(events.NumEntries(), 1u);
  calls = fsaxfake::callsOf("fsaxGetEvents");
  // The fake has not been reset since the start: one call, one call for the empty read, and three
  // here. The new ones are therefore at 2 to 4.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[2].size, 8192u);
  EXPECT_EQ(calls[3].size, 16384u);
  EXPECT_EQ(calls[4].size, 32768u);
  fsaxfake::reset();
  fsaxfake::queueEvents(1, "<event eventType=\"status\"/>");
  // Starting from 8192 bytes, ten doublings reach 8 MiB (8192 * 1024 = 8388608). That makes eleven
  // calls, and the eleventh refusal is the one returned.
  for (int i = 0; i < 11; ++i) fsaxfake::queueResult("fsaxGetEvents", -14);
  StorEventCollection fresh;
  EXPECT_EQ(a1->getEvents(fresh).getReturn(), -14);
  EXPECT_EQ(fresh.NumEntries(), 0u);
  calls = fsaxfake::callsOf("fsaxGetEvents");
  ASSERT_EQ(calls.size(), 11u);
  EXPECT_EQ(calls.back().size, 8u << 20);

  // The first text has a value without quotes, the second a blank inside the closing "/>". In the
  // first, an event has already begun when the error is met, and it must not be left in the
  // collection.
  const char* bad[] = {"<eventlog><event eventType=\"a\" Date=5/></eventlog>", "<event a=\"1\"/ >"};
  for (const char* text : bad) {
    fsaxfake::reset();
    fsaxfake::queueEvents(1, text);
    EXPECT_EQ(a1->getEvents(events).getReturn(), -13) << text;
    EXPECT_EQ(events.NumEntries(), 0u) << text;
  }
  fsaxfake::queueEvents(1, "<event eventType=\"one\"/>");
  std::string raw;
  // This overload hands the text over as it came and makes no event objects.
  EXPECT_EQ(a1->getEvents(0, raw).getReturn(), 0);
  EXPECT_EQ(raw, "<event eventType=\"one\"/>");
}

// Runs one table of operations against the fake. A row names the expected entry point, the first
// address passed, the call itself and the plain numbers that go with it.
TEST_F(FsaCalls, OperationsReachTheirEntryOnceWithTheirAddress) {
  Built tree(readFixture("two-controllers.xml"));
  FsaAdapter* a = tree.adapter(0);
  auto* ld = tree.at<FsaBasicLogicalDrive>(0, RIV_NOT_SET, 2, RIV_NOT_SET, RIV_NOT_SET);
  auto* hd = tree.at<FsaHardDrive>(0, RIV_NOT_SET, RIV_NOT_SET, 0, 0);
  auto* tape = tree.at<FsaTapeDrive>(0, RIV_NOT_SET, RIV_NOT_SET, 0, 5);
  auto* plain = tree.at<FsaHardDrive>(0, RIV_NOT_SET, RIV_NOT_SET, 0, 1);
  ASSERT_TRUE(a && ld && hd && tape && plain);
  // The addresses that the rows expect: the controller, logical drive 2, and the devices 0 and 5
  // on channel 0.
  const Addr ctl(0);
  const Addr drv(0, RIV_NOT_SET, 2, RIV_NOT_SET, RIV_NOT_SET);
  const Addr dev(0, RIV_NOT_SET, RIV_NOT_SET, 0, 0);
  const Addr tap(0, RIV_NOT_SET, RIV_NOT_SET, 0, 5);
  char log[80];
  unsigned long logLength = sizeof log;
  bool paused = false;
  AddrCollection served;
  served.addAddr(drv);
  DISK_DIAGNOSTIC_STATE diag{};
  SCSICommand command;
  LogicalDriveSpec spec;
  // The calls are kept as functions so that they run inside the loop, after the fake has been
  // prepared. They hold the local variables by reference, so the table must not outlive this test.
  struct Case {
    const char* entry;
    Addr addr;
    std::function<Ret()> call;
    std::vector<long long> numbers;
  };
  // Some numbers are not the caller's argument. Identify sends 0 for true and 1 for false.
  // synchronize() and verify() share one entry point and differ by 1 and 0. The drive cache modes
  // 0 and 3 become 1 and 0. setTaskPriority is called on a logical drive but goes out under the
  // controller's address, since the task number picks the target.
  const std::vector<Case> cases = {
      {"fsaxAsyncRescan", ctl, [&] { return a->scanForDrives(true); }, {}},
      {"fsaxSyncRescan", ctl, [&] { return a->scanForDrives(false); }, {}},
      {"fsaxGetControllerLog", ctl, [&] { return a->getControllerLog(EnumLogTypeRequest(2), log, logLength); }, {2}},
      {"fsaxSetControllerDataScrubbing", ctl, [&] { return a->setDataScrubActive(true); }, {1}},
      {"fsaxSetControllerDataScrubbingRate", ctl, [&] { return a->setDataScrubRate(EnumPriorityLevel(3)); }, {3}},
      {"fsaxPauseResumeIO", ctl, [&] { return a->pauseResumeIO(7); }, {7}},
      {"fsaxTestAllSpares", ctl, [&] { return a->testAllSpares(); }, {}},
      {"fsaxUpgradeControllerFirmware", ctl, [&] { return a->upgradeFirmware("fw.ufi"); }, {}},
      {"fsaxIsControllerPaused", ctl, [&] { return a->isPaused(paused); }, {}},
      {"fsaxSetCopybackEnabled", ctl, [&] { return a->setCopyBackEnabled(false); }, {0}},
      {"fsaxStartControllerDiagnostic", ctl, [&] { return a->startControllerDiagnostic(EnumAdapterDiagType(4)); }, {4}},
      {"fsaxSetAlarmState", ctl, [&] { return a->setAlarmState(EnumAlarmState(2)); }, {2}},
      {"fsaxCreateLogicalDrive", ctl, [&] { return a->createLogicalDrive(spec); }, {}},
      {"fsaxStartBatteryCalibration", ctl, [&] { return a->startBatteryCalibration(); }, {}},
      {"fsaxAbortTask", ctl, [&] { return a->abortTask(9); }, {9}},
      {"fsaxSynchronizeLogicalDrive", drv, [&] { return ld->synchronize(); }, {1}},
      {"fsaxSynchronizeLogicalDrive", drv, [&] { return ld->verify(); }, {0}},
      {"fsaxSetLogicalDriveName", drv, [&] { return ld->setName("n"); }, {}},
      {"fsaxSetLogicalDriveState", drv, [&] { return ld->setState(EnumLogicalDeviceState(4)); }, {4}},
      {"fsaxDeleteLogicalDrive", drv, [&] { return ld->deleteLogicalDrive(); }, {}},
      {"fsaxIdentifyDevice", drv, [&] { return ld->identifyDevice(true); }, {0}},
      {"fsaxIdentifyDevice", drv, [&] { return ld->identifyDevice(false); }, {1}},
      {"fsaxSetTaskPriority", ctl, [&] { return ld->setTaskPriority(5, EnumPriorityLevel(1)); }, {5, 1}},
      {"fsaxModifyLogicalDrive", drv, [&] { return ld->modify(spec); }, {}},
      {"fsaxSetLogicalDriveCache",
       drv,
       [&] { return ld->setCache(EnumLogicalDriveCacheMode(1), EnumLogicalDriveCacheMode(2)); },
       {1, 2}},
      {"fsaxRemoveSnapshot", drv, [&] { return ld->removeSnapshot(); }, {}},
      {"fsaxIdentifyDevice", dev, [&] { return hd->identifyDevice(true); }, {0}},
      {"fsaxIdentifyDevice", dev, [&] { return hd->identifyDevice(false); }, {1}},
      {"fsaxSetDeviceState", dev, [&] { return hd->setState(EnumPhysicalDeviceState(2)); }, {2}},
      {"fsaxScsiPassThru", dev, [&] { return hd->scsiPassThruCommand(command); }, {}},
      {"fsaxSetWriteCacheEnable", dev, [&] { return hd->setPhysicalDriveCache(EnumHardDriveCacheMode(0)); }, {1}},
      {"fsaxSetWriteCacheEnable", dev, [&] { return hd->setPhysicalDriveCache(EnumHardDriveCacheMode(3)); }, {0}},
      {"fsaxInitializeHardDrive", dev, [&] { return hd->initializeHardDrive(); }, {}},
      {"fsaxDownHardDrive", dev, [&] { return hd->downHardDrive(true); }, {1}},
      {"fsaxCreateCandidateSpare", dev, [&] { return hd->createCandidateHotSpare(); }, {}},
      {"fsaxCreateGlobalSpare", dev, [&] { return hd->createGlobalHotSpare(); }, {}},
      {"fsaxDeleteSpare", dev, [&] { return hd->deleteSpare(); }, {}},
      {"fsaxCreateDedicatedSpare", dev, [&] { return hd->createAssignedHotSpare(ld); }, {}},
      {"fsaxStartDiskDiagnostic", dev, [&] { return hd->startDiskDiagnostic(EnumDiskDiagType(1)); }, {1}},
      {"fsaxAbortDiskDiagnostic", dev, [&] { return hd->abortDiskDiagnostic(); }, {}},
      {"fsaxGetDiskDiagnosticProgress", dev, [&] { return hd->getDiskDiagnosticProgress(diag); }, {}},
      {"fsaxGetDiskDiagnosticResults", dev, [&] { return hd->getDiskDiagnosticResults(diag); }, {}},
      {"fsaxScsiPassThru", tap, [&] { return tape->scsiPassThruCommand(command); }, {}},
  };
  for (const Case& c : cases) {
    fsaxfake::reset();
    // The pair -5 and 77 is queued so that both codes can be recognised: each operation has to
    // hand them back unchanged.
    fsaxfake::queueResult(c.entry, -5, 77);
    Ret r = c.call();
    EXPECT_EQ(r.getReturn(), -5) << c.entry;
    EXPECT_EQ(r.getAPIReturn(), 77) << c.entry;
    // Exactly one call may be recorded, so an operation neither repeats a failed call nor asks
    // something else first. The check also protects the index in the next line.
    ASSERT_EQ(fsaxfake::state().calls.size(), 1u) << c.entry;
    const fsaxfake::Call& call = fsaxfake::state().calls[0];
    EXPECT_EQ(call.entry, c.entry);
    ASSERT_FALSE(call.addrs.empty()) << c.entry;
    EXPECT_EQ(call.addrs[0], c.addr) << c.entry;
    EXPECT_EQ(call.numbers, c.numbers) << c.entry;
  }
  fsaxfake::reset();
  // The table compares the first address alone. Here the second part is checked: the logical drive
  // that the spare serves travels in an address collection.
  EXPECT_EQ(hd->createAssignedHotSpare(ld).getReturn(), 0);
  ASSERT_EQ(fsaxfake::state().calls[0].collection.size(), 1u);
  EXPECT_EQ(fsaxfake::state().calls[0].collection[0], drv);

  fsaxfake::reset();  // no cache to switch: refused here
  EXPECT_EQ(plain->setWriteCacheEnable(true).getReturn(), -1);
  EXPECT_EQ(plain->setPhysicalDriveCache(EnumHardDriveCacheMode(0)).getReturn(), -1);
  EXPECT_TRUE(fsaxfake::state().calls.empty());
  // Operations without an FSA body.
  EXPECT_EQ(ld->rebuild().getReturn(), -1);
  EXPECT_EQ(tape->identifyDevice(true).getReturn(), -1);
  EXPECT_TRUE(fsaxfake::state().calls.empty());
}

// Progress is looked up by the address of the object, so a task on a logical drive must not show
// on a hard drive.
TEST_F(FsaCalls, ProgressOfAnAddress) {
  Built tree(readFixture("two-controllers.xml"));
  auto* hd = tree.at<FsaHardDrive>(0, RIV_NOT_SET, RIV_NOT_SET, 0, 0);
  Progress p;
  // A starting value that no task reports, to show whether the call writes to the object.
  p.setPercent(55);
  EXPECT_EQ(hd->getProgress(p).getReturn(), 0);
  EXPECT_EQ(p.getPercent(), 55u);  // no task: untouched
  // The task is stored under the logical drive's address, and reading that drive's progress
  // replaces the 55 with 40.
  fsaxfake::setTasks(
      Addr(0, RIV_NOT_SET, 2, RIV_NOT_SET, RIV_NOT_SET),
      "<task adapterID=\"0\" logicalDriveID=\"2\" taskType=\"3\" taskState=\"1\" percentComplete=\"40\"/>");
  auto* ld = tree.at<FsaBasicLogicalDrive>(0, RIV_NOT_SET, 2, RIV_NOT_SET, RIV_NOT_SET);
  EXPECT_EQ(ld->getProgress(p).getReturn(), 0);
  EXPECT_EQ(p.getPercent(), 40u);
}

// Reaches the parse error at different depths: in the controller tag itself, in a chunk below a
// hard drive, and in a chunk inside nested logical drives. By then the deeper cases have objects
// under construction.
TEST(FsaBuild, MalformedTextThrowsWithNothingLeaked) {
  const char* bad[] = {
      "<Controller x=1>",
      "<Controller controllerID=\"0\"><Channel typeName=\"ScsiChannel\"><HardDrive deviceID=\"1\"><Chunk a=b/>",
      "<Controller controllerID=\"0\"><LogicalDrive logicalDriveID=\"1\"><LogicalDrive><Chunk/ ></LogicalDrive>",
  };
  for (const char* text : bad) {
    // When a constructor throws, the destructor of that object does not run, so the adapter has to
    // release the children it already has. The check below sees the exception alone; a leak shows
    // up when the tests run under a leak checker.
    auto build = [text] {
      // The parser needs writable text, and a string literal is not.
      std::string copy(text);
      SimpleXmlParser parser(&copy[0], copy.size());
      parser.parseNext();
      FsaAdapter adapter(parser);
    };
    EXPECT_THROW(build(), SimpleXmlException) << text;
  }
}

}  // namespace
