// The MPT family's scenario section: what it builds, and what it refuses.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "hwio/hwio.h"
#include "mpt/mptctl.h"
#include "sim/mpt_family.h"
#include "vztest/simulation.h"

namespace {

using nlohmann::json;

// Builds one valid controller record: targets 0, 1 and 2, a volume over 0 and 1, and target 2 as
// the spare. The tests change one part of it through extra and leave the rest valid.
json Controller(json extra = json::object()) {
  json c = {{"ioc", 0},
            {"device_id", "0x0054"},
            {"targets", json::array({{{"id", 0}}, {{"id", 1}}, {{"id", 2}}})},
            {"volumes", json::array({{{"id", 0}, {"members", {0, 1}}}})},
            {"hot_spares", json::array({{{"target", 2}}})}};
  // Replaces the whole value under a key rather than merging into it: passing "volumes" drops the
  // default volume, while the default targets and spare stay.
  for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
  return c;
}

json Scenario(json controllers) { return {{"families", {{"mpt", {{"controllers", controllers}}}}}}; }

TEST(MptFamily, DefaultScenarioHasAnMptController) {
  vztest::Simulation sim;
  ASSERT_TRUE(sim.BootFile("default"));
  auto fam = sim.Family<simmpt::MptFamily>("mpt");
  ASSERT_TRUE(fam);
  // The Vorm plug-in asks the control device for its MPT adapter by the
  // adapter's index in the vendor library, and that adapter is the second.
  EXPECT_EQ(fam->model().ioc(0), nullptr);
  simmpt::Ioc* c = fam->model().ioc(1);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->sas());
  EXPECT_EQ(c->volumes.size(), 1u);
  EXPECT_FALSE(c->enclosures.empty());
  auto node = sim.System().node("/dev/mptctl");
  ASSERT_TRUE(node.has_value());
}

// The default controller has members 0 and 1 and spare 2, so the physical disks must come out as
// 0, 1, 2, with the spare last.
TEST(MptFamily, MembersThenSparesArePhysicalDisks) {
  vztest::Simulation sim;
  ASSERT_TRUE(sim.Boot(Scenario(json::array({Controller()}))));
  simmpt::Ioc* c = sim.Family<simmpt::MptFamily>("mpt")->model().ioc(0);
  ASSERT_EQ(c->phys_disks.size(), 3u);
  EXPECT_EQ(c->phys_disks[0].target, 0);
  EXPECT_EQ(c->phys_disks[1].target, 1);
  EXPECT_EQ(c->phys_disks[2].target, 2);
  // The scenario gives the spare no pool, so 1 is what the family fills in.
  EXPECT_EQ(c->phys_disks[2].hot_spare_pool, 1);
  // This is the last block address, one less than the size: 2097152 blocks end at 2097151.
  EXPECT_EQ(c->volumes[0].max_lba, 2097151u);
}

// Ioc numbers that are not in the scenario do not answer MPTIOCINFO.
TEST(MptFamily, MissingIocNumberDoesNotAnswer) {
  vztest::Simulation sim;
  ASSERT_TRUE(sim.Boot(Scenario(json::array({Controller({{"ioc", 2}})}))));
  int fd = hwio::open("/dev/mptctl", O_RDWR);
  ASSERT_GE(fd, 0);
  // The controller is first in its list but numbered 2, so 0 and 1 must fail. An answer on 0 would
  // mean that list position was used instead of the number.
  for (unsigned ioc : {0u, 1u, 2u}) {
    mpt_ioctl_iocinfo info;
    std::memset(&info, 0, sizeof info);
    info.hdr.iocnum = ioc;
    info.hdr.maxDataSize = sizeof info;
    int r = hwio::ioctl(fd, MPTIOCINFO, &info);
    EXPECT_EQ(r, ioc == 2 ? 0 : -1) << ioc;
    if (ioc == 2) {
      EXPECT_EQ(info.pciInfo >> 8, 2u);
    }
  }
  // A command record too small for its frame is refused.
  mpt_ioctl_command cmd;
  std::memset(&cmd, 0, sizeof cmd);
  char reply[128];
  cmd.hdr.iocnum = 2;
  // Ioc 2 exists, so the refusal must come from the size: 8 bytes cannot hold the command record
  // that this header opens.
  cmd.hdr.maxDataSize = 8;
  cmd.replyFrameBufPtr = reply;
  cmd.maxReplyBytes = sizeof reply;
  EXPECT_EQ(hwio::ioctl(fd, MPTCOMMAND, &cmd), -1);
  // Checked before the close, which may set errno itself.
  EXPECT_EQ(errno, EINVAL);
  hwio::close(fd);
}

// One refused scenario; the name becomes the test's suffix, so it must be unique and made of
// letters, digits or underscores.
struct Bad {
  const char* name;
  json controller;
  const char* key;  // what the error names
};

class Refused : public ::testing::TestWithParam<Bad> {};

// Passes only when loading throws ScenarioError and its text contains the key. FAIL leaves the
// test body if the scenario is accepted.
TEST_P(Refused, NamesTheKey) {
  try {
    auto sys = sim::System::from_json(Scenario(json::array({GetParam().controller})));
    FAIL() << "scenario taken";
  } catch (const sim::ScenarioError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().key), std::string::npos) << e.what();
  }
}

// Each row breaks the default record in one place: member 9 is not among targets 0 to 2, and spare
// 1 is already a member of the default volume. UnknownKey expects the path of the controller,
// index included.
INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(
        Bad{"UnknownKey", Controller({{"colour", 1}}), "families.mpt.controllers[0]"},
        Bad{"IocTooHigh", Controller({{"ioc", 255}}), "ioc"},
        Bad{"MemberMissing", Controller({{"volumes", json::array({{{"id", 0}, {"members", {0, 9}}}})}}), "members"},
        Bad{"MemberTwice", Controller({{"volumes", json::array({{{"id", 0}, {"members", {0, 0}}}})}}), "members"},
        Bad{"SpareIsMember", Controller({{"hot_spares", json::array({{{"target", 1}}})}}), "target"},
        Bad{"VolumeType", Controller({{"volumes", json::array({{{"type", "RAID5"}, {"members", {0, 1}}}})}}), "type"},
        Bad{"FaultWithoutDo", Controller({{"faults", json::array({{{"page", "ioc2"}}})}}), "do"},
        Bad{"UnknownPage", Controller({{"faults", json::array({{{"do", "short_page"}, {"page", "ioc9"}}})}}), "page"},
        Bad{"TargetTwice", Controller({{"targets", json::array({{{"id", 1}}, {{"id", 1}}})}}), "id"},
        Bad{"EnclosureHandleZero", Controller({{"enclosures", json::array({{{"handle", 0}}})}}), "handle"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
