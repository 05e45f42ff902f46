// The binding's translation tables, text helpers and the debug log's wrap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>
#include "FsaAdapterC.h"
#include "FsaAttach.h"
#include "FsaBindHelpers.h"
#include "FsaLogicalDrive.h"
#include "FsaWriteOp.h"
#include "RivlibC.h"
#include "fsa/storage.h"
#include "hwio/hwio.h"
#include "vztest/simulation.h"

namespace {

TEST(FsaBindTables, RaidLevelsToContainerTypes) {
  // The method picks between the container types of one level: level 5 gives 30 with method 2 and
  // 4 with method 7. Levels 3 and 18 give 0 here, and level 11 gives 26 even with method -1.
  struct {
    int level, method;
    uint32_t type;
  } cases[] = {{5, 2, 30},  {0, 1, 54}, {9, 3, 13}, {3, 0, 0},  {5, 7, 4},  {1, 1, 23},  {16, 3, 47},
               {17, 3, 50}, {14, 2, 3}, {18, 0, 0}, {7, 2, 38}, {2, 2, 43}, {11, -1, 26}};
  for (const auto& c : cases)
    EXPECT_EQ(getFsaRaidLevel(EnumRaidLevel(c.level), EnumInitMethod(c.method)), c.type) << c.level << "/" << c.method;
}

TEST(FsaBindTables, ContainerTypesToRaidLevels) {
  // This is not the plain reverse of the table above: level 0 with method 1 becomes type 54, yet
  // 54 reads back as 0x7FFFFFFF, the same answer a null record gets. The member count can decide
  // within a type, as type 3 is 15 with one member and 13 with three. Type 99 is judged by its
  // extended type 4 and gives 5, just as type 4 itself does.
  struct {
    uint32_t type, extended, members;
    int level;
  } cases[] = {{3, 0, 1, 15},  {3, 0, 3, 13},          {38, 0, 2, 0x7FFFFFFF}, {1, 0, 2, 1},
               {99, 4, 3, 5},  {4, 0, 3, 5},           {25, 0, 4, 9},          {44, 0, 2, 14},
               {53, 0, 8, 17}, {54, 0, 2, 0x7FFFFFFF}, {0, 0, 0, 15},          {10, 0, 3, 4}};
  for (const auto& c : cases) {
    FsaContainerInfoGrabber g;
    auto* bytes = reinterpret_cast<uint8_t*>(g.info);
    std::memcpy(bytes + 28, &c.type, 4);
    std::memcpy(bytes + 32, &c.extended, 4);
    std::memcpy(bytes + 260, &c.members, 4);
    EXPECT_EQ(int(getRaidLevelFromFsa(g.info)), c.level) << c.type;
  }
  EXPECT_EQ(int(getRaidLevelFromFsa(nullptr)), 0x7FFFFFFF);
}

TEST(FsaBindTables, StripeSizesAndPriorities) {
  // The size is given in KiB and returned in bytes, so 256 becomes 256 * 1024 = 262144, while 1
  // and 2 come back as 0.
  EXPECT_EQ(getFsaStripeSize(EnumStripeSize(1)), 0u);
  EXPECT_EQ(getFsaStripeSize(EnumStripeSize(2)), 0u);
  EXPECT_EQ(getFsaStripeSize(EnumStripeSize(4)), 4096u);
  EXPECT_EQ(getFsaStripeSize(EnumStripeSize(256)), 262144u);
  EXPECT_EQ(getFsaDelay(EnumPriorityLevel(0)), 100u);
  EXPECT_EQ(getFsaDelay(EnumPriorityLevel(1)), 50u);
  EXPECT_EQ(getFsaDelay(EnumPriorityLevel(2)), 0u);
  EXPECT_EQ(getFsaDelay(EnumPriorityLevel(9)), 0u);
  // Reading back works in bands: 29 is still 2, 30 to 79 is 1, and 80 is 0. The delays written
  // above, 100, 50 and 0, thus return to priorities 0, 1 and 2.
  EXPECT_EQ(int(getPriorityFromFsaDelay(29)), 2);
  EXPECT_EQ(int(getPriorityFromFsaDelay(30)), 1);
  EXPECT_EQ(int(getPriorityFromFsaDelay(79)), 1);
  EXPECT_EQ(int(getPriorityFromFsaDelay(80)), 0);
}

TEST(FsaBindText, SafeAsciiCopyCleansAndTrims) {
  char out[9];
  // The fill makes the padding visible: behind the three kept characters, bytes 3 to 7 must have
  // been cleared by the copy. Byte 8 is the test's own terminator, beyond the eight being copied.
  std::memset(out, 'x', sizeof out);
  out[8] = 0;
  SafeAsciiCopy(out, "ABC     ", 8);
  EXPECT_STREQ(out, "ABC");
  EXPECT_EQ(std::memcmp(out + 3, "\0\0\0\0\0", 5), 0);
  std::memset(out, 0, sizeof out);
  // Eight characters fill the field and leave no room for a NUL, so the ninth byte, zeroed by the
  // memset, ends the string.
  SafeAsciiCopy(out, "ABCDEFGH", 8);
  EXPECT_STREQ(out, "ABCDEFGH");
  // The control character and the byte above 0x7F each become a question mark, and the copy ends
  // at the NUL.
  const char odd[] = {'A', 0x07, char(0xE9), 'B', 0};
  SafeAsciiCopy(out, odd, 8);
  EXPECT_STREQ(out, "A??B");
  SafeAsciiCopy(out, nullptr, 8);
  EXPECT_STREQ(out, "");
  SafeAsciiCopy(nullptr, "A", 1);

  char text[] = "drive \t\r\n";
  EXPECT_STREQ(RemoveEndWS(text), "drive");
  char empty[] = "";
  EXPECT_STREQ(RemoveEndWS(empty), "");
  EXPECT_EQ(RemoveEndWS(nullptr), nullptr);

  std::string s;
  const wchar_t wide[] = {L'a', L'b', 0x263A, L'c', 0, L'd'};
  // The count of 6 includes the NUL at index 4, where the conversion ends, so the 'd' behind it is
  // not reached. 0x263A has no ASCII form and becomes a question mark.
  WCharToString(s, wide, 6);
  EXPECT_EQ(s, "ab?c");
  char buffer[6] = {'z', 'z', 'z', 'z', 'z', 'z'};
  WCharToBuff(buffer, wide, 6);
  EXPECT_STREQ(buffer, "ab?c");
  // Unlike SafeAsciiCopy, this one does not pad: four characters and the NUL are written and the
  // last byte keeps its old value.
  EXPECT_EQ(buffer[5], 'z');
  char user[4] = "u", password[4] = "p";
  EXPECT_EQ(fsaPasswordCallback(user, password, nullptr), 1u);
  EXPECT_STREQ(user, "");
  EXPECT_STREQ(password, "");
}

class FsaBindDebugLog : public vztest::SimTest {};

TEST_F(FsaBindDebugLog, RecordsAreFixedWidthAndWrap) {
  ASSERT_TRUE(m_Sim.Boot(nlohmann::json::object()));
  // The position outlives a single call, so it is set to a known start before the advances are
  // measured.
  storDbgSetPosition(0);
  storDbg("%s", "not there");  // no file: nothing written, nothing moves
  EXPECT_EQ(storDbgPosition(), 0u);

  const int fd = hwio::open("/var/log/stordbg.txt", O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  hwio::close(fd);
  storDbg("%s", "0123456789");
  const uint32_t first = storDbgPosition();
  // The ten-character message is padded to 255, so the rest of the advance is the prefix: 282 -
  // 255 = 27.
  const uint32_t prefix = first - 255;
  EXPECT_EQ(prefix, 27u);
  storDbg("%s", std::string(300, 'm').c_str());
  // The padding is a minimum, not a limit: 300 characters take 302, which moves the position from
  // 282 to 282 + 27 + 302 = 611.
  EXPECT_EQ(storDbgPosition(), first + prefix + 302);

  // From this position the next record goes to the start of the file and leaves the position at 27
  // + 255 = 282.
  storDbgSetPosition(1000001);
  storDbg("%s", "wrapped");
  EXPECT_EQ(storDbgPosition(), prefix + 255);

  char head[64] = {0};
  const int rd = hwio::open("/var/log/stordbg.txt", O_RDONLY, 0);
  ASSERT_GE(rd, 0);
  ASSERT_GT(hwio::read(rd, head, prefix + 7), 0);
  hwio::close(rd);
  // The prefix ends in " : ", so the ten characters from offset 24 are those three and the seven
  // of the message.
  EXPECT_EQ(std::string(head + prefix - 3, 10), " : wrapped");
}

// Capability attributes from the general information's option words.
class FsaBindFeatures : public vztest::SimTest {
 protected:
  void SetUp() override {
    // The scenario is empty because the controller is built by hand below; no simulated adapter
    // stands behind it.
    ASSERT_TRUE(m_Sim.Boot(nlohmann::json::object()));
    root = std::make_unique<RivlibC>();
    system = new SystemC(root.get());
    _tagFSA_ADAPTER_ENUM_INFO info{};
    controller = new FsaAdapterC(&info, system, 0, EnumControllerStatus(0), "", "", "", 0, false);
  }
  void Read(uint32_t s1, uint32_t s2, uint32_t m, uint32_t r, uint32_t ports = 0) {
    FSA_GENERAL_INFO2 gi{};
    gi.supportedOptions = s1;
    gi.supportedOptions2 = s2;
    gi.morphOptions = m;
    gi.maxNumPorts = ports;
    gi.numBuses = 3;
    gi.devsPerBus = 16;
    std::memcpy(reinterpret_cast<uint8_t*>(&gi) + 848, &r, 4);
    controller->setFsaInfo(&gi);
  }
  AdapterFeaturesC& F() { return controller->getFeatures(); }
  std::unique_ptr<RivlibC> root;
  SystemC* system = nullptr;
  FsaAdapterC* controller = nullptr;
};

TEST_F(FsaBindFeatures, MigrationAndRaidWords) {
  EXPECT_EQ(controller->controllerStatus, 5);  // no such adapter
  Read(0, 0, 0, 0x20000);
  EXPECT_EQ(F().getValue("featMorphRaid0ToRaid0"), 0);
  EXPECT_FALSE(F().exists("featMorphRaid10ToRaid10"));
  EXPECT_EQ(F().getValue("featRaid5"), 1);
  EXPECT_EQ(F().getValue("maxChannels"), 3);
  EXPECT_EQ(F().getValue("maxTargetID"), 16);
  // With ports given, the limits no longer come from the buses: 8 ports give one channel and a
  // highest target of 8 - 1 = 7, where 3 buses of 16 devices gave 3 and 16.
  Read(0, 0, 0x1 | 0x8, 0x20000, 8);
  EXPECT_EQ(F().getValue("featMorphRaid0ToRaid0"), 1);
  EXPECT_EQ(F().getValue("featMorphRaid10ToRaid10"), 1);
  EXPECT_EQ(F().getValue("featExpandRaid10"), 1);
  EXPECT_EQ(F().getValue("maxChannels"), 1);
  EXPECT_EQ(F().getValue("maxTargetID"), 7);
  Read(0x20 | 0x1, 0x30000000 | 0x400000, 0x1000, 0x20000);
  EXPECT_EQ(F().getValue("featRaid50"), 1);
  EXPECT_EQ(F().getValue("featSnapshot"), 2);
  EXPECT_EQ(F().getValue("featMorphRaid5ToRaid6"), 1);
  EXPECT_EQ(F().getValue("featRaid5EE"), 1);
  Read(0, 0, 0, 0);  // every read starts from an empty list
  EXPECT_FALSE(F().exists("featRaid5"));
  EXPECT_FALSE(F().exists("featSnapshot"));
  EXPECT_EQ(F().getValue("featRaid50"), 0);
}

TEST_F(FsaBindFeatures, BatteryRecord) {
  uint8_t record[60] = {0};
  auto put = [&record](size_t at, uint32_t v) { std::memcpy(record + at, &v, 4); };
  controller->applyBatteryRecord(record);
  EXPECT_EQ(controller->getBattery().status, 3);
  EXPECT_TRUE(controller->getBattery().reconditionRequired);
  // Words 0 and 8 carry flag bits that decide the status together: all zero gave 3, these give 7,
  // and clearing word 8 alone further down gives 4. The capacities and the current draw are 16-bit
  // values at 18, 20 and 26.
  put(0, 0x1 | 0x4 | 0x2 | 0x80);
  put(8, 0x1 | 0x8 | 0x4);
  uint16_t full = 900, remaining = 450, draw = 12;
  std::memcpy(record + 18, &full, 2);
  std::memcpy(record + 20, &remaining, 2);
  std::memcpy(record + 26, &draw, 2);
  controller->applyBatteryRecord(record);
  EXPECT_EQ(controller->getBattery().status, 7);
  EXPECT_EQ(controller->getBattery().fullCapacity, 900u);
  EXPECT_EQ(controller->getBattery().remainingCapacity, 450u);
  EXPECT_EQ(controller->getBattery().currentDraw, 12u);
  EXPECT_FALSE(controller->getBattery().reconditionRequired);
  put(8, 0x0);
  controller->applyBatteryRecord(record);
  EXPECT_EQ(controller->getBattery().status, 4);
}

TEST_F(FsaBindFeatures, LongSerialAndHexSerial) {
  FSA_GENERAL_INFO2 gi{};
  gi.serialNumber = 0x1A2B3C4D;
  controller->setFsaInfo(&gi);
  XmlWriterC hex(4096);
  controller->writeTo(&hex);
  // The data is read as a C string next, so a NUL has to be put behind the text first.
  hex.getStream().TerminateAt(hex.getStream().getLength());
  EXPECT_NE(std::string(hex.getStream().getData()).find("serialNumber=\"1a2b3c4d\""), std::string::npos);

  // This option bit turns the serial number into text taken from three words in turn and ended by
  // the first NUL, so "ABCD", "EFGH" and "IJ\0K" give ABCDEFGHIJ without the K.
  gi.supportedOptions2 = 0x2000000;
  std::memcpy(&gi.serialNumber, "ABCD", 4);
  std::memcpy(&gi.serialNumber2, "EFGH", 4);
  std::memcpy(&gi.serialNumber3, "IJ\0K", 4);
  controller->setFsaInfo(&gi);
  XmlWriterC text(4096);
  controller->writeTo(&text);
  text.getStream().TerminateAt(text.getStream().getLength());
  EXPECT_NE(std::string(text.getStream().getData()).find("serialNumber=\"ABCDEFGHIJ\""), std::string::npos);
}

// A drive's attachment from a device record: texts, state, chunks.
class FsaBindDeviceAttach : public FsaBindFeatures {
 protected:
  HardDriveC* Drive(const FSA_STORAGE_DEVICE_INFO& record) {
    auto* channel = new ChannelC(controller, 0, EnumSpeed(7), false, false);
    auto* interface =
        new ScsiDeviceInterfaceC(EnumSpeed(7), record.deviceAddress.scsi.target, 0, 0, EnumChannelType(0));
    // The drive starts with empty texts and state 0, so whatever else the tests find on it was set
    // by the attachment.
    auto* drive = new HardDriveC(channel, interface, record.numBlocks, nullptr, "", "", "", EnumSpareType(0), "", "",
                                 EnumPhysicalDeviceState(0), EnumClusterState(0));
    // The pointer is not kept here; the drive hands the attachment back through getAttachment,
    // which the second read relies on.
    new FsaPhysicalDeviceAttach(drive, &record, nullptr);
    return drive;
  }
  static std::vector<HardDriveChunk*> SpaceChunks(HardDriveC* drive) {
    std::vector<HardDriveChunk*> out;
    for (StorObjectC* c : drive->childList())
      if (c->isInstanceOf("HardDriveChunk")) out.push_back(static_cast<HardDriveChunk*>(c));
    return out;
  }
};

TEST_F(FsaBindDeviceAttach, TextsWorldWideNameAndSpaceChunks) {
  FSA_STORAGE_DEVICE_INFO record{};
  record.deviceAddress.scsi.target = 2;
  std::memcpy(record.vendorId, "ABC     ", 8);
  std::memcpy(record.productId, "MODEL 9         ", 16);
  std::memcpy(record.productRevision, "1.0 ", 4);
  record.numBlocks = 1000000;
  record.numUsableBlocks = 999000;
  record.blockSize = 512;
  const uint8_t wwn[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(reinterpret_cast<uint8_t*>(&record) + 128, wwn, 8);
  HardDriveC* drive = Drive(record);
  EXPECT_EQ(drive->vendor, "ABC");
  EXPECT_EQ(drive->model, "MODEL 9");
  EXPECT_EQ(drive->firmwareLevel, "1.0");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(drive->wwn[i], wwn[7 - i]) << i;
  auto chunks = SpaceChunks(drive);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0]->startBlock, 0u);
  EXPECT_EQ(chunks[0]->numBlocks, 128u);
  // The free space starts 128 blocks past the usable count, 999000 + 128 = 999128, and runs to the
  // drive's end: 1000000 - 999128 = 872.
  EXPECT_EQ(chunks[1]->startBlock, 999128u);
  EXPECT_EQ(chunks[1]->numBlocks, 872u);
  // A second read moves the free-space chunk instead of adding one.
  record.numUsableBlocks = 900000;
  static_cast<FsaPhysicalDeviceAttach*>(drive->getAttachment())->setFsaInfo(&record, nullptr);
  chunks = SpaceChunks(drive);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1]->startBlock, 900128u);
  EXPECT_EQ(chunks[1]->numBlocks, 99872u);
}

TEST_F(FsaBindDeviceAttach, BadRecordsGiveSoundNodes) {
  FSA_STORAGE_DEVICE_INFO record{};
  std::memcpy(record.vendorId, "        ", 8);
  record.numBlocks = 1000;
  record.numUsableBlocks = 999;  // usable + 128 lies beyond the drive
  record.deviceFlags = 2;        // the unsupported-device word
  record.removable = 1;
  HardDriveC* drive = Drive(record);
  EXPECT_EQ(drive->vendor, "");
  EXPECT_EQ(drive->deviceState, 8);
  EXPECT_EQ(drive->unsupportedDeviceReason, 2u);
  EXPECT_STREQ(drive->serializedName(), "RemovableDrive");
  auto chunks = SpaceChunks(drive);
  ASSERT_EQ(chunks.size(), 2u);
  // 999 + 128 = 1127 lies past the 1000 blocks of the drive. A plain unsigned subtraction would
  // wrap to a huge size, so the length is held at 0.
  EXPECT_EQ(chunks[1]->startBlock, 1127u);
  EXPECT_EQ(chunks[1]->numBlocks, 0u);
  record.deviceFlags = 1;
  record.storageDeviceUsage = 0;
  HardDriveC* other = Drive(record);
  // Flag 1 is kept as a reason but, unlike 2, leaves the state to the usage word: usage 0 gives 0
  // and usage 3 gives 2.
  EXPECT_EQ(other->deviceState, 0);
  EXPECT_EQ(other->unsupportedDeviceReason, 1u);
  record.storageDeviceUsage = 3;
  EXPECT_EQ(Drive(record)->deviceState, 2);
}

TEST_F(FsaBindDeviceAttach, StateMerges) {
  auto& drive =
      *new FsaLogicalDriveC(nullptr, controller, nullptr, 0, EnumRaidLevel(5), 0, 0, EnumLogicalDeviceState(2), false);
  drive.mergeState(EnumLogicalDeviceState(3));
  EXPECT_EQ(drive.state, 3);
  drive.mergeState(EnumLogicalDeviceState(3));
  EXPECT_EQ(drive.state, 3);
  // The outcome depends on both states: 5 is not changed by 8, but 5 with 3 makes 7, and 1 then
  // replaces that 7. From 0, the same 8 is taken over.
  drive.state = EnumLogicalDeviceState(5);
  drive.mergeState(EnumLogicalDeviceState(8));
  EXPECT_EQ(drive.state, 5);
  drive.mergeState(EnumLogicalDeviceState(3));
  EXPECT_EQ(drive.state, 7);
  drive.mergeState(EnumLogicalDeviceState(1));
  EXPECT_EQ(drive.state, 1);
  drive.state = EnumLogicalDeviceState(0);
  drive.mergeState(EnumLogicalDeviceState(8));
  EXPECT_EQ(drive.state, 8);
}

}  // namespace

// The operations' shared shape: status 1 passes, any other becomes an api
// element and -5; a node below no controller gets no handle and no text.
TEST(FsaWriteOpShape, StatusesAndOrphans) {
  ApiParameterWriter writer(4096);
  EXPECT_EQ(fsaApiResult(writer, "FsaContainer(x,x,x,x)", FSA_STATUS(1)), 0);
  EXPECT_EQ(writer.getStream().getLength(), 0u);
  EXPECT_EQ(fsaApiResult(writer, "FsaContainer(x,x,x,x)", FSA_STATUS(11)), -5);
  EXPECT_EQ(std::string(writer.getStream().getData(), writer.getStream().getLength()),
            "<api method=\"FsaContainer(x,x,x,x)\" returnCode=\"11\"/>");

  ApiParameterWriter quiet(4096);
  ChannelC orphan(nullptr, 0, EnumSpeed(7), false, false);
  FsaWriteOp op(&orphan, quiet);
  EXPECT_FALSE(op.ok());
  EXPECT_EQ(quiet.getStream().getLength(), 0u);
  EXPECT_EQ(fsaAdapterOf(&orphan), nullptr);
  // A node without a device attachment and a null pointer both yield null, so one test of the
  // result covers both.
  EXPECT_EQ(fsaDeviceAttachOf(&orphan), nullptr);
  EXPECT_EQ(fsaDeviceAttachOf(nullptr), nullptr);
}
