// Controller flash images against simulated controllers: a two-image save
// and a single-image save to sets of files, the set read back with its
// checks, updates in compare and write mode with the supplement asked again,
// and the file names of a set.
#include <cstring>
#include <string>
#include <vector>

#include "fsa/flash.h"
#include "hwio/hwio.h"
#include "svc_open_util.h"

namespace {

using nlohmann::json;

const uint32_t kFtBuffer = 4456448;

uint32_t FtWord(const std::string& file, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, file.data() + at, 4);
  return v;
}
void FtSetWord(std::string& file, size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); }

class FlashTest : public SvcOpenTest {
 protected:
  // aac0 the source, aac1 another board, aac2 the same board refusing the
  // fourth block of every transfer.
  void SetUp() override {
    json adapters = json::array();
    // The simulated adapters report OEM id 0; aac1's image names OEM 2.
    const json flash[] = {{{"oem", 0}}, {{"subsystem", "0x0300"}, {"oem", 2}}, {{"fail_write_block", 3}, {"oem", 0}}};
    for (int i = 0; i < 3; ++i)
      adapters.push_back({{"serial", {0x1000 + i, 7}},
                          {"options", "0x10000"},
                          {"supplement", {{"type_text", "SIM FSA ADAPTER"}, {"max_ports", 8}, {"revision", 3}}},
                          {"config", {{"containers", json::array({{{"number", 0}, {"blocks", 1000}}})}}},
                          {"settings", {{"flash", flash[i]}}}});
    ASSERT_TRUE(m_Sim.Boot({{"hostname", "simhost"}, {"families", {{"fsa", {{"adapters", adapters}}}}}}));
    UtilFreeHandleResources();
    for (int i = 0; i < 3; ++i) {
      void* h = nullptr;
      const std::string name = "aac" + std::to_string(i);
      ASSERT_EQ(FsaOpenAdapter2A(name.c_str(), nullptr, 10467, FSA_ACC_READ_WRITE, 1, nullptr, nullptr, &h, nullptr),
                FSA_STS_SUCCESS);
      m_Handles.push_back(h);
      UtilGetContextFromHandle(h)->generalInfo.adapterType = 7;
    }
    m_Buffer.assign(kFtBuffer, 0);
  }
  std::string File(const char* name) { return m_Sim.System().read_file(name); }
  void Put(const char* name, const std::string& text) { m_Sim.System().write_file(name, text); }
  FSA_STATUS ReadSet() { return FsaCreateUFIfromFile(m_Handles[0], "/tmp/fw.ufi", m_Buffer.data()); }

  std::vector<uint8_t> m_Buffer;
};

TEST_F(FlashTest, TwoImageSaveWritesTwoFilesThatReadBack) {
  ASSERT_EQ(FsaReadFlashToFile(m_Handles[0], "/tmp/fw.ufi", 0), FSA_STS_SUCCESS);
  const std::string f1 = File("/tmp/fw01.ufi"), f2 = File("/tmp/fw02.ufi");
  const uint32_t data = 65536 + 2097152;
  ASSERT_EQ(f1.size(), 1000000u);
  EXPECT_EQ(f2.size(), 116u + data - (1000000u - 116u));
  EXPECT_EQ(f1.compare(0, 24, "Zendrix User Flash Image"), 0);
  EXPECT_EQ(std::string(f1.data() + 24, 8), std::string(" B7000\x1a\0", 8));
  for (const std::string* f : {&f1, &f2}) {
    EXPECT_EQ(FtWord(*f, 64), 2u);  // file count
    EXPECT_EQ(FtWord(*f, 68), 2u);  // images
    EXPECT_EQ(FtWord(*f, 56), 116u + data);
    EXPECT_EQ(FtWord(*f, 32) ^ FtWord(*f, 36), 0xFFFFFFFFu);
  }
  EXPECT_EQ(FtWord(f1, 60), 1u);
  EXPECT_EQ(FtWord(f2, 60), 2u);
  EXPECT_EQ(FtWord(f1, 76), 2u);  // the BIOS first
  EXPECT_EQ(FtWord(f1, 96), 1u);
  EXPECT_EQ(FtWord(f1, 96 + 16), 7000u);  // the flash directory's build

  EXPECT_EQ(FsaReadFlashToFile(m_Handles[0], "/tmp/fw.ufi", 0), FSA_STATUS(596));
  // A save over the set that fails part-way leaves each earlier file whole.
  hwio::inject_fault("write", 1, ENOSPC, false);
  EXPECT_EQ(FsaReadFlashToFile(m_Handles[0], "/tmp/fw.ufi", 1), FSA_STATUS(586));
  hwio::clear_faults();
  EXPECT_EQ(File("/tmp/fw01.ufi"), f1);
  EXPECT_EQ(File("/tmp/fw02.ufi"), f2);
  ASSERT_EQ(ReadSet(), FSA_STS_SUCCESS);
  EXPECT_EQ(std::memcmp(m_Buffer.data() + 116, f1.data() + 116, 1000), 0);
  FSA_PCI_IDS ids{};
  ASSERT_EQ(FsaGetPCIIds(m_Handles[1], &ids), FSA_STS_SUCCESS);
  EXPECT_EQ(ids.vendor, 0x9005);
  EXPECT_EQ(ids.device, 0x0285);
  EXPECT_EQ(ids.subsystem, 0x0300);
}

TEST_F(FlashTest, DamagedSetsAreRefused) {
  ASSERT_EQ(FsaReadFlashToFile(m_Handles[0], "/tmp/fw.ufi", 0), FSA_STS_SUCCESS);
  const std::string f1 = File("/tmp/fw01.ufi"), f2 = File("/tmp/fw02.ufi");
  struct Case {
    const char* what;
    bool second;
    size_t at;
    uint32_t value;
    FSA_STATUS result;
  } cases[] = {
      {"other build", true, 72, 7001, FSA_STATUS(593)},     {"file number", true, 60, 3, FSA_STATUS(594)},
      {"title", true, 0, 0x41414141, FSA_STATUS(591)},      {"data byte", false, 5000, 0, FSA_STATUS(595)},
      {"total", false, 56, kFtBuffer + 4, FSA_STATUS(595)}, {"images", false, 68, 33, FSA_STATUS(595)},
      {"file count", false, 64, 3, FSA_STATUS(595)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string a = f1, b = f2;
    std::string& f = c.second ? b : a;
    if (std::string(c.what) == "data byte")
      f[c.at] = char(f[c.at] ^ 0x5A);
    else
      FtSetWord(f, c.at, c.value);
    Put("/tmp/fw01.ufi", a);
    Put("/tmp/fw02.ufi", b);
    std::memset(m_Buffer.data(), 0xEE, 16);
    EXPECT_EQ(ReadSet(), c.result);
    if (c.what == std::string("total") || c.what == std::string("images")) {
      EXPECT_EQ(m_Buffer[0], 0xEE);
    }
  }
  // Two data bytes swapped inside one image keep both sums.
  std::string a = f1;
  std::swap(a[5000], a[5001]);
  Put("/tmp/fw01.ufi", a);
  Put("/tmp/fw02.ufi", f2);
  EXPECT_EQ(ReadSet(), FSA_STS_SUCCESS);
  ASSERT_EQ(m_Sim.System().read_file("/tmp/fw02.ufi").size(), f2.size());
  EXPECT_EQ(FsaCreateUFIfromFile(m_Handles[0], "/tmp/none.ufi", m_Buffer.data()), FSA_STATUS(592));
  ASSERT_EQ(hwio::unlink("/tmp/fw02.ufi"), 0);
  EXPECT_EQ(ReadSet(), FSA_STATUS(592));
  EXPECT_EQ(FsaCreateUFIfromFile(m_Handles[0], std::string(250, 'a').c_str(), m_Buffer.data()), FSA_STS_BAD_PARAMETER);
}

TEST_F(FlashTest, UpdatesCompareAndWrite) {
  ASSERT_EQ(FsaReadFlashToFile(m_Handles[0], "/tmp/fw.ufi", 0), FSA_STS_SUCCESS);
  ASSERT_EQ(ReadSet(), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaUpdateFlashImages(m_Buffer.data(), 0, m_Handles[0], nullptr), FSA_STS_SUCCESS);
  // Another board: write mode refuses, compare mode goes on and finds its
  // flash different.
  EXPECT_EQ(FsaUpdateFlashImages(m_Buffer.data(), 1, m_Handles[1], nullptr), FSA_STATUS(590));
  EXPECT_EQ(FsaUpdateFlashImages(m_Buffer.data(), 0, m_Handles[1], nullptr), FSA_STATUS(587));

  // New flash data: compare finds the difference, write puts it in place.
  m_Buffer[116 + 65536 + 100] ^= 0xFF;
  EXPECT_EQ(FsaUpdateFlashImages(m_Buffer.data(), 0, m_Handles[0], nullptr), FSA_STATUS(587));
  ASSERT_EQ(FsaUpdateFlashImages(m_Buffer.data(), 1, m_Handles[0], nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaUpdateFlashImages(m_Buffer.data(), 0, m_Handles[0], nullptr), FSA_STS_SUCCESS);

  // A refused block is a failed write, not a skipped image.
  EXPECT_EQ(FsaUpdateFlashImages(m_Buffer.data(), 1, m_Handles[2], nullptr), FSA_STATUS(586));
  EXPECT_EQ(FsaUpdateFlashImages(nullptr, 1, m_Handles[2], nullptr), FSA_STS_BAD_PARAMETER);
}

TEST_F(FlashTest, SingleImageSaveWritesFourFiles) {
  UtilGetContextFromHandle(m_Handles[0])->generalInfo.adapterType = 9;
  ASSERT_EQ(FsaReadFlashToFile(m_Handles[0], "/tmp/fw.ufi", 0), FSA_STS_SUCCESS);
  const uint32_t head = 96, chunk = 0x163000, total = head + kFtBuffer;
  const std::string files[] = {File("/tmp/fw01.ufi"), File("/tmp/fw02.ufi"), File("/tmp/fw03.ufi"),
                               File("/tmp/fw04.ufi")};
  const size_t sizes[] = {1000000, chunk, chunk, head + kFtBuffer - (1000000 - head) - 2 * (chunk - head)};
  for (uint32_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k + 1);
    ASSERT_EQ(files[k].size(), sizes[k]);
    EXPECT_EQ(FtWord(files[k], 56), total);
    EXPECT_EQ(FtWord(files[k], 60), k + 1);
    EXPECT_EQ(FtWord(files[k], 64), 4u);  // file count
    EXPECT_EQ(FtWord(files[k], 68), 1u);  // images
    EXPECT_EQ(FtWord(files[k], 76), 4u);  // image id
  }
  EXPECT_FALSE(m_Sim.System().exists("/tmp/fw05.ufi"));
  // Header, table and a whole flash part do not fit a flash buffer: the set
  // is refused before anything is copied.
  std::memset(m_Buffer.data(), 0xEE, 16);
  EXPECT_EQ(ReadSet(), FSA_STATUS(595));
  EXPECT_EQ(m_Buffer[0], 0xEE);
}

TEST_F(FlashTest, WritingRefreshesTheStagedFirmwareVersion) {
  ASSERT_EQ(FsaReadFlashToFile(m_Handles[0], "/tmp/fw.ufi", 0), FSA_STS_SUCCESS);
  ASSERT_EQ(ReadSet(), FSA_STS_SUCCESS);
  const uint8_t staged[8] = {5, 2, 0, 0, 0x34, 0x12, 0, 0};
  Model()->update_adapter(0, [&](simfsa::Adapter& a) {
    a.supplement.revision = 6;
    std::memcpy(a.supplement.stagedFwRevision, staged, 8);
  });
  FSA_GENERAL_INFO2& g = UtilGetContextFromHandle(m_Handles[0])->generalInfo;
  std::memset(&g.stagedFwVersion, 0, sizeof g.stagedFwVersion);
  Model()->clear_fib_log();
  ASSERT_EQ(FsaUpdateFlashImages(m_Buffer.data(), 0, m_Handles[0], nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(SentFib(706), 0u);  // only a write asks again
  ASSERT_EQ(FsaUpdateFlashImages(m_Buffer.data(), 1, m_Handles[0], nullptr), FSA_STS_SUCCESS);
  EXPECT_EQ(SentFib(706), 1u);
  EXPECT_EQ(std::memcmp(&g.stagedFwVersion, staged, 8), 0);

  // A failing request leaves the version and the result alone; revision 5
  // carries no version.
  std::memset(&g.stagedFwVersion, 0, sizeof g.stagedFwVersion);
  simfsa::Script fail;
  fail.command = 706;
  fail.err = 5;  // EIO
  Model()->add_script(fail);
  EXPECT_EQ(FsaUpdateFlashImages(m_Buffer.data(), 1, m_Handles[0], nullptr), FSA_STS_SUCCESS);
  Model()->update_adapter(0, [](simfsa::Adapter& a) { a.supplement.revision = 5; });
  EXPECT_EQ(FsaUpdateFlashImages(m_Buffer.data(), 1, m_Handles[0], nullptr), FSA_STS_SUCCESS);
  const uint8_t zero[8] = {};
  EXPECT_EQ(std::memcmp(&g.stagedFwVersion, zero, 8), 0);
}

TEST_F(FlashTest, BoardsWithoutAReadTableWriteNothing) {
  UtilGetContextFromHandle(m_Handles[0])->generalInfo.adapterType = 3;
  EXPECT_EQ(FsaReadFlashToFile(m_Handles[0], "/tmp/fw.ufi", 0), FSA_STS_NOT_SUPPORTED);
  EXPECT_FALSE(m_Sim.System().exists("/tmp/fw01.ufi"));
  EXPECT_EQ(FsaReadFlashToFile(nullptr, "/tmp/fw.ufi", 0), FSA_STS_INVALID_HANDLE);
  // Another OEM's image.
  ASSERT_EQ(FsaReadFlashToFile(m_Handles[1], "/tmp/oem2", 0), FSA_STS_SUCCESS);
  EXPECT_EQ(FsaCreateUFIfromFile(m_Handles[1], "/tmp/oem2", m_Buffer.data()), FSA_STATUS(590));
  // The adapter's own OEM id is the reply's status word.
  Model()->update_adapter(1, [](simfsa::Adapter& a) { a.services.oemId = 2; });
  uint32_t oem = 0;
  ASSERT_EQ(FsaGetAdapterOemId(m_Handles[1], &oem), FSA_STS_SUCCESS);
  EXPECT_EQ(oem, 2u);
  EXPECT_EQ(FsaCreateUFIfromFile(m_Handles[1], "/tmp/oem2", m_Buffer.data()), FSA_STS_SUCCESS);
}

TEST(FlashNames, NamesOfASet) {
  const struct {
    const char* base;
    uint32_t number;
    int lower;
    const char* name;
  } cases[] = {
      {"fw.ufi", 1, 1, "fw01.ufi"},
      {"fw01.ufi", 2, 1, "fw02.ufi"},
      {"fw", 1, 1, "fw01.ufi"},
      {"fw12.ufi", 1, 1, "fw1201.ufi"},
      {"fw.UFI", 1, 0, "fw01.UFI"},
      {"a.ufi", 1, 1, "a.ufi01.ufi"},
      {"/tmp/x.bin", 3, 1, "/tmp/x.bin03.ufi"},
  };
  for (const auto& c : cases) EXPECT_EQ(FlashFileName(c.base, c.number, c.lower), c.name) << c.base;
}

}  // namespace
