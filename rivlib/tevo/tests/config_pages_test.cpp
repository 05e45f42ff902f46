// Configuration, function and physical-device pages from the simulated firmware.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "commands/WkrConfigPages.h"
#include "tevo_fixture.h"

using nlohmann::json;
using namespace tevo;

namespace {

std::string tevoHex(const std::vector<uint8_t>& b) { return simtevo::to_hex(b.data(), b.size()); }

// Describes one controller with a single disk at path 0001 plus the given pages. A page entry that
// omits its index or path answers requests for index 0 or for the controller itself, as the
// function page test relies on.
json tevoWithPages(const json& pages) {
  return {{"controllers", {{{"driver", "TVRA"}, {"disks", {{{"path", "0001"}}}}, {"pages", pages}}}}};
}

// A configuration reply claiming `count` units; unit i's qualifier is i + 1
// and its path's first byte i.
std::vector<uint8_t> tevoConfigReply(int count, int present) {
  // The buffer is sized by `present` while the header carries `count`, so a reply can claim more
  // units than it holds. Each unit takes 108 bytes after a 4-byte header.
  std::vector<uint8_t> r(4 + 108 * size_t(present), 0);
  put16(r.data(), uint16_t(count));
  for (int i = 0; i < present; ++i) {
    uint8_t* u = r.data() + 4 + 108 * i;
    put16(u, uint16_t(i + 1));
    put16(u + 4, 1);
    u[8] = uint8_t(i);
    put32(u + 56, 0xA000u + unsigned(i));
    put16(u + 106, uint16_t(7 + i));
  }
  return r;
}

}  // namespace

class TevoPages : public TevoSim {};

TEST_F(TevoPages, ConfigurationUnitsUpToTheCountAndTheReply) {
  start(tevoWithPages({{{"code", 0}, {"index", 2}, {"data", tevoHex(tevoConfigReply(3, 3))}},
                       {{"code", 0}, {"index", 5}, {"data", tevoHex(tevoConfigReply(40, 18))}}}));
  // The constructor itself sends the request, so exactly one is logged before any getter runs.
  WkrControllerConfig page(0, tevoPath({}), 2);
  ASSERT_TRUE(page.isCommandOK());
  auto log = requests();
  ASSERT_EQ(log.size(), 1u);
  // Byte 2 carries the page code and byte 3 the index. Bytes 7 and 8 hold the allocation length,
  // high byte first: 0x0800 is the 2048 bytes expected as data length below.
  EXPECT_EQ(log[0].cdb, (std::vector<uint8_t>{0x5A, 0, 0, 2, 0, 0, 0, 0x08, 0, 0}));
  EXPECT_EQ(log[0].direction, 0);
  EXPECT_EQ(log[0].data_length, 2048u);
  EXPECT_EQ(log[0].timeout, 60);
  EXPECT_EQ(page.getCC_Units(), 3);
  for (unsigned i = 0; i < 3; ++i) {
    // getConfigPage hands back a raw pointer that the caller must delete, hence the unique_ptr.
    std::unique_ptr<WkrConfigPage> u(page.getConfigPage(i));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->getUT_Qualifier(), i + 1);
    auto* d = static_cast<WkrDeviceConfigPage*>(u.get());
    EXPECT_EQ(d->getDT_UniqueId(), 0xA000u + i);
    EXPECT_EQ(d->getDT_Path().count, 1);
    EXPECT_EQ(d->getDT_Path().path[0], i);
    EXPECT_EQ(static_cast<WkrAdapterConfigPage*>(u.get())->getAT_CrntDevices(), 7 + i);
  }
  // Valid indexes run from 0 to count - 1, so with three units index 3 already yields null.
  EXPECT_EQ(page.getConfigPage(3), nullptr);

  // A reply claiming 40 units hands out only the 18 that fit its area.
  WkrControllerConfig big(0, tevoPath({}), 5);
  // The count is reported as the reply claims it, not cut down to what fits. Callers that loop up
  // to it must expect null units.
  EXPECT_EQ(big.getCC_Units(), 40);
  // Unit 17 ends at 4 + 108 * 18 = 1948, inside the 2048-byte area, while unit 18 would end at
  // 2056. Both 18 and 39 are below the claimed 40, so the area size is what rejects them.
  std::unique_ptr<WkrConfigPage> last(big.getConfigPage(17));
  EXPECT_TRUE(last);
  EXPECT_EQ(big.getConfigPage(18), nullptr);
  EXPECT_EQ(big.getConfigPage(39), nullptr);
}

TEST_F(TevoPages, FunctionPagesReadTheirFields) {
  // All other bytes stay zero, so a getter reading a wrong offset would most likely return 0 and
  // fail its check.
  std::vector<uint8_t> cf(132, 0);
  put32(cf.data() + 4, 0x12345678);
  put16(cf.data() + 10, 256);
  cf[29] = 2;
  cf[68] = 16;
  cf[73] = 10;
  cf[75] = 1;
  std::vector<uint8_t> df(40, 0);
  df[0] = 3;
  put32(df.data() + 8, 500);
  put16(df.data() + 12, 4);
  // Physical states are 16-bit values starting at byte 20, so the state of entry 3 sits at byte
  // 26.
  put16(df.data() + 20 + 2 * 3, 2);
  start(tevoWithPages({{{"code", 3}, {"data", tevoHex(cf)}}, {{"path", "0010"}, {"code", 0}, {"data", tevoHex(df)}}}));
  WkrControllerFuncPage f(0, tevoPath({}));
  ASSERT_TRUE(f.isCommandOK());
  EXPECT_EQ(f.getCF_RaidDefinitions(), 0x12345678ul);
  EXPECT_EQ(f.getCF_MaxDstripe(), 256);
  EXPECT_EQ(f.getCF_MaxSparesPerRAID(), 2);
  EXPECT_EQ(f.getCF_MaxSmpPages(), 16);
  EXPECT_EQ(f.getCF_CF_cCCUnitsPerPage(), 10);
  EXPECT_EQ(f.getCF_MarkBootArraySupport(), 1);
  EXPECT_EQ(requests()[0].cdb, (std::vector<uint8_t>{0x5A, 0, 3, 0, 0, 0, 0, 0x08, 0, 0}));

  // This path matches the "0010" of the second page entry. Both pages are told apart by path as
  // well as by code.
  WkrDeviceFuncPage d(0, tevoPath({0x00, 0x10}));
  ASSERT_TRUE(d.isCommandOK());
  EXPECT_EQ(d.getDF_Function(), 3);
  EXPECT_EQ(d.getDF_CrntPoint(), 500ul);
  EXPECT_EQ(d.getDF_ArrayState(), 4);
  EXPECT_EQ(d.getDF_PhysState(3), 2);
  // Entry 1013 occupies bytes 2046 and 2047, the last pair in a 2048-byte area, and entry 1014
  // would start at 2048. Out-of-range and negative indexes give 0, the same value as an entry
  // whose state is zero.
  EXPECT_EQ(d.getDF_PhysState(1013), 0);
  EXPECT_EQ(d.getDF_PhysState(1014), 0);
  EXPECT_EQ(d.getDF_PhysState(-1), 0);
}

TEST_F(TevoPages, PhysicalDeviceEntriesInBothForms) {
  std::vector<uint8_t> sas(2048, 0), scsi(2048, 0);
  put16(sas.data(), 40);
  // Byte 3 of the header gives the entry size: 32 bytes in the SAS form, 24 in the SCSI form. The
  // entries follow the 4-byte header in both.
  sas[3] = 32;
  for (int i = 0; i < 40 && 4 + 32 * (i + 1) <= 2048; ++i) sas[4 + 32 * i + 1] = uint8_t(i + 100);
  put16(scsi.data(), 100);
  scsi[3] = 24;
  // Only 85 entries are filled although 100 are claimed: 4 + 24 * 85 = 2044 fits in 2048 bytes,
  // and one more would end at 2068.
  for (int i = 0; i < 85; ++i) put16(scsi.data() + 4 + 24 * i, uint16_t(i + 200));
  start(tevoWithPages({{{"path", "0100"}, {"code", 1}, {"index", 0}, {"data", tevoHex(sas)}},
                       {{"path", "0100"}, {"code", 1}, {"index", 1}, {"data", tevoHex(scsi)}}}));
  WkrAdapterPhysDevicePage a(0, tevoPath({1, 0}), 0);
  ASSERT_TRUE(a.isCommandOK());
  EXPECT_EQ(requests()[0].cdb, (std::vector<uint8_t>{0x5A, 0, 1, 0, 0, 0, 0, 0x08, 0, 0}));
  EXPECT_EQ(a.getPhysDevCount(), 40);
  WkrDeviceDef def;
  ASSERT_TRUE(a.getSASDevice(5, def));
  EXPECT_TRUE(def.isSAS());
  EXPECT_EQ(def.getSD_Device(), 105);
  EXPECT_TRUE(a.getSASDevice(31, def));
  // Neither the count of 40 nor the reply length stops this one, as entry 32 would end at 1060.
  // The SAS form has its own limit of 32 entries.
  EXPECT_FALSE(a.getSASDevice(32, def));
  // The refused call left `def` alone, so it still holds entry 31, whose device number is 31 +
  // 100.
  EXPECT_EQ(def.getSD_Device(), 131);

  WkrAdapterPhysDevicePage b(0, tevoPath({1, 0}), 1);
  EXPECT_EQ(requests()[1].cdb[3], 1);
  // `def` still describes a SAS device here, so the SCSI read has to reset the form as well as the
  // number.
  ASSERT_TRUE(b.getSCSIDevice(5, def));
  EXPECT_FALSE(def.isSAS());
  EXPECT_EQ(def.getSD_Device(), 205);
  EXPECT_TRUE(b.getSCSIDevice(84, def));
  EXPECT_FALSE(b.getSCSIDevice(85, def));  // would end past the reply
  EXPECT_FALSE(b.getSCSIDevice(100, def));
}

TEST_F(TevoPages, FailedRequestsLeaveNoReply) {
  start(tevoOneController());
  simtevo::TevoFault f;
  f.opcode = 0x5A;
  f.status = 2;
  f.sense_key = 5;
  // Several pages are requested below, and a persistent fault makes each of them fail instead of
  // just the first.
  f.persistent = true;
  family().add_fault(f);
  WkrControllerConfig c(0, tevoPath({}), 0);
  // Status 2 is a check condition and sense key 5 an illegal request. The command reports this as
  // -5.
  EXPECT_EQ(c.getRet().getReturn(), -5);
  // After a failure the getters fall back to zero, null or false, so callers can use them without
  // checking first, but only the return code tells a failure from an empty page.
  EXPECT_EQ(c.getCC_Units(), 0);
  EXPECT_EQ(c.getConfigPage(0), nullptr);
  WkrControllerFuncPage fp(0, tevoPath({}));
  EXPECT_FALSE(fp.isCommandOK());
  EXPECT_EQ(fp.getCF_MaxSmpPages(), 0);
  WkrAdapterPhysDevicePage p(0, tevoPath({1, 0}), 0);
  WkrDeviceDef def;
  EXPECT_FALSE(p.getSASDevice(0, def));
  EXPECT_FALSE(p.getSCSIDevice(0, def));
  WkrDeviceFuncPage d(0, tevoPath({0, 0x10}));
  EXPECT_EQ(d.getDF_PhysState(0), 0);
}
