// The state-changing operations of logical drives, spares and drives through
// the library's entries, against the quiet simulated FSA controller of the one-controller
// scenario: what the controller was asked, the results and the error texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "FsaAdapterC.h"
#include "FsaAttach.h"
#include "FsaDeviceOps.h"
#include "FsaLogicalDrive.h"
#include "FsaRivlibC.h"
#include "FsaSes2EnclosureC.h"
#include "Ses2Enclosure.h"
#include "fsa/adapter.h"
#include "fsa/context.h"
#include "fsa/queries.h"
#include "rivfsax/fsax.h"
#include "sim/fsa.h"
#include "vztest/simulation.h"

namespace {

LogicalDriveSpec Raid(int level, std::initializer_list<unsigned> targets);

class FsaOps : public vztest::SimTest {
 protected:
  void SetUp() override {
    std::ifstream in(FSA_ONE_SCENARIO);
    nlohmann::json scenario = nlohmann::json::parse(in);
    scenario["families"] = nlohmann::json{{"fsa", scenario["families"]["fsa"]}};
    // Room in the partition table and numbers for new logical drives.
    scenario["families"]["fsa"]["adapters"][0]["config"]["partition_limit"] = 128;
    scenario["families"]["fsa"]["adapters"][0]["config"]["container_slots"] = 8;
    Adjust(scenario["families"]["fsa"]["adapters"][0]);
    sim::Options o;
    o.clock_mode = ClockMode();
    ASSERT_TRUE(m_Sim.Boot(scenario, o));
    ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  }
  void TearDown() override {
    fsaFinish();
    vztest::SimTest::TearDown();
  }
  // A test's own change to the first controller of the scenario.
  virtual void Adjust(nlohmann::json& adapter) { (void)adapter; }
  virtual sim::Clock::Mode ClockMode() const { return sim::Clock::Mode::Live; }
  std::shared_ptr<simfsa::FsaModel> Model() { return m_Sim.Family<simfsa::FsaModel>("fsa"); }
  static FsaAdapterC* Controller() {
    for (StorObjectC* c : gpRivlib->getSystem()->childList())
      if (c->isInstanceOf("FsaController")) return static_cast<FsaAdapterC*>(c);
    return nullptr;
  }
  static Addr AddrOf(StorObjectC* node) {
    Addr a;
    if (node != nullptr) node->initAddr(a);
    return a;
  }
  static HardDriveC* Drive(unsigned target) {
    std::vector<StorObjectC*> drives;
    Controller()->getChildren(drives, "HardDrive", true, true);
    for (StorObjectC* d : drives)
      if (static_cast<HardDriveC*>(d)->getDeviceID() == target) return static_cast<HardDriveC*>(d);
    return nullptr;
  }
  static FsaLogicalDriveC* Logical(unsigned id) {
    std::vector<StorObjectC*> drives;
    Controller()->getChildren(drives, "FsaLogicalDrive", true, true);
    for (StorObjectC* d : drives)
      if (static_cast<FsaLogicalDriveC*>(d)->getLogicalDriveID() == id) return static_cast<FsaLogicalDriveC*>(d);
    return nullptr;
  }
  static Addr DriveAddr(unsigned target) { return AddrOf(Drive(target)); }
  static Addr LogicalAddr(unsigned id) { return AddrOf(Logical(id)); }
  // A new RAID 5 over the first three drives, and drive 3 dedicated to
  // logical drive 0 and to it.
  void DedicateToZeroAndANewDrive() {
    const Ret created = fsaxCreateLogicalDrive(Addr(0), Raid(5, {0, 1, 2}));
    ASSERT_EQ(created.getReturn(), 0) << Errors();
    ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
    AddrCollection two;
    two.addAddr(LogicalAddr(0));
    two.addAddr(LogicalAddr(created.getUnsignedReturn()));
    ASSERT_EQ(fsaxCreateDedicatedSpare(DriveAddr(3), two).getReturn(), 0) << Errors();
  }
  // The error elements of the last entry call.
  static std::string Errors() {
    VStream& s = gpRivlib->getErrorWriter().getStream();
    return s.getData() == nullptr ? std::string() : std::string(s.getData(), s.getLength());
  }
  std::string Log() {
    std::string text;
    for (const simfsa::FibRecord& r : Model()->fib_log()) text += r.text + "\n";
    return text;
  }
};

bool Sent(const std::vector<simfsa::FibRecord>& log, uint32_t sub) {
  for (const simfsa::FibRecord& r : log)
    if (r.command == 500 && r.vm == 2 && r.subcommand == sub) return true;
  return false;
}

// Holds the adapter's lock file from another process until released.
class OtherProcessLock {
 public:
  explicit OtherProcessLock(const std::string& path) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(release[1]);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
      struct flock lk {};
      lk.l_type = F_WRLCK;
      lk.l_whence = SEEK_SET;
      lk.l_len = 1;
      const char held = (fd >= 0 && fcntl(fd, F_SETLK, &lk) == 0) ? 'y' : 'n';
      if (write(ready[1], &held, 1) != 1) _exit(2);
      char c;
      while (read(release[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    releaseFd = release[1];
    char held = 'n';
    if (read(ready[0], &held, 1) == 1) locked = held == 'y';
    close(ready[0]);
  }
  ~OtherProcessLock() {
    if (releaseFd >= 0) close(releaseFd);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  bool locked = false;

 private:
  pid_t pid = -1;
  int releaseFd = -1;
};

// 1 when another process can take the adapter's lock file now.
int LockFreeForOthers(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_len = 1;
    _exit(fd >= 0 && fcntl(fd, F_SETLK, &lk) == 0 ? 1 : 0);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(FsaOps, ConsistencyCheckAndScrubAskTheControllerDifferently) {
  Model()->clear_fib_log();
  EXPECT_EQ(fsaxSynchronizeLogicalDrive(LogicalAddr(0), true).getReturn(), 0) << Errors();
  const auto scrub = Model()->fib_log();
  Model()->clear_fib_log();
  EXPECT_EQ(fsaxSynchronizeLogicalDrive(LogicalAddr(0), false).getReturn(), 0) << Errors();
  const auto check = Model()->fib_log();
  EXPECT_TRUE(Sent(scrub, 61));
  EXPECT_FALSE(Sent(scrub, 141));
  EXPECT_TRUE(Sent(check, 141));
  EXPECT_FALSE(Sent(check, 61));
  // A hard drive is not a logical drive to check.
  EXPECT_EQ(fsaxSynchronizeLogicalDrive(DriveAddr(0), true).getReturn(), -1);
}

TEST_F(FsaOps, LogicalDriveArgumentFaults) {
  struct Case {
    const char* what;
    std::function<Ret()> call;
    int code;
    const char* text;
  } cases[] = {
      {"both caches unchanged",
       [] {
         return fsaxSetLogicalDriveCache(LogicalAddr(0), EnumLogicalDriveCacheMode(4), EnumLogicalDriveCacheMode(4));
       },
       -2, "<badParam description=\"Both read/write cache settings set to LD_CACHE_NO_CHANGE\" value=\"0\"/>"},
      {"read cache when protected",
       [] {
         return fsaxSetLogicalDriveCache(LogicalAddr(0), EnumLogicalDriveCacheMode(3), EnumLogicalDriveCacheMode(1));
       },
       -2, "LD_CACHE_WHEN_PROTECTED is not supported for read"},
      {"unknown write cache",
       [] {
         return fsaxSetLogicalDriveCache(LogicalAddr(0), EnumLogicalDriveCacheMode(1), EnumLogicalDriveCacheMode(9));
       },
       -2, "Unknown value passed for writeCacheSettingIN"},
      {"state other than OKAY", [] { return fsaxSetLogicalDriveState(LogicalAddr(0), EnumLogicalDeviceState(3)); }, -2,
       "<badParam description=\"Logical drives can only be forced into the OKAY state\" value=\"3\"/>"},
      {"name of 17", [] { return fsaxSetLogicalDriveName(LogicalAddr(0), "abcdefghijklmnopq"); }, -8, ""},
      {"name missing", [] { return fsaxSetLogicalDriveName(LogicalAddr(0), nullptr); }, -8, ""},
  };
  for (const Case& c : cases) {
    const Ret r = c.call();
    EXPECT_EQ(r.getReturn(), c.code) << c.what;
    EXPECT_NE(Errors().find(c.text), std::string::npos) << c.what << ": " << Errors();
  }
}

TEST_F(FsaOps, CacheSettingsReachTheControllerOnlyWhenValid) {
  struct Case {
    int read, write, code;
    bool sent;
  } cases[] = {
      {4, 4, -2, false},  // nothing to change
      {0, 1, -2, false},  // not a setting
      {2, 3, 0, true},    // read on, write while protected
      {4, 2, 0, true},    // read as it is, write on
  };
  for (const Case& c : cases) {
    Model()->clear_fib_log();
    const Ret r =
        fsaxSetLogicalDriveCache(LogicalAddr(0), EnumLogicalDriveCacheMode(c.read), EnumLogicalDriveCacheMode(c.write));
    EXPECT_EQ(r.getReturn(), c.code) << c.read << "/" << c.write << ": " << Errors();
    EXPECT_EQ(Sent(Model()->fib_log(), 111), c.sent) << c.read << "/" << c.write;
  }
}

TEST_F(FsaOps, RenameAndForceOkayOfAHealthyDrive) {
  EXPECT_EQ(fsaxSetLogicalDriveName(LogicalAddr(0), "abcdefghijklmnop").getReturn(), 0) << Errors();
  // A drive without dead partitions answers 405, which counts as done.
  const Ret r = fsaxSetLogicalDriveState(LogicalAddr(0), EnumLogicalDeviceState(2));
  EXPECT_EQ(r.getReturn(), 0) << Errors();
  EXPECT_EQ(Errors().find("<api"), std::string::npos) << Errors();
}

LogicalDriveSpec Raid(int level, std::initializer_list<unsigned> targets) {
  LogicalDriveSpec spec(EnumRaidLevel(level), EnumStripeSize(64), "newdrive");
  for (unsigned t : targets) spec.addChunk(0, t, 2000000, 131072, 0, EnumChunkType(0));
  spec.readCache = 2;
  spec.writeCache = 1;
  spec.initMethod = 0;
  spec.taskPriority = 1;
  return spec;
}

TEST_F(FsaOps, CreateRaid5ReportsTheNewContainer) {
  Model()->clear_fib_log();
  const Ret r = fsaxCreateLogicalDrive(Addr(0), Raid(5, {0, 1, 2}));
  ASSERT_EQ(r.getReturn(), 0) << Errors();
  // One creation record reaches the controller: container type 4 (parity),
  // the new container's number, and the three members.
  size_t creations = 0;
  for (const simfsa::FibRecord& f : Model()->fib_log()) {
    if (f.command != 500 || f.vm != 2 || (f.subcommand != 179 && f.subcommand != 221)) continue;
    ++creations;
    EXPECT_EQ(f.word(32), 4u) << f.text;
    EXPECT_EQ(f.word(36), r.getUnsignedReturn()) << f.text;
    EXPECT_EQ(f.word(32 + 36), 3u) << f.text;
  }
  EXPECT_EQ(creations, 1u) << Log();
  const std::string misc = "<misc u32=\"" + std::to_string(r.getUnsignedReturn()) + "\" s32=\"0\"/>";
  EXPECT_NE(Errors().find(misc), std::string::npos) << Errors();
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  FsaLogicalDriveC* created = Logical(r.getUnsignedReturn());
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->raidLevel, 5);
}

// A mirror of two drives is made, described and shown with its two halves.
TEST_F(FsaOps, CreateRaid1OfTwoDrives) {
  const Ret r = fsaxCreateLogicalDrive(Addr(0), Raid(1, {2, 3}));
  ASSERT_EQ(r.getReturn(), 0) << Errors();
  EXPECT_EQ(Errors(), "<misc u32=\"" + std::to_string(r.getUnsignedReturn()) + "\" s32=\"0\"/>");
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  FsaLogicalDriveC* created = Logical(r.getUnsignedReturn());
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->raidLevel, 1);
  EXPECT_EQ(created->dataSpace, 131072u);
  std::vector<StorObjectC*> chunks;
  created->getChildren(chunks, "HardDriveDataChunk", true, true);
  std::vector<std::string> halves;
  for (StorObjectC* c : chunks) {
    auto* chunk = static_cast<HardDriveDataChunk*>(c);
    halves.push_back(std::to_string(chunk->getDrive()->getDeviceID()) + "@" + std::to_string(chunk->startBlock) + "+" +
                     std::to_string(chunk->numBlocks));
  }
  EXPECT_EQ(halves, (std::vector<std::string>{"2@2000000+131072", "3@2000000+131072"}));
}

TEST_F(FsaOps, CreateRefusals) {
  LogicalDriveSpec unknown = Raid(5, {0, 1, 9});
  LogicalDriveSpec gap = Raid(0, {0});
  gap.addChunk(0, 1, 2000000, 131072, 2, EnumChunkType(0));
  struct Case {
    const char* what;
    LogicalDriveSpec spec;
    int code;
    const char* text;
  } cases[] = {
      {"RAID 6 without the feature", Raid(16, {0, 1, 2}), -1, "RAID level not supported by adapter"},
      {"RAID 3", Raid(3, {0, 1, 2}), -2, "<badParam description=\"invalid RAID level\" value=\"3\"/>"},
      {"unknown member", unknown, -2, "<badParam description=\"member not found\" value=\"2\"/>"},
      {"no members", Raid(5, {}), -2, "no valid members specified"},
      {"a RAID volume of one", Raid(14, {0}), -2,
       "<badParam description=\"too few RAID Volume members\" value=\"0\"/>"},
      {"groups 0 and 2", gap, -2, "discontiguous RAID group numbers"},
  };
  for (const Case& c : cases) {
    Model()->clear_fib_log();
    EXPECT_EQ(fsaxCreateLogicalDrive(Addr(0), c.spec).getReturn(), c.code) << c.what;
    EXPECT_NE(Errors().find(c.text), std::string::npos) << c.what << ": " << Errors();
  }
  // The controller itself is the only target.
  EXPECT_EQ(fsaxCreateLogicalDrive(DriveAddr(0), Raid(5, {0, 1, 2})).getReturn(), -1);
}

TEST_F(FsaOps, AnotherProcessHoldingTheLockGivesNoHandle) {
  const std::string lock = m_Sim.System().resolve("/var/lock/.aac0lock");
  {
    OtherProcessLock other(lock);
    ASSERT_TRUE(other.locked);
    EXPECT_EQ(fsaxSynchronizeLogicalDrive(LogicalAddr(0), false).getReturn(), -6);
    EXPECT_NE(Errors().find("<api method=\"FsaOpenAdapter2A(FSA_ACC_READ_WRITE)\" returnCode=\"134\"/>"),
              std::string::npos)
        << Errors();
    EXPECT_EQ(fsaxSetDeviceState(DriveAddr(1), EnumPhysicalDeviceState(5)).getReturn(), -6);
  }
  // Every operation leaves the lock free, failing or not.
  EXPECT_EQ(fsaxSynchronizeLogicalDrive(LogicalAddr(0), false).getReturn(), 0) << Errors();
  EXPECT_EQ(LockFreeForOthers(lock), 1);
  EXPECT_EQ(fsaxSetLogicalDriveState(LogicalAddr(0), EnumLogicalDeviceState(2)).getReturn(), 0);
  EXPECT_EQ(LockFreeForOthers(lock), 1);
  EXPECT_EQ(fsaxRemoveDedicatedSpare(DriveAddr(3), AddrCollection()).getReturn(), -2);
  EXPECT_EQ(LockFreeForOthers(lock), 1);
}

TEST_F(FsaOps, DriveStatesAndTasks) {
  Model()->clear_fib_log();
  EXPECT_EQ(fsaxSetDeviceState(DriveAddr(0), EnumPhysicalDeviceState(3)).getReturn(), -2);
  EXPECT_TRUE(Model()->fib_log().empty());  // refused before the controller was opened
  EXPECT_EQ(fsaxStartHardDriveTask(DriveAddr(0), EnumHardDriveTask(4)).getReturn(), -1);
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(fsaxStartHardDriveTask(DriveAddr(3), EnumHardDriveTask(9)).getReturn(), -2);
  EXPECT_NE(Errors().find("<badParam description=\"Invalid hard drive task type.\" value=\"9\"/>"), std::string::npos)
      << Errors();
  EXPECT_EQ(fsaxStartHardDriveTask(DriveAddr(3), EnumHardDriveTask(1)).getReturn(), 0) << Errors();
  EXPECT_EQ(fsaxDownHardDrive(DriveAddr(3), true).getReturn(), 0) << Errors();
  EXPECT_EQ(fsaxDownHardDrive(DriveAddr(3), false).getReturn(), 0) << Errors();
  const auto states = Model()->adapter(0).services.deviceStates;
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[states.size() - 2].second, 6u);  // forced down
  EXPECT_EQ(states.back().second, 5u);              // enabled
  // Drive 0 holds chunks of logical drives 0 and 1: only the first is failed.
  Model()->clear_fib_log();
  EXPECT_EQ(fsaxSetDeviceState(DriveAddr(0), EnumPhysicalDeviceState(2)).getReturn(), 0) << Errors();
  std::vector<uint32_t> failed;
  for (const simfsa::FibRecord& r : Model()->fib_log())
    if (r.command == 500 && r.vm == 2 && r.subcommand == 72) failed.push_back(r.params[0]);
  EXPECT_EQ(failed, std::vector<uint32_t>{0});
  // A drive that belongs to no logical drive has nothing to fail.
  EXPECT_EQ(fsaxSetDeviceState(DriveAddr(3), EnumPhysicalDeviceState(2)).getReturn(), -2);
  EXPECT_EQ(Errors(), "");
}

TEST_F(FsaOps, DedicatedSpares) {
  AddrCollection first;
  first.addAddr(LogicalAddr(0));
  // The global spare of the scenario is not a dedicated one to remove from.
  EXPECT_EQ(fsaxRemoveDedicatedSpare(DriveAddr(3), first).getReturn(), -2);
  EXPECT_NE(Errors().find("Invalid spare type"), std::string::npos) << Errors();
  ASSERT_EQ(fsaxDeleteSpare(DriveAddr(3)).getReturn(), 0) << Errors();
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  EXPECT_EQ(Drive(3)->spareType, 0);

  // The first logical drive is protected; the unknown second stops the walk.
  AddrCollection withUnknown = first;
  Addr unknown = LogicalAddr(0);
  unknown.setLogicalDriveID(9);
  withUnknown.addAddr(unknown);
  EXPECT_EQ(fsaxCreateDedicatedSpare(DriveAddr(3), withUnknown).getReturn(), -2);
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  ASSERT_EQ(Drive(3)->assignments.size(), 1u);
  EXPECT_EQ(Drive(3)->assignments[0]->getLogicalDriveID(), 0u);

  // Naming a drive it does not protect changes nothing.
  const Ret created = fsaxCreateLogicalDrive(Addr(0), Raid(5, {0, 1, 2}));
  ASSERT_EQ(created.getReturn(), 0) << Errors();
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  AddrCollection both = first;
  both.addAddr(LogicalAddr(created.getUnsignedReturn()));
  EXPECT_EQ(fsaxRemoveDedicatedSpare(DriveAddr(3), both).getReturn(), -2);
  EXPECT_NE(Errors().find("<badParam description=\"Logical drive not protected by spare\" value=\"0\"/>"),
            std::string::npos)
      << Errors();
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  EXPECT_EQ(Drive(3)->assignments.size(), 1u);
  EXPECT_EQ(fsaxRemoveDedicatedSpare(DriveAddr(3), first).getReturn(), 0) << Errors();
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  EXPECT_TRUE(Drive(3)->assignments.empty());

  EXPECT_EQ(fsaxCreateGlobalSpare(DriveAddr(3)).getReturn(), 0) << Errors();
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  EXPECT_EQ(Drive(3)->spareType, 1);
}

TEST_F(FsaOps, DeletingASpareDedicatedToTwoDrivesRemovesBoth) {
  ASSERT_EQ(fsaxDeleteSpare(DriveAddr(3)).getReturn(), 0) << Errors();
  ASSERT_NO_FATAL_FAILURE(DedicateToZeroAndANewDrive());
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  ASSERT_EQ(Drive(3)->assignments.size(), 2u);
  EXPECT_EQ(fsaxDeleteSpare(DriveAddr(3)).getReturn(), 0) << Errors();
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  EXPECT_TRUE(Drive(3)->assignments.empty());
  EXPECT_EQ(Drive(3)->spareType, 0);
}

TEST_F(FsaOps, IdentifyDrivesOfALogicalDrive) {
  EXPECT_EQ(fsaxIdentifyDevice(LogicalAddr(0), EnumIdentifyOption(0)).getReturn(), 0) << Errors();
  EXPECT_EQ(fsaxIdentifyDevice(LogicalAddr(0), EnumIdentifyOption(1)).getReturn(), 0) << Errors();
  EXPECT_EQ(fsaxIdentifyDevice(DriveAddr(2), EnumIdentifyOption(0)).getReturn(), 0) << Errors();
  // The SES slot element of each member (found by its SAS addresses), by
  // its place in the enclosure's status page.
  std::map<size_t, unsigned> slotOf;
  for (unsigned target : {0u, 1u, 2u}) {
    auto* attach = static_cast<FsaPhysicalDeviceAttach*>(Drive(target)->getAttachment());
    ASSERT_NE(attach, nullptr);
    ASSERT_NE(attach->enclosureId, 0x7FFFFFFFu) << target;
    const auto* element = static_cast<const Ses2ElementC*>(attach->sesElement);
    ASSERT_NE(element, nullptr) << target;
    const auto* enclosure = static_cast<const FsaSes2EnclosureC*>(element->enclosure);
    slotOf[size_t(element->element->status.at - enclosure->statusPage().data())] = target;
  }
  ASSERT_EQ(slotOf.size(), 3u);
  // A member without its FSA record is reported; the others still blink.
  Drive(1)->attach(nullptr);
  const size_t sentBefore = Model()->ses_pages_sent(0).size();
  EXPECT_EQ(fsaxIdentifyDevice(LogicalAddr(0), EnumIdentifyOption(0)).getReturn(), -2);
  EXPECT_EQ(Errors(), "<badParam description=\"HardDrive had no FSA attachment\" value=\"1\"/>");
  // The enclosure is sent a control page selecting the slot of each other
  // member, with its identify request.
  std::vector<unsigned> blinked;
  const std::vector<std::vector<uint8_t>> sent = Model()->ses_pages_sent(0);
  for (size_t i = sentBefore; i < sent.size(); ++i)
    for (const auto& slot : slotOf)
      if (slot.first + 2 < sent[i].size() && (sent[i][slot.first] & 0x80)) {
        EXPECT_EQ(sent[i][slot.first + 2] & 0x02, 0x02);
        blinked.push_back(slot.second);
      }
  std::sort(blinked.begin(), blinked.end());
  EXPECT_EQ(blinked, (std::vector<unsigned>{0, 2}));
}

// The enclosure identify page from an SES-2 configuration: the Enclosure
// element selected, its length as the standard counts it, and the bounds.
std::vector<uint8_t> SesConfig(std::initializer_list<std::pair<uint8_t, uint8_t>> headers) {
  std::vector<uint8_t> page(12, 0);
  page[0] = 1;
  page[10] = uint8_t(headers.size());
  page[11] = 0;  // no descriptor bytes after the first four
  for (const auto& h : headers) {
    page.push_back(h.first);
    page.push_back(h.second);
    page.push_back(0);
    page.push_back(0);
  }
  page[2] = uint8_t((page.size() - 4) >> 8);
  page[3] = uint8_t(page.size() - 4);
  return page;
}

TEST(FsaEnclosureIdentifyPage, ElementsLengthsAndBounds) {
  const std::vector<uint8_t> status = {2, 0, 0, 4, 0xA, 0xB, 0xC, 0xD};
  std::vector<uint8_t> page;
  // 61 elements of a type and one Enclosure element: 252 element bytes.
  ASSERT_EQ(fsaBuildEnclosureIdentifyPage(SesConfig({{0x17, 60}, {0x0E, 1}}), status, true, page), 0);
  ASSERT_EQ(page.size(), 260u);
  EXPECT_EQ(page[0], 2);
  EXPECT_EQ(page[2], 0x01);
  EXPECT_EQ(page[3], 0x00);
  EXPECT_EQ(page[4], 0xA);
  EXPECT_EQ(page[7], 0xD);
  EXPECT_EQ(page[8 + 61 * 4 + 4], 0x80);
  EXPECT_EQ(page[8 + 61 * 4 + 5], 0x80);
  ASSERT_EQ(fsaBuildEnclosureIdentifyPage(SesConfig({{0x0E, 1}}), status, false, page), 0);
  EXPECT_EQ(page[12], 0x80);
  EXPECT_EQ(page[13], 0x00);

  page.assign(3, 0x55);
  EXPECT_EQ(fsaBuildEnclosureIdentifyPage(SesConfig({{0x17, 4}}), status, true, page), -12);
  // 7 x 256 element bytes exceed both the buffer and what one request sends.
  EXPECT_EQ(fsaBuildEnclosureIdentifyPage(
                SesConfig({{0x17, 255}, {0x17, 255}, {0x17, 255}, {0x17, 255}, {0x17, 255}, {0x17, 255}, {0x0E, 255}}),
                status, true, page),
            -2);
  // 1968 is the send limit: 8 + 4 x 491 = 1972 is refused, 1964 passes.
  EXPECT_EQ(fsaBuildEnclosureIdentifyPage(SesConfig({{0x17, 255}, {0x0E, 234}}), status, true, page), -2);
  EXPECT_EQ(fsaBuildEnclosureIdentifyPage(SesConfig({{0x17, 255}, {0x0E, 232}}), status, true, page), 0);
  std::vector<uint8_t> cut = SesConfig({{0x0E, 1}});
  cut.resize(14);
  EXPECT_EQ(fsaBuildEnclosureIdentifyPage(cut, status, true, page), -2);
  EXPECT_EQ(fsaBuildEnclosureIdentifyPage(SesConfig({{0x0E, 1}}), {2, 0}, true, page), -2);
}

// Free space already taken by another container: the controller's 148 is
// no handle's fault but -6, with the zeroed new container in the misc element.
TEST_F(FsaOps, CreateOverUsedSpaceGivesMinusSix) {
  LogicalDriveSpec used(EnumRaidLevel(5), EnumStripeSize(64), "used");
  for (unsigned t : {0u, 1u, 2u}) used.addChunk(0, t, 128, 131072, 0, EnumChunkType(0));
  EXPECT_EQ(fsaxCreateLogicalDrive(Addr(0), used).getReturn(), -6);
  EXPECT_EQ(Errors(), "<api method=\"FsaCreatePrimaryContainer()\" returnCode=\"148\"/><misc u32=\"0\" s32=\"0\"/>");
  EXPECT_EQ(LockFreeForOthers(m_Sim.System().resolve("/var/lock/.aac0lock")), 1);
}

// A mirror carries no stripe size: the morph goes with chunk size 0, which
// the API would refuse (577) for a mirror otherwise.
TEST_F(FsaOps, ModifyToRaid1SendsNoStripeSize) {
  Model()->clear_fib_log();
  EXPECT_EQ(fsaxModifyLogicalDrive(LogicalAddr(0), Raid(1, {0, 1})).getReturn(), 0) << Errors();
  EXPECT_EQ(Errors().find("FsaMorphContainer()"), std::string::npos) << Errors();
  EXPECT_TRUE(Sent(Model()->fib_log(), 109));
}

// No enclosure: the drives sit in no managed enclosure.
class FsaOpsBare : public FsaOps {
 protected:
  void Adjust(nlohmann::json& adapter) override { adapter["enclosures"] = nlohmann::json::array(); }
};

// A drive in no managed enclosure blinks by being read: for an hour when
// started, and the API's reader ends when stopped (duration 0).
TEST_F(FsaOpsBare, BruteForceBlinkStartsAndStops) {
  auto* attach = static_cast<FsaPhysicalDeviceAttach*>(Drive(2)->getAttachment());
  ASSERT_NE(attach, nullptr);
  ASSERT_EQ(attach->enclosureId, 0x7FFFFFFFu);
  auto blinking = [&] {
    FSA_STORAGE_DEVICE_INFO info{};
    return FsaGetStorageDeviceInfo(Controller()->getFsaHandle(), 0, &attach->record().deviceAddress, &info) ==
               FSA_STS_SUCCESS &&
           info.isBlinking != 0;
  };
  EXPECT_FALSE(blinking());
  EXPECT_EQ(fsaxIdentifyDevice(DriveAddr(2), EnumIdentifyOption(0)).getReturn(), 0) << Errors();
  EXPECT_TRUE(blinking());
  EXPECT_EQ(fsaxIdentifyDevice(DriveAddr(2), EnumIdentifyOption(1)).getReturn(), 0) << Errors();
  // The reader sees the stop after its current round of reads.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (blinking() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(blinking());
}

// The same on the stepped clock: the blink's reader cannot run a round
// before the test moves time.
class FsaOpsBareStepped : public FsaOpsBare {
 protected:
  sim::Clock::Mode ClockMode() const override { return sim::Clock::Mode::Stepped; }
};

// The blink asks the API for an hour of blinking (3600 rounds of reads) and
// the stop for none left (0); the reader then ends after its round.
TEST_F(FsaOpsBareStepped, BruteForceBlinkDurations) {
  auto* attach = static_cast<FsaPhysicalDeviceAttach*>(Drive(2)->getAttachment());
  ASSERT_NE(attach, nullptr);
  ASSERT_EQ(attach->enclosureId, 0x7FFFFFFFu);
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(Controller()->getFsaHandle());
  ASSERT_TRUE(ctx != nullptr && ctx->blinkManager != nullptr);
  const FSA_STORAGE_DEVICE device = attach->record().deviceAddress;
  auto remaining = [&]() -> int64_t {
    tag_Blinker_Control_Entry* e = ctx->blinkManager->LocateDeviceEntry(&device);
    return e == nullptr ? -1 : int64_t(e->remaining);
  };
  EXPECT_EQ(remaining(), -1);
  ASSERT_EQ(fsaxIdentifyDevice(DriveAddr(2), EnumIdentifyOption(0)).getReturn(), 0) << Errors();
  EXPECT_EQ(remaining(), 3600);
  ASSERT_EQ(fsaxIdentifyDevice(DriveAddr(2), EnumIdentifyOption(1)).getReturn(), 0) << Errors();
  EXPECT_EQ(remaining(), 0);
  // Time moves on until the reader has seen the stop and let the drive go.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (remaining() != -1 && std::chrono::steady_clock::now() < until) {
    m_Sim.Clock().advance_ms(333);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(remaining(), -1);
}

// A controller that tells its event readers of each container it makes or
// destroys.
class FsaOpsContainerEvents : public FsaOps {
 protected:
  void Adjust(nlohmann::json& adapter) override { adapter["config"]["container_events"] = true; }
};

// The creation's notice reaches the library's saved handle, which then
// describes the new drive's members with their partitions without being
// opened again.
TEST_F(FsaOpsContainerEvents, ANewDrivesChunksCarryTheirPartitions) {
  const Ret r = fsaxCreateLogicalDrive(Addr(0), Raid(5, {0, 1, 2}));
  ASSERT_EQ(r.getReturn(), 0) << Errors();
  std::vector<FSA_STORAGE_DEVICE_SPACE> spaces;
  auto described = [&] {
    spaces.clear();
    if (fsaxBuildSystemConfig().getReturn() != 0 || Logical(r.getUnsignedReturn()) == nullptr) return false;
    std::vector<StorObjectC*> chunks;
    Logical(r.getUnsignedReturn())->getChildren(chunks, "HardDriveDataChunk", true, false);
    for (StorObjectC* c : chunks) {
      SerializableC* a = c->getAttachment();
      if (a != nullptr && a->isInstanceOf("FsaChunkAttach")) spaces.push_back(static_cast<FsaChunkAttach*>(a)->space());
    }
    return spaces.size() == 3;
  };
  // The event thread takes the notice in its own time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!described() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(spaces.size(), 3u);
  std::vector<unsigned> targets;
  for (const FSA_STORAGE_DEVICE_SPACE& sp : spaces) {
    targets.push_back(sp.device.scsi.target);
    const uint64_t start = sp.start, length = sp.length;  // packed fields: copied, not referenced
    EXPECT_EQ(start, 2000000ull * 512);
    EXPECT_EQ(length, 131072ull * 512);
  }
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<unsigned>{0, 1, 2}));
  // Deleting it: the notice drops the partitions from the members' view.
  auto chunksOfDrive0 = [&] {
    std::vector<StorObjectC*> chunks;
    if (fsaxBuildSystemConfig().getReturn() == 0 && Drive(0) != nullptr)
      Drive(0)->getChildren(chunks, "HardDriveDataChunk", false, false);
    return chunks.size();
  };
  const size_t withNew = chunksOfDrive0();
  ASSERT_EQ(fsaxDeleteLogicalDrive(LogicalAddr(r.getUnsignedReturn())).getReturn(), 0) << Errors();
  const auto deleted = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (chunksOfDrive0() != withNew - 1 && std::chrono::steady_clock::now() < deleted)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(chunksOfDrive0(), withNew - 1);
  EXPECT_EQ(Logical(r.getUnsignedReturn()), nullptr);
}

// A fifth disk whose slice has no FSA boot record yet (usage 0).
class FsaOpsFreshDisk : public FsaOps {
 protected:
  void Adjust(nlohmann::json& adapter) override {
    nlohmann::json disk = adapter["disks"][3];
    disk["target"] = 4;
    disk["serial"] = "FD0B0005";
    adapter["disks"].push_back(disk);
    adapter["config"]["slices"].push_back({{"drive", 4}, {"usable", 585937372}, {"mbr", false}});
  }
};

TEST_F(FsaOpsFreshDisk, CreateInitialisesAFreshMemberFirst) {
  ASSERT_EQ(static_cast<FsaPhysicalDeviceAttach*>(Drive(4)->getAttachment())->record().storageDeviceUsage, 0u);
  Model()->clear_fib_log();
  ASSERT_EQ(fsaxCreateLogicalDrive(Addr(0), Raid(5, {0, 1, 4})).getReturn(), 0) << Errors();
  // The boot record of slice 4 is written (6) before the container is made (179).
  const auto log = Model()->fib_log();
  auto first = [&](uint32_t sub) {
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].command == 500 && log[i].vm == 2 && log[i].subcommand == sub) return i;
    return log.size();
  };
  ASSERT_LT(first(6), log.size());
  EXPECT_EQ(log[first(6)].params[0], 4u);
  EXPECT_LT(first(6), first(179));
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  EXPECT_EQ(static_cast<FsaPhysicalDeviceAttach*>(Drive(4)->getAttachment())->record().storageDeviceUsage, 1u);
}

// A fifth disk without a usable capacity (storage-device usage 3).
class FsaOpsEmptyDisk : public FsaOps {
 protected:
  void Adjust(nlohmann::json& adapter) override {
    nlohmann::json disk = adapter["disks"][3];
    disk["target"] = 4;
    disk["serial"] = "FD0B0005";
    disk["blocks"] = 0;
    adapter["disks"].push_back(disk);
  }
};

TEST_F(FsaOpsEmptyDisk, CreateRefusesAMemberOfUsageThree) {
  ASSERT_NE(Drive(4), nullptr);
  ASSERT_EQ(static_cast<FsaPhysicalDeviceAttach*>(Drive(4)->getAttachment())->record().storageDeviceUsage, 3u);
  Model()->clear_fib_log();
  EXPECT_EQ(fsaxCreateLogicalDrive(Addr(0), Raid(5, {0, 1, 4})).getReturn(), -2);
  EXPECT_EQ(Errors(), "<badParam description=\"invalid member state\" value=\"2\"/>");
  for (const simfsa::FibRecord& r : Model()->fib_log())
    EXPECT_FALSE(r.command == 500 && r.vm == 2 && r.subcommand == 179) << r.text;  // nothing created
  EXPECT_EQ(LockFreeForOthers(m_Sim.System().resolve("/var/lock/.aac0lock")), 1);
}

// The controller keeps candidate spares; the fourth disk is no global spare.
class FsaOpsCandidate : public FsaOps {
 protected:
  void Adjust(nlohmann::json& adapter) override {
    adapter["supplement"]["options2"] = 0x8;
    adapter["config"]["spares"] = nlohmann::json::array();
  }
};

TEST_F(FsaOpsCandidate, DeletingACandidateSpareDedicatedToTwoDrives) {
  ASSERT_NO_FATAL_FAILURE(DedicateToZeroAndANewDrive());
  // Marked a candidate after its dedications, which clear the mark.
  ASSERT_EQ(fsaxCreateCandidateSpare(DriveAddr(3)).getReturn(), 0) << Errors();
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  ASSERT_NE(static_cast<FsaPhysicalDeviceAttach*>(Drive(3)->getAttachment())->record().isCandidateSpare, 0u);
  ASSERT_EQ(Drive(3)->assignments.size(), 2u);
  const std::vector<LogicalDriveC*> before(Drive(3)->assignments.begin(), Drive(3)->assignments.end());
  Model()->clear_fib_log();
  EXPECT_EQ(fsaxDeleteSpare(DriveAddr(3)).getReturn(), 0) << Errors();
  // The candidate mark goes first (its metadata sector written), then each
  // dedication (42, naming the container's unique id) in the drive's order.
  std::vector<std::string> steps;
  for (const simfsa::FibRecord& r : Model()->fib_log()) {
    if (r.command != 500 || r.vm != 2) continue;
    if (r.subcommand == 209) steps.push_back("candidate");
    if (r.subcommand == 42) steps.push_back("dedicated " + std::to_string(r.params[0]));
  }
  std::vector<std::string> expected = {"candidate"};
  for (LogicalDriveC* protectedDrive : before)
    expected.push_back("dedicated " +
                       std::to_string(static_cast<FsaLogicalDriveC*>(protectedDrive)->containerId().uniqueId));
  EXPECT_EQ(steps, expected);
  ASSERT_EQ(fsaxBuildSystemConfig().getReturn(), 0);
  EXPECT_EQ(static_cast<FsaPhysicalDeviceAttach*>(Drive(3)->getAttachment())->record().isCandidateSpare, 0u);
  EXPECT_TRUE(Drive(3)->assignments.empty());
}

// The controller keeps drive write caches and erases securely.
class FsaOpsDriveServices : public FsaOps {
 protected:
  void Adjust(nlohmann::json& adapter) override { adapter["supplement"]["options2"] = 0x44; }
};

// Drive tasks (verify, verify and replace, clear, secure erase; one drive
// each, as a drive runs one task at a time) and the drive's write cache each
// reach the controller and succeed.
TEST_F(FsaOpsDriveServices, DriveTasksAndWriteCache) {
  Controller()->getFeatures().set("featSecureErase", 1);
  struct Case {
    const char* what;
    std::function<Ret()> call;
  } cases[] = {
      {"verify", [] { return fsaxStartHardDriveTask(DriveAddr(3), EnumHardDriveTask(1)); }},
      {"verify and replace", [] { return fsaxStartHardDriveTask(DriveAddr(2), EnumHardDriveTask(2)); }},
      {"clear", [] { return fsaxStartHardDriveTask(DriveAddr(1), EnumHardDriveTask(3)); }},
      {"secure erase", [] { return fsaxStartHardDriveTask(DriveAddr(0), EnumHardDriveTask(4)); }},
      {"write cache on", [] { return fsaxSetWriteCacheEnable(DriveAddr(3), true); }},
      {"write cache off", [] { return fsaxSetWriteCacheEnable(DriveAddr(3), false); }},
  };
  for (const Case& c : cases) {
    Model()->clear_fib_log();
    EXPECT_EQ(c.call().getReturn(), 0) << c.what << ": " << Errors();
    EXPECT_EQ(Errors(), "") << c.what;
    EXPECT_FALSE(Model()->fib_log().empty()) << c.what;
  }
}

// The scenario dedicates the fourth disk to the first logical drive, named
// by its container number or by its unique id: the drive shows it either way.
class FsaOpsDeclaredDedication : public FsaOps, public ::testing::WithParamInterface<const char*> {
 protected:
  void Adjust(nlohmann::json& adapter) override {
    adapter["config"]["spares"] = {{{"container", nlohmann::json::parse(GetParam())}, {"slices", {3}}}};
  }
};

TEST_P(FsaOpsDeclaredDedication, ShowsOnTheDrive) {
  EXPECT_EQ(Drive(3)->spareType, 2);
  ASSERT_EQ(Drive(3)->assignments.size(), 1u);
  EXPECT_EQ(Drive(3)->assignments[0]->getLogicalDriveID(), 0u);
}

INSTANTIATE_TEST_SUITE_P(ByNumberOrUid, FsaOpsDeclaredDedication, ::testing::Values("0", "\"0x5A000001\""));

}  // namespace
