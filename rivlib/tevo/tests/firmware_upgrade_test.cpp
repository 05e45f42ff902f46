// The controller firmware upgrade from a user flash image file, through the
// library, against the simulated controller's non-volatile segments.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "hwio/hwio.h"
#include "model/TevoFirmwareUpgrade.h"
#include "model/TevoLib.h"
#include "tevo_fixture.h"

using nlohmann::json;

namespace {

// Stores v with its low byte first, so 0x1DE5 becomes E5 1D 00 00. The vector must already reach
// at + 4.
void tevoFwPut32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A user flash image for vendor 0x1DE5 device 0x0201 with image bytes that
// differ from piece to piece; the antidote bytes make the checksum hold.
std::vector<uint8_t> tevoFwImage(size_t imageLength, uint32_t headerLength = 0, bool goodSum = true) {
  // A 96-byte header, then the image. The header length field at 56 holds the whole file size
  // unless the caller passes a value; 0 means no override.
  std::vector<uint8_t> f(96 + imageLength, 0);
  const char title[] = "Zendrix User Flash Image";
  std::copy(title, title + sizeof title - 1, f.begin());
  tevoFwPut32(f, 40, 0x1DE5);
  tevoFwPut32(f, 44, 0x0201);
  tevoFwPut32(f, 56, headerLength ? headerLength : uint32_t(f.size()));
  // The low byte of i * 7 repeats every 256 bytes, so all 65536-byte pieces would be alike; mixing
  // in i >> 16 makes a piece at a wrong offset show.
  for (size_t i = 0; i < imageLength; ++i) f[96 + i] = uint8_t((i * 7) ^ (i >> 16));
  uint32_t rest = 0;
  for (uint8_t b : f) rest = (rest + b) & 0xFFFF;
  // The stored sum must equal the sum of all bytes, its own included. The antidote and the sum's
  // two bytes together add 600. With rest 4096 the sum is 4696 (0x1258), its bytes add 106, and
  // the antidote is 494, stored as 255, 239, 0, 0. The antidote never exceeds 600, so four bytes
  // suffice.
  uint32_t sum = (rest + 600) & 0xFFFF;
  int antidote = 600 - int(sum & 0xFF) - int(sum >> 8);
  for (int i = 0; i < 4; ++i) {
    int part = antidote > 255 ? 255 : antidote;
    f[36 + size_t(i)] = uint8_t(part);
    antidote -= part;
  }
  tevoFwPut32(f, 32, sum);
  // Changes one image byte by 1 after the sum is stored, so the total no longer matches.
  if (!goodSum) f[100] ^= 1;
  return f;
}

// Writes through hwio with a plain path, so the simulated system must be started first.
void tevoFwWrite(const char* path, const std::vector<uint8_t>& bytes) {
  int fd = hwio::open(path, O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(hwio::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  hwio::close(fd);
}

// Vendor configuration: the PCI ids of the image, flags, flash part (0x20, 0xD7).
std::string tevoFwConfig(uint32_t flags = 0, uint16_t flashDevice = 0xD7) {
  // PCI vendor at 0, device at 2, flags at 8, flash part at 12 and 14, low bytes first.
  std::vector<uint8_t> c = {0xE5, 0x1D, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0};
  tevoFwPut32(c, 8, flags);
  c[14] = uint8_t(flashDevice);
  c[15] = uint8_t(flashDevice >> 8);
  return simtevo::to_hex(c.data(), c.size());
}

json tevoFwScenario(json extra = json::object()) {
  // Kept under segment 0x80000140, written in decimal as the JSON key.
  std::vector<uint8_t> compat(24, 0);
  compat[12] = 0x03;  // check the PCI vendor and device ids
  json c = {{"driver", "TVRA"},
            {"host", 5},
            {"firmware", {{"adapter", {{"interface", 5}}}}},
            {"vendor_config", tevoFwConfig()},
            {"nv_segments", {{"2147483968", simtevo::to_hex(compat.data(), compat.size())}}}};
  c.update(extra);
  return {{"controllers", {c}}};
}

}  // namespace

// upgrade() reads the configuration first so that Addr(0) names a controller, then clears the
// requests so that only those of the upgrade remain. Its flag skips the compatibility checks.
class TevoFirmwareUpgrade : public TevoSim {
 protected:
  Ret upgrade(const char* path, bool flag = false) {
    TevoLib lib;
    char* text = nullptr;
    lib.getSystemConfig(&text);
    delete[] text;
    family().clear_requests();
    return lib.upgradeControllerFirmware(Addr(0), path, flag);
  }
};

TEST_F(TevoFirmwareUpgrade, ImageIsWrittenInPiecesAndReadBack) {
  start(tevoFwScenario());
  std::vector<uint8_t> file = tevoFwImage(200000);
  tevoFwWrite("/tmp/tevo.ufi", file);
  Ret r = upgrade("/tmp/tevo.ufi");
  EXPECT_EQ(r.getReturn(), 0) << r.getAPIReturn();
  std::vector<uint32_t> written, read;
  for (const auto& q : requests()) {
    // Segment and offset are read up to byte 31, so shorter blocks must be passed over.
    if (q.block.size() < 36) continue;
    uint32_t seg = tevo::le32(q.block.data() + 24), off = tevo::le32(q.block.data() + 28);
    if (q.code == 0xCC778003 && seg == 0x90000000) written.push_back(off);
    if (q.code == 0xCC778004 && seg == 0x90000000) read.push_back(off);
  }
  // 200000 bytes make three pieces of 65536 and a last one of 3392 at 196608.
  EXPECT_EQ(written, (std::vector<uint32_t>{0, 65536, 131072, 196608}));
  EXPECT_EQ(read, written);
  std::vector<uint8_t> flash =
      family().with([](std::vector<simtevo::TevoController>& cs) { return cs[0].nv_segments[0x90000000]; });
  // The flash receives the image without the 96-byte header, and nothing after it.
  EXPECT_TRUE(flash == std::vector<uint8_t>(file.begin() + 96, file.end()));
}

TEST_F(TevoFirmwareUpgrade, FailuresGiveTheirCodes) {
  // An empty file vector means that no file is written. The header lengths 90 and 5000 lie on
  // either side of the valid range for a 1096-byte file, and the corrupt byte 100000 falls in the
  // second piece.
  struct Case {
    const char* what;
    json extra;
    std::vector<uint8_t> file;
    int code, api;
  } cases[] = {
      {"missing file", json::object(), {}, -2, 29},
      {"bad checksum", json::object(), tevoFwImage(1000, 0, false), -2, 27},
      {"header length below the header", json::object(), tevoFwImage(1000, 90), -2, 27},
      {"header length beyond the file", json::object(), tevoFwImage(1000, 5000), -2, 27},
      {"controller flags", {{"vendor_config", tevoFwConfig(2)}}, tevoFwImage(1000), -1, 22},
      {"unknown flash part", {{"vendor_config", tevoFwConfig(0, 0x99)}}, tevoFwImage(1000), -1, 23},
      {"read-back difference", {{"nv_corrupt", 100000}}, tevoFwImage(200000), -2, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(tevoFwScenario(c.extra));
    if (!c.file.empty()) tevoFwWrite("/tmp/case.ufi", c.file);
    Ret r = upgrade("/tmp/case.ufi");
    EXPECT_EQ(r.getReturn(), c.code);
    EXPECT_EQ(r.getAPIReturn(), c.api);
    TearDown();
  }
}

TEST_F(TevoFirmwareUpgrade, AFailingConfigurationRequestGivesItsOwnResult) {
  start(tevoFwScenario());
  tevoFwWrite("/tmp/tevo.ufi", tevoFwImage(1000));
  simtevo::TevoFault f;
  // Makes the configuration request itself fail. Its result must differ from -2, which the image
  // and read-back failures give.
  f.csmi_code = 0xCC778001;
  f.csmi_return = 3;
  family().add_fault(f);
  TevoLib lib;
  char* text = nullptr;
  lib.getSystemConfig(&text);
  delete[] text;
  Ret r = lib.upgradeControllerFirmware(Addr(0), "/tmp/tevo.ufi", false);
  EXPECT_NE(r.getReturn(), 0);
  EXPECT_NE(r.getReturn(), -2);
  // The device-id check of the compatibility data, and the same image
  // written when the checks are skipped.
  TearDown();
  // Only the device id differs from the default configuration: 0x0203 against 0x0201 in the image.
  start(tevoFwScenario({{"vendor_config", "e51d030200000000000000002000d700"}}));
  tevoFwWrite("/tmp/tevo.ufi", tevoFwImage(1000));
  Ret checked = upgrade("/tmp/tevo.ufi");
  EXPECT_EQ(checked.getReturn(), -2);
  EXPECT_EQ(checked.getAPIReturn(), 24);
  EXPECT_EQ(upgrade("/tmp/tevo.ufi", true).getReturn(), 0);
}
