// The simulated TEVO firmware finds the unit a request addresses through an
// index of the controller's unit list: every answer must be that of the last
// unit of the path in the list, as a walk of the list gives it, however the
// list was changed in between (units added, dropped or renamed through
// with(), disks attached and detached, several units on one path).
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "commands/TevoBlock.h"
#include "hwio/hwio.h"
#include "sim/core.h"
#include "sim/tevo_family.h"

namespace {

using namespace tevo;

class TevoUnitsTest : public ::testing::Test {
 protected:
  void Start(const nlohmann::json& controller, std::vector<std::string> paths) {
    pool = std::move(paths);
    nlohmann::json scenario = {{"families", {{"tevo", {{"controllers", {controller}}}}}},
                               {"clock", {{"mode", "stepped"}}}};
    sys = sim::System::from_json(scenario);
    inst = std::make_unique<sim::Installed>(*sys);
    fam = sys->family_as<simtevo::TevoFamily>("tevo");
    ASSERT_TRUE(fam);
    fd = hwio::open("/dev/TVRA-0", O_RDWR);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd >= 0) hwio::close(fd);
    inst.reset();
    sys.reset();
  }

  // One request on a path: the reply's data and the status word.
  std::vector<uint8_t> Send(const std::string& path, std::vector<uint8_t> cdb, std::vector<uint8_t> data,
                            uint16_t& status) {
    std::vector<uint8_t> block(kRequestBlockSize, 0), bytes;
    simtevo::parse_hex(path, bytes);
    put16(block.data() + kReqPath, uint16_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), block.begin() + kReqPath + 4);
    block[kReqDirection] = 2;
    std::copy(cdb.begin(), cdb.end(), block.begin() + kReqCdb);
    put16(block.data() + kReqCdbLength, uint16_t(cdb.size()));
    put16(block.data() + kReqSegments, 1);
    uint8_t* at = data.data();
    std::memcpy(block.data() + kReqDataAddr, &at, sizeof at);
    put32(block.data() + kReqDataLength, uint32_t(data.size()));
    EXPECT_EQ(hwio::ioctl(fd, kOmbrelIoctl, block.data()), 0);
    status = le16(block.data() + kReqStatus);
    return data;
  }

  // The serial a standard inquiry on the path answers with, "-" when the
  // firmware knows no unit there.
  std::string SerialAt(const std::string& path) {
    uint16_t status = 0;
    std::vector<uint8_t> reply = Send(path, {0x12, 0, 0, 0, 36, 0}, std::vector<uint8_t>(56, 0), status);
    if (status != 0) return "-";
    std::string serial(reply.begin() + 36, reply.begin() + 56);
    return serial.substr(0, serial.find(' '));
  }

  // The true id the controller (path 01) reports for a device path given in
  // the data: that unit's, or its own when it knows no unit there; -1 when
  // there is no unit 01 to ask.
  int TrueIdOf(const std::string& path) {
    std::vector<uint8_t> data(64, 0), bytes;
    simtevo::parse_hex(path, bytes);
    put16(data.data(), uint16_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), data.begin() + 4);
    uint16_t status = 0;
    std::vector<uint8_t> reply = Send("01", {0x5A, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0}, data, status);
    return status == 0 ? reply[52] : -1;
  }

  // What a walk of the list finds: the last unit of the path.
  struct Expected {
    std::string serial = "-";
    int id = -1;
  };
  Expected Walk(const std::string& path) {
    return fam->with([&](std::vector<simtevo::TevoController>& cs) {
      Expected e;
      for (const simtevo::TevoUnit& u : cs[0].units)
        if (u.path == path) e = {u.serial, u.true_id};
      return e;
    });
  }

  void CheckAll(const std::string& after) {
    SCOPED_TRACE(after);
    const int ownId = Walk("01").id;
    for (const std::string& path : pool) {
      Expected e = Walk(path);
      EXPECT_EQ(SerialAt(path), e.serial) << "path " << path;
      EXPECT_EQ(TrueIdOf(path), ownId < 0 ? -1 : e.id >= 0 ? e.id : ownId) << "path " << path;
    }
  }

  // The paths the test addresses; the true-id request goes to 01.
  std::vector<std::string> pool;
  std::unique_ptr<sim::System> sys;
  std::unique_ptr<sim::Installed> inst;
  std::shared_ptr<simtevo::TevoFamily> fam;
  int fd = -1;
};

TEST_F(TevoUnitsTest, EveryRequestFindsTheLastUnitOfItsPathAsTheListChanges) {
  // A few more paths than units at the start, so that some have none.
  const std::vector<std::string> paths = {"01", "0100", "0101", "0120", "012001", "0102", "0130"};
  nlohmann::json disks = nlohmann::json::array();
  for (int k = 0; k < 5; ++k)
    disks.push_back({{"path", paths[size_t(k)]}, {"serial", "U" + std::to_string(k)}, {"true_id", k}});
  ASSERT_NO_FATAL_FAILURE(Start({{"driver", "TVRA"}, {"host", 0}, {"disks", disks}}, paths));
  std::mt19937 rng(20261215);
  int made = 100;
  auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
  auto randomPath = [&] { return pool[pick(pool.size())]; };
  CheckAll("start");
  for (int step = 0; step < 150; ++step) {
    std::string what;
    switch (pick(6)) {
      case 0:
      case 1: {
        simtevo::TevoUnit u;
        u.path = randomPath();
        u.serial = "U" + std::to_string(made);
        u.true_id = uint8_t(made++);
        what = "add " + u.path;
        fam->with([&](std::vector<simtevo::TevoController>& cs) {
          auto& units = cs[0].units;
          units.insert(units.begin() + long(pick(units.size() + 1)), u);
        });
        break;
      }
      case 2:
        what = "drop";
        fam->with([&](std::vector<simtevo::TevoController>& cs) {
          auto& units = cs[0].units;
          if (!units.empty()) units.erase(units.begin() + long(pick(units.size())));
        });
        break;
      case 3:
        what = "rename";
        fam->with([&](std::vector<simtevo::TevoController>& cs) {
          auto& units = cs[0].units;
          if (!units.empty()) units[pick(units.size())].path = randomPath();
        });
        break;
      case 4: {
        simtevo::TevoUnit u;
        u.path = randomPath();
        u.serial = "U" + std::to_string(made);
        u.true_id = uint8_t(made++);
        what = "attach " + u.path;
        fam->attach_disk(0, u);
        break;
      }
      default:
        what = "detach";
        fam->detach_disk(0, randomPath());
        break;
    }
    CheckAll("step " + std::to_string(step) + ": " + what);
  }
}

// Deleting an array gives its members back as the free disks they were:
// units leave the array's paths and come back on their own, the list's
// length unchanged.
TEST_F(TevoUnitsTest, DeletingAnArrayMovesItsMembersHome) {
  nlohmann::json devices = nlohmann::json::array();
  for (int d = 0; d < 3; ++d) devices.push_back({{"port", d}, {"id", d}, {"capacity", 1 << 20}});
  const nlohmann::json mirror = {{"access", 3}, {"members", {{{"device", 0}}, {{"device", 1}}}}};
  const nlohmann::json controller = {
      {"driver", "TVRA"},
      {"host", 0},
      {"firmware", {{"adapter", {{"interface", 5}}}, {"devices", devices}, {"logical_drives", {mirror}}}}};
  ASSERT_NO_FATAL_FAILURE(Start(controller, {"01", "0100", "0101", "0102", "0120", "012000", "012001"}));
  EXPECT_EQ(SerialAt("012000"), "SIM0");
  EXPECT_EQ(SerialAt("0100"), "-");
  CheckAll("array");
  uint16_t status = 1;
  Send("0120", {0xBB, 2, 0, 0, 0, 0, 0, 0, 0, 0}, std::vector<uint8_t>(16, 0), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(SerialAt("0100"), "SIM0");
  EXPECT_EQ(SerialAt("012000"), "-");
  CheckAll("deleted");
}

}  // namespace
