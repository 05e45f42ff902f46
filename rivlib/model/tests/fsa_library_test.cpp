/*
 * Drives FsaLib from end to end against the fake C layer, and checks the enclosure records on
 * their own. The fake holds a configuration text; getSystemConfig fetches it, builds a tree from
 * it and writes that tree back as text. Later operations look up their address in this tree, so it
 * has to be read first, and a failed fetch leaves the former tree in place. The fake's state is
 * shared, so the FsaLibrary fixture resets it around each test, and tests reset it again to count
 * calls from zero.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FsaEnclosure.h"
#include "FsaLib.h"
#include "FsaxFake.h"
#include "Writer.h"
#include "vztest/simulation.h"

namespace {

// With fixture set to false, the name is taken as a complete path, as needed for the two files
// whose paths come in as macros. A file that cannot be opened gives an empty string.
std::string libraryFixture(const char* name, bool fixture = true) {
  std::ifstream in(fixture ? std::string(RIVMODEL_FIXTURES) + "/" + name : std::string(name));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The buffer starts as an empty string, and the writer replaces it through the pointer. The copy
// is taken after the writer has ended.
std::string libraryText(const RaidObject& o) {
  char* text = new char[1];
  text[0] = 0;
  {
    XMLWriter w(&text);
    w.writeObject(o);
  }
  std::string out(text);
  delete[] text;
  return out;
}

// Checks the fixed-size status record against counts and buffers that do not match it, both larger
// and smaller.
TEST(Safte, RecordsAndTheirBuffers) {
  SafteStatus fresh;
  const std::string text = libraryText(fresh);
  for (int i = 0; i < 32; ++i) {
    // The blank before the name and the equals sign behind it keep fan1 from being found in fan10.
    // 128 is the value of a fan or power supply that nothing has filled in; slots use 255.
    EXPECT_NE(text.find(" fan" + std::to_string(i) + " =\"128\""), std::string::npos) << i;
    EXPECT_NE(text.find(" powerSupply" + std::to_string(i) + " =\"128\""), std::string::npos) << i;
  }
  for (int i = 0; i < 64; ++i) EXPECT_NE(text.find(" slot" + std::to_string(i) + " =\"255\""), std::string::npos);
  EXPECT_EQ(text.find("fan32"), std::string::npos);

  SAFTE_CONFIG raw{};
  const uint8_t counts[] = {2, 1, 4, 0, 1, 0};
  std::memcpy(raw.bytes, counts, sizeof counts);
  SafteConfig small;
  small.initFieldsFromData(&raw);
  EXPECT_EQ(small.getStatusLength(), 13);

  // 40 fans: all 40 bytes are consumed, 32 kept, the rest lands right.
  raw.bytes[0] = 40;
  // The other counts stay small, so the fields behind the fans are easy to locate in the buffer.
  raw.bytes[1] = 1;
  raw.bytes[2] = 2;
  raw.bytes[3] = 1;
  raw.bytes[4] = 2;
  raw.bytes[6] = 0x80;
  SafteConfig config;
  config.initFieldsFromData(&raw);
  EXPECT_TRUE(config.isCelsius());
  std::vector<char> data(config.getStatusLength());
  // Each byte holds its own offset, so a value read later tells where it came from: 0 to 39 fans,
  // 40 the power supply, 41 and 42 slots, 43 door lock, 44 speaker, 45 and 46 temperatures, 47 and
  // 48 flags.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
  SafteStatus status;
  status.initFieldsFromData(&config, data.data(), data.size());
  EXPECT_EQ(status.fanStatus[31], 31);
  // The record has room for 32 fans, but reading goes on behind all 40. Stepping by the number
  // kept would give 32 here.
  EXPECT_EQ(status.powerSupplyStatus[0], 40);
  EXPECT_EQ(status.slotDeviceID[1], 42);
  EXPECT_EQ(status.doorLock, 43);
  EXPECT_EQ(status.speaker, 44);
  EXPECT_EQ(status.temperature[1], 46);
  EXPECT_EQ(status.tempFlags1, 47);
  EXPECT_EQ(status.tempFlags2, 48);
  // Slot 1 holds the value 42, so the search by device number leads back to slot 1. An index
  // outside the table gives 0x7FFFFFFF and does not touch the array.
  EXPECT_EQ(status.getSlotNumberFromDeviceID(42), 1);
  EXPECT_EQ(status.getDeviceIDFromSlotNumber(-1), 0x7FFFFFFF);

  // A buffer cut short: nothing past it is read, the rest stays cleared.
  SafteStatus cut;
  // With 42 bytes, the last readable offset is 41, which is the first slot. Everything behind it
  // keeps the value of a fresh record: 0xFF for a slot, 0x80 for the door lock, 0 for the flags.
  cut.initFieldsFromData(&config, data.data(), 42);
  EXPECT_EQ(cut.slotDeviceID[0], 41);
  EXPECT_EQ(cut.slotDeviceID[1], 0xFF);
  EXPECT_EQ(cut.doorLock, 0x80);
  EXPECT_EQ(cut.tempFlags1, 0);

  // The source is longer than the area and has no closing 0, so the copy must be bounded by the
  // area and not by the text.
  unsigned char longText[80];
  std::memset(longText, 'r', sizeof longText);
  config.setReserved(longText);  // at most the 56-byte area
  EXPECT_EQ(config.getReserved()[55], 'r');

  // An enclosure that was not read from text still answers: the status of an unfilled fan, a count
  // of 0, and 0x7FFFFFFF for a device it does not know. Index 32 is the first one past the table.
  Enclosure bare;
  EXPECT_EQ(bare.getFanStatus(32), 0x80);
  EXPECT_EQ(bare.getFanCount(), 0);
  EXPECT_EQ(bare.getSlotNumberFromDeviceID(1), 0x7FFFFFFF);
}

// Items below an Enclosure element fill its two records instead of becoming children. Some item
// numbers are out of range on purpose.
TEST(FsaEnclosureBuild, ItemsFillTheRecords) {
  std::string source =
      "<Controller controllerID=\"0\"><Channel typeName=\"ScsiChannel\" channelID=\"0\">"
      "<Enclosure deviceID=\"15\" deviceType=\"3\" model=\"SAFTE\" numFans=\"2\" numTempSensors=\"3\" "
      "doorLockPresent=\"true\" doorLockStatus=\"1\">"
      "<Fan itemNum=\"0\" fanStatus=\"1\"/><Fan itemNum=\"1\" fanStatus=\"2\" fruPartNum=\"P1\" itemType=\"2\"/>"
      "<TempSensor itemNum=\"0\" temperature=\"30\"/><TempSensor itemNum=\"2\" temperature=\"31\" outOfRange=\"1\"/>"
      "<TempSensor itemNum=\"9\" temperature=\"32\" outOfRange=\"1\"/><Slot itemNum=\"64\" scsiID=\"4\"/>"
      "<Slot itemNum=\"3\" scsiID=\"4\"/></Enclosure>"
      "<SESEnclosureDevice deviceID=\"20\"/></Channel></Controller>";
  std::vector<char> text(source.begin(), source.end());
  SimpleXmlParser parser(text.data(), text.size());
  // One step puts the parser on the Controller start tag, where the adapter's constructor takes
  // over.
  parser.parseNext();
  FsaAdapter adapter(parser);
  ASSERT_EQ(adapter.getChildCount(), 1);
  RaidObject* channel = adapter.getChild(0);
  ASSERT_EQ(channel->getChildCount(), 1);  // no SES-2 device on a SCSI channel
  auto* enclosure = dynamic_cast<FsaEnclosure*>(channel->getChild(0));
  ASSERT_NE(enclosure, nullptr);
  SafteStatus* status = enclosure->getSafteStatus();
  // The stored temperature is 10 above the one in the text: 30 becomes 40.
  EXPECT_EQ(status->temperature[0], 40);
  // The flag's bit is the sensor's number, so sensor 2 gives 1 << 2 = 4.
  EXPECT_EQ(status->tempFlags1, 1 << 2);  // sensor 9 sets no flag
  EXPECT_EQ(status->slotDeviceID[3], 4);
  // Slot numbers end at 63. The item for slot 64 names the same device, but the search still finds
  // it in slot 3.
  EXPECT_EQ(enclosure->getSlotNumberFromDeviceID(4), 3);
  EXPECT_EQ(enclosure->getFanCount(), 2);
  EXPECT_EQ(enclosure->getFanStatus(1), 2);
  EXPECT_TRUE(enclosure->isTempOutOfRange());
  // Of the two fans, one has a part number, and that one alone makes an entry.
  ASSERT_EQ(enclosure->getFruInfo().size(), 1u);
  EXPECT_STREQ(enclosure->getFruInfo()[0].fruPartNum, "P1");
  // The two children are the configuration record and, behind it, the status record.
  ASSERT_EQ(enclosure->getChildCount(), 2);
  EXPECT_STREQ(enclosure->getChild(0)->typeName(), "SafteConfig");
  const std::string written = libraryText(*enclosure->getChild(1));
  // Fans 0 and 1 come from the items; the rest are written with the value for unfilled ones.
  EXPECT_NE(written.find(" fan0 =\"1\" fan1 =\"2\" fan2 =\"128\""), std::string::npos);
  EXPECT_NE(written.find(" fan31 =\"128\""), std::string::npos);
  EXPECT_TRUE(enclosure->isInstanceOf("Enclosure"));
  EXPECT_STREQ(enclosure->serializedName(), "Enclosure");
  // The adapter stands on the stack, but the objects below it were allocated and are released
  // here.
  adapter.deleteAllChildren();
}

// Runs the library inside a simulated system. The boot comes first, because the sandbox path is
// taken from it, and the lock directory is made below that path and not on the machine itself.
class FsaLibrary : public vztest::SimTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Sim.Boot(nlohmann::json::object()));
    std::filesystem::create_directories(m_Sim.System().sandbox() + "/var/lock");
    fsaxfake::reset();
  }
  void TearDown() override {
    fsaxfake::reset();
    vztest::SimTest::TearDown();
  }
  // Stretches the fixture with a pad attribute. The attribute costs 7 characters besides its
  // filling and 8 are subtracted, so the result is one character short of the wanted size, which
  // leaves room for a closing 0. A size below that of the fixture adds an empty pad, and the test
  // before the subtraction keeps the unsigned value from wrapping.
  static std::string padded(size_t bytes) {
    std::string text = libraryFixture("two-controllers.xml");
    const std::string marker = "numControllers=\"2\"";
    const size_t at = text.find(marker) + marker.size();
    text.insert(at, " pad=\"" + std::string(bytes > text.size() + 8 ? bytes - text.size() - 8 : 0, 'p') + "\"");
    return text;
  }
};

TEST_F(FsaLibrary, TreeTextAndItsFetches) {
  fsaxfake::state().config = libraryFixture("two-controllers.xml");
  FsaLib lib;
  char* text = nullptr;
  ASSERT_EQ(lib.getSystemConfig(&text).getReturn(), 0);
  ASSERT_NE(text, nullptr);
  // Compares the complete text, so any change in attribute order, spacing or content shows here.
  EXPECT_EQ(std::string(text), libraryFixture("two-controllers.golden"));
  ASSERT_EQ(lib.getSystem()->getChildCount(), 2);
  EXPECT_TRUE(lib.getSystem()->isInstanceOf("FsaSystem"));
  // The root is an FsaSystem when asked for its kind but still goes by the type name "System".
  EXPECT_STREQ(lib.getSystem()->typeName(), "System");

  fsaxfake::reset();
  fsaxfake::state().config = padded(200000);
  // The caller owns the text. The same pointer goes in for each fetch, and what it holds at the
  // end is released once with delete[].
  ASSERT_EQ(lib.getSystemConfig(&text).getReturn(), 0);
  auto sizes = fsaxfake::callsOf("fsaxGetSystemConfig");
  // 199999 characters do not fit the first buffer of 131072 bytes, and the second try with twice
  // the size takes them.
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0].size, 131072u);
  EXPECT_EQ(sizes[1].size, 262144u);
  // The tree of the last good fetch, against which the failures below are compared.
  System* kept = lib.getSystem();

  // Too large for the last buffer: four calls, -14, the tree and text stay.
  fsaxfake::reset();
  // The padded text has 1048576 characters. The buffers are 131072, 262144, 524288 and 1048576
  // bytes, so even the last has no room for the closing 0.
  fsaxfake::state().config = padded(1048577);
  char* before = text;
  EXPECT_EQ(lib.getSystemConfig(&text).getReturn(), -14);
  EXPECT_EQ(fsaxfake::count("fsaxGetSystemConfig"), 4);
  EXPECT_EQ(lib.getSystem(), kept);
  EXPECT_EQ(text, before);

  // Text that does not parse, and a missing C layer.
  const char* bad[] = {"<Controller x=1>",
                       "<System><Controller controllerID=\"0\"><Channel typeName=\"SasChannel\" "
                       "channelID=\"0\"><HardDrive deviceID=\"0\"/ ></Channel></Controller>"};
  // The first text fails in the controller tag, the second inside a hard drive, when part of a new
  // tree already exists. Both ways of calling must return -13 and keep the old tree.
  for (const char* config : bad) {
    fsaxfake::reset();
    fsaxfake::state().config = config;
    EXPECT_EQ(lib.getSystemConfig(&text).getReturn(), -13) << config;
    EXPECT_EQ(lib.getSystem(), kept);
    EXPECT_EQ(lib.getSystemConfig().getReturn(), -13);
    EXPECT_EQ(lib.getSystem(), kept);
  }
  fsaxfake::reset();
  fsaxfake::state().noRoot = true;
  EXPECT_EQ(lib.getSystemConfig(&text).getReturn(), -11);
  EXPECT_EQ(lib.getSystem(), kept);
  EXPECT_EQ(text, before);
  delete[] text;
}

// Covers what outlives a fetch: the cached text, and a tree that somebody else still holds while
// the library moves on to a new one.
TEST_F(FsaLibrary, CachedTextAndSharedTrees) {
  fsaxfake::state().config = libraryFixture("two-controllers.xml");
  FsaLib lib;
  // 9 is a value the fixture does not give, so the 1 further down is known to come from the
  // controller.
  EnumAlarmState alarm = EnumAlarmState(9);
  EXPECT_EQ(lib.getAlarmState(Addr(0), alarm).getReturn(), -2);  // fresh: empty tree
  char* text = nullptr;
  ASSERT_EQ(lib.getCachedSystemConfig(&text).getReturn(), 0);
  // The second call is answered without asking the C layer again, which the count of 1 below
  // shows.
  ASSERT_EQ(lib.getCachedSystemConfig(&text).getReturn(), 0);
  EXPECT_EQ(fsaxfake::count("fsaxGetSystemConfig"), 1);
  EXPECT_EQ(std::string(text), libraryFixture("two-controllers.golden"));
  EXPECT_EQ(lib.getAlarmState(Addr(0), alarm).getReturn(), 0);
  EXPECT_EQ(alarm, 1);

  refcount_ptr<System> old = lib.getRefSystem();
  System* oldTree = old.get();
  // One reference is the library's and one is held here. The next fetch makes the library drop its
  // own, and the old tree must then stay usable through the one that remains.
  EXPECT_EQ(old.count(), 2);
  ASSERT_EQ(lib.getSystemConfig(&text).getReturn(), 0);
  EXPECT_NE(lib.getSystem(), oldTree);
  EXPECT_EQ(old.count(), 1);
  ASSERT_EQ(oldTree->getChildCount(), 2);  // still whole
  Addr drive(0, RIV_NOT_SET, RIV_NOT_SET, 0, 0);
  EXPECT_NE(oldTree->getObject(drive), nullptr);
  // This gives up the last reference, so oldTree must not be used from here on.
  old.decrement();
  delete[] text;

  // The answer goes by name and is false for "startTask", although the library has a method of
  // that name. The cast is needed because the parameter is not const.
  EXPECT_FALSE(lib.supportsMethod(const_cast<char*>("startTask")));
  const char* names[] = {
      "abortTask",          "getEvents", "setStripeSize", "clearControllerLog", "upgradeControllerFirmware2",
      "scsiPassThruCommand"};
  for (const char* n : names) EXPECT_TRUE(lib.supportsMethod(const_cast<char*>(n))) << n;

  // A new holder comes with a library whose tree is empty until a configuration is read.
  vexSDK::RivlibSDK holder;
  ASSERT_NE(holder.getLibHandle(), nullptr);
  EXPECT_EQ(holder.getLibHandle()->getSystem()->getChildCount(), 0);
}

// Calls the library by address. It must find the object in its tree, check that the kind fits, and
// only then pass the call on.
TEST_F(FsaLibrary, OperationsByAddress) {
  fsaxfake::state().config = libraryFixture("two-controllers.xml");
  FsaLib lib;
  ASSERT_EQ(lib.getSystemConfig().getReturn(), 0);
  const Addr device(0, RIV_NOT_SET, RIV_NOT_SET, 0, 0);
  const Addr logical(0, RIV_NOT_SET, 2, RIV_NOT_SET, RIV_NOT_SET);
  // Clears the fetch from the record. The tree was built already and does not depend on the fake's
  // text.
  fsaxfake::reset();
  // The meaning of a task type depends on the object. Type 13 on a hard drive goes out as 4, but a
  // logical drive and a controller refuse it with -1. Type 5 on a logical drive uses the
  // synchronize entry with 0, as verify() does.
  EXPECT_EQ(lib.startTask(device, EnumTaskType(13)).getReturn(), 0);
  auto tasks = fsaxfake::callsOf("fsaxStartHardDriveTask");
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].numbers, std::vector<long long>{4});
  EXPECT_EQ(lib.startTask(logical, EnumTaskType(13)).getReturn(), -1);
  EXPECT_EQ(lib.startTask(logical, EnumTaskType(5)).getReturn(), 0);
  EXPECT_EQ(fsaxfake::callsOf("fsaxSynchronizeLogicalDrive").at(0).numbers, std::vector<long long>{0});
  EXPECT_EQ(lib.startTask(Addr(0), EnumTaskType(13)).getReturn(), -1);

  fsaxfake::reset();
  const Addr enclosure(0, RIV_NOT_SET, RIV_NOT_SET, 0, 15);
  // An object of another kind and an address with nothing behind it give the same -2. Neither
  // reaches the C layer, as the first recorded call is the valid one.
  EXPECT_EQ(lib.setPhysicalDriveCache(enclosure, EnumHardDriveCacheMode(0)).getReturn(), -2);
  EXPECT_EQ(lib.setPhysicalDriveCache(Addr(0, RIV_NOT_SET, RIV_NOT_SET, 0, 77), EnumHardDriveCacheMode(0)).getReturn(),
            -2);
  EXPECT_EQ(lib.setPhysicalDriveCache(device, EnumHardDriveCacheMode(0)).getReturn(), 0);
  EXPECT_EQ(fsaxfake::callsOf("fsaxSetWriteCacheEnable").at(0).numbers, std::vector<long long>{1});
  // A device address is not accepted in place of its controller, although it contains the
  // controller's number. The count of 1 belongs to the second call.
  EXPECT_EQ(lib.upgradeControllerFirmware(device, "fw", true).getReturn(), -2);
  EXPECT_EQ(lib.upgradeControllerFirmware(Addr(1), "fw", true).getReturn(), 0);
  EXPECT_EQ(fsaxfake::count("fsaxUpgradeControllerFirmware"), 1);

  // The object exists, so the code comes from the C layer and is handed on unchanged.
  fsaxfake::queueResult("fsaxDeleteLogicalDrive", -12);
  EXPECT_EQ(lib.deleteLogicalDrive(logical).getReturn(), -12);
  fsaxfake::queueEvents(0, "<event eventType=\"status\" status_bits=\"1\"/>");
  StorEventCollection events;
  EXPECT_EQ(lib.getEvents(Addr(0), events).getReturn(), 0);
  EXPECT_EQ(events.NumEntries(), 1u);
  EXPECT_EQ(lib.getEvents(device, events).getReturn(), -2);
  char* eventText = nullptr;
  fsaxfake::queueEvents(1, "<event eventType=\"x\"/>");
  // The library allocates the text, and the caller releases it with delete[].
  EXPECT_EQ(lib.getEvents(Addr(1), 0, &eventText).getReturn(), 0);
  EXPECT_STREQ(eventText, "<event eventType=\"x\"/>");
  delete[] eventText;
  char* taskText = nullptr;
  EXPECT_EQ(lib.getTasks(Addr(0), &taskText).getReturn(), 0);
  // Without tasks the caller still gets a well-formed element and not an empty string.
  EXPECT_STREQ(taskText, "<ProgressCollection>  </ProgressCollection>");
  delete[] taskText;
}

// The event text the real C layer writes for the two-controller scenario's
// queued events (the binding's golden text, regenerated by
// scripts/regen-fsa-two-golden.sh): each event with its date, kind, code and
// address.
TEST_F(FsaLibrary, TheRealEventTextOfTheTwoControllerScenario) {
  fsaxfake::state().config = libraryFixture(FSA_TWO_CONFIG, false);
  fsaxfake::state().controllerCount = 2;
  fsaxfake::queueEvents(0, libraryFixture(FSA_TWO_EVENTS, false));
  FsaLib lib;
  char* text = nullptr;
  ASSERT_EQ(lib.getSystemConfig(&text).getReturn(), 0);
  // The events are read through the tree, so the text itself can go at once.
  delete[] text;
  StorEventCollection events;
  ASSERT_EQ(lib.getEvents(Addr(0), events).getReturn(), 0);
  ASSERT_EQ(events.NumEntries(), 4u);
  // The kind is compared with eventCode and the code with classCode. The addresses cover a logical
  // drive, a device on channel 1 and the controller itself.
  const struct {
    int32_t kind, code;
    Addr at;
  } expected[] = {{0x100, 10, Addr(0, RIV_NOT_SET, 5, RIV_NOT_SET, RIV_NOT_SET)},
                  {0x100000, 2, Addr(0, RIV_NOT_SET, RIV_NOT_SET, 1, 0)},
                  {0x2000, 23, Addr(0)},
                  {0x4000, 4, Addr(0)}};
  for (unsigned long i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i].date, 1136073600u) << i;
    EXPECT_EQ(events[i].eventCode, expected[i].kind) << i;
    EXPECT_EQ(events[i].classCode, expected[i].code) << i;
    EXPECT_EQ(events[i].eventAddress, expected[i].at) << i;
  }
  EXPECT_STREQ(events[1].classType, "FSA_SMART_WARNING");
}

}  // namespace
