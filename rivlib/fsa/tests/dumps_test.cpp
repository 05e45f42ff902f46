// Diagnostic text dumps of a simulated controller through the API: every
// section against golden texts (scripts/regen-fsa-diag-goldens.sh writes
// them anew), the history log forms, the operations and the boot-parameter
// entry.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fsa/diagnostic.h"
#include "fsa/settings.h"
#include "hwio/hwio.h"
#include "svc_open_util.h"

namespace {

using nlohmann::json;

// Appends instead of assigning, so a dump that arrives in several calls ends up whole. The user
// value is the address of a std::string cast to an integer, so that string must outlive the dump
// call.
void DgCollect(const char* text, uintptr_t user) { *reinterpret_cast<std::string*>(user) += text; }

// Length, date and created_by are the same for each entry built here, which keeps the golden texts
// stable from run to run.
json DgPart(uint32_t entry, uint32_t start, uint32_t slice, uint32_t container, uint32_t type) {
  return {{"entry", entry},         {"start", start}, {"length", 4096},    {"slice", slice},
          {"container", container}, {"type", type},   {"date", 0x1234567}, {"created_by", {"0x12345678", 9}}};
}

// Containers 0 (RAID-5 over three drives), 1 (a volume), 2 (a mirror of
// two volumes, multilevel), 4 (no members) and free space on a drive.
json DgConfig() {
  json table = json::array();
  // Entries 1 to 3 sit on slices 0 to 2 at the same start. With 4096 on each of three drives,
  // container 0 below is given 8192 blocks, the room of two members, as RAID-5 spends one member's
  // worth on parity.
  for (uint32_t e = 1; e <= 3; ++e) table.push_back(DgPart(e, 128, e - 1, 0, 4));
  // The starts leave gaps: on slice 0 the first partition ends at 128 + 4096 = 4224 and this one
  // begins at 8192.
  table.push_back(DgPart(4, 8192, 0, 1, 1));
  table.push_back(DgPart(5, 16384, 1, 5, 1));
  table.push_back(DgPart(6, 16384, 2, 6, 1));
  // In these two entries slice holds 5 and 6, the numbers of the containers that are mirrored.
  // Only slices 0 to 2 exist as drives, so this is what makes container 2 multilevel.
  table.push_back({{"entry", 7}, {"start", 0}, {"length", 4096}, {"slice", 5}, {"container", 2}, {"type", 2}});
  table.push_back({{"entry", 8}, {"start", 0}, {"length", 4096}, {"slice", 6}, {"container", 2}, {"type", 2}});
  json slices = json::array();
  for (uint32_t s = 0; s < 3; ++s) slices.push_back({{"drive", s}});
  json containers = {
      {{"number", 0}, {"type", 4}, {"entries", {1, 2, 3}}, {"blocks", 8192}, {"chunk", 128}},
      {{"number", 1}, {"type", 1}, {"entries", {4}}, {"blocks", 4096}},
      {{"number", 2}, {"type", 2}, {"entries", {7, 8}}, {"blocks", 4096}},
      {{"number", 4}, {"type", 1}, {"entries", json::array()}, {"blocks", 0}},
      {{"number", 5}, {"type", 1}, {"entries", {5}}, {"blocks", 4096}},
      {{"number", 6}, {"type", 1}, {"entries", {6}}, {"blocks", 4096}},
  };
  return {{"table", table}, {"slices", slices}, {"containers", containers}};
}

// The battery values are fixed because they appear in a golden text; only the history log varies
// between tests.
json DgSettings(json history) {
  json battery = {{"valid", "0x7FF"},    {"flags", {1, 0, 0}}, {"last", "0x5000"}, {"next", "0x6000"},
                  {"temperature", 2985}, {"current", -12},     {"design", 1200},   {"full", 1100},
                  {"remaining", 1000},   {"voltage", 4150}};
  return {{"battery", battery}, {"logs", {{"history", history}}}};
}

class DumpsTest : public SvcOpenTest {
 protected:
  // Boots a fresh simulated controller before opening it, so a test may call this again to switch
  // to another log form. The limit of 8 is written straight into the handle's context and lies
  // above the highest container number used, 6.
  void* OpenWith(json history, const char* options = "0x10000") {
    Boot({{"options", options}, {"config", DgConfig()}, {"settings", DgSettings(history)}});
    void* h = Open();
    UtilGetContextFromHandle(h)->generalInfo.maxAccessibleContainers = 8;
    return h;
  }
  // Runs operation 0 with the given section mask. Clearing first lets one string serve several
  // dumps without carrying text over.
  FSA_STATUS Dump(void* h, uint32_t mask, std::string* out) {
    out->clear();
    return FsaDiagnostic(h, 0, &mask, DgCollect, reinterpret_cast<uintptr_t>(out));
  }
  // Compares with the golden text, or writes it when asked to.
  void Golden(const std::string& name, const std::string& text) {
    const std::string path = std::string(FSA_GOLDEN_DIR) + "/" + name;
    // Any value of the variable counts, even an empty one, since only its presence is tested. In
    // that mode nothing is compared. Both streams are binary so that the mix of line ends in the
    // dump is kept byte for byte.
    if (std::getenv("VZ_REGEN_GOLDEN")) {
      std::ofstream out(path, std::ios::binary);
      out << text;
      ASSERT_TRUE(out.good()) << path;
      return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(text, golden.str()) << name;
  }
};

// One line ends in CR LF and the others in LF alone, so both endings pass through the history
// section.
const char* const kDgStream = "boot 1\r\nstarted\nsecond line\n";

TEST_F(DumpsTest, SectionsMatchTheirGoldenTexts) {
  void* h = OpenWith({{"kind", "stream"}, {"text", kDgStream}});
  std::string all, piece;
  ASSERT_EQ(Dump(h, 0xFFFFFFFF, &all), FSA_STS_SUCCESS);
  std::string joined;
  // The order matters: the single dumps are joined in this order and must equal the dump with all
  // mask bits set. That also shows that the full dump adds no text of its own between sections.
  const std::pair<uint32_t, const char*> sections[] = {{FSA_DIAG_PARTITIONS, "diag_partitions.txt"},
                                                       {FSA_DIAG_CONTAINERS, "diag_containers.txt"},
                                                       {FSA_DIAG_BATTERY, "diag_battery.txt"},
                                                       {FSA_DIAG_HISTORY, "diag_history.txt"}};
  for (const auto& s : sections) {
    ASSERT_EQ(Dump(h, s.first, &piece), FSA_STS_SUCCESS);
    Golden(s.second, piece);
    joined += piece;
  }
  EXPECT_EQ(all, joined);
  // The container without members has no line.
  EXPECT_EQ(all.find("\n4 "), std::string::npos);
}

TEST_F(DumpsTest, ByteStreamDropsAPartialLastLinePastTheTotal) {
  // The first two lines take 6 + 5 = 11 bytes, so a total of 12 reaches only the "g" of "gamma",
  // and that unfinished line must not be printed.
  void* h = OpenWith({{"kind", "stream"}, {"text", "alpha\nbeta\ngamma"}, {"total", 12}});
  std::string out;
  ASSERT_EQ(Dump(h, FSA_DIAG_HISTORY, &out), FSA_STS_SUCCESS);
  EXPECT_EQ(out, "\n\n ***      HISTORY BUFFER FROM CONTROLLER     ***\n[01]: alpha\n[02]: beta\n\n");
}

TEST_F(DumpsTest, RingAndLegacyLogs) {
  // Reading starts at slot 1 and wraps: "a ", "b\n", then "c\n". As "a " has no newline, "b"
  // continues its line. The numbers count slots, not printed lines, so "c" is [02] and [01] never
  // appears.
  void* h = OpenWith({{"kind", "ring"}, {"lines", {"c\n", "a ", "b\n"}}, {"start", 1}}, "0");
  std::string out;
  ASSERT_EQ(Dump(h, FSA_DIAG_HISTORY, &out), FSA_STS_SUCCESS);
  EXPECT_NE(out.find("host time update is sent     ***\n\n[00]: a b\n[02]: c\n\n"), std::string::npos) << out;
  ASSERT_EQ(Dump(h, 0, &out), FSA_STS_SUCCESS);
  EXPECT_EQ(out, "");

  // A controller without a history log that is not a legacy server.
  h = OpenWith({{"kind", "legacy"}, {"current", {"x\n"}}}, "0");
  // The status comes back even with an empty mask, so the log form is checked whether or not the
  // history section is asked for.
  EXPECT_EQ(Dump(h, 0, &out), FSA_STATUS(37));
  UtilGetContextFromHandle(h)->generalInfo.adapterType = FSA_ADAPTER_TYPE(8);
  ASSERT_EQ(Dump(h, FSA_DIAG_HISTORY, &out), FSA_STS_SUCCESS);
  EXPECT_NE(out.find("CURRENT CONTROLLER RUN ***\n\n[00]: x\n[01]: "), std::string::npos) << out;
}

TEST_F(DumpsTest, OperationsAndBootParameters) {
  void* h = OpenWith(json::object());
  std::string out;
  EXPECT_EQ(Dump(h, 0, &out), FSA_STS_SUCCESS);
  EXPECT_EQ(out, "");
  EXPECT_EQ(FsaDiagnostic(h, 4, nullptr, DgCollect, reinterpret_cast<uintptr_t>(&out)), FSA_STATUS(92));
  // Operation 0 needs a mask, while operations 3 and 5 below succeed with a null one.
  EXPECT_EQ(FsaDiagnostic(h, 0, nullptr, DgCollect, reinterpret_cast<uintptr_t>(&out)), FSA_STS_BAD_PARAMETER);
  EXPECT_EQ(FsaDiagnostic(h, 3, nullptr, nullptr, 0), FSA_STS_SUCCESS);
  EXPECT_EQ(Sent(34), 1u);
  ASSERT_EQ(FsaDiagnostic(h, 5, nullptr, DgCollect, reinterpret_cast<uintptr_t>(&out)), FSA_STS_SUCCESS);
  // A search from the back limited to position 0 is a starts-with test. It also relies on the
  // string still being empty after the calls above.
  EXPECT_EQ(out.rfind("\n\nBattery Information", 0), 0u);
  EXPECT_EQ(FsaDiagnosticEx(h, 0, 4, nullptr, nullptr, 0), FSA_STATUS(92));
  EXPECT_NE(FsaDiagnosticEx(h, 3, 0, nullptr, nullptr, 0), FSA_STS_SUCCESS);

  void* ro = Open(FSA_ACC_READ_ONLY);
  EXPECT_EQ(FsaDiagnostic(ro, 2, nullptr, nullptr, 0), FSA_STS_NEED_READ_WRITE);
  uint32_t value = 3;
  EXPECT_EQ(FsaAdapterParameters(ro, 0, "BootDelay", &value), FSA_STS_NEED_READ_WRITE);
  // The same operation on the writable handle below gives "not implemented", so access is checked
  // before support.
  EXPECT_EQ(FsaAdapterParameters(ro, 2, "BootDelay", &value), FSA_STS_NEED_READ_WRITE);
  EXPECT_EQ(FsaAdapterParameters(ro, 3, "BootDelay", &value), FSA_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(FsaAdapterParameters(h, 2, "BootDelay", &value), FSA_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(FsaAdapterParameters(h, 5, "BootDelay", &value), FSA_STATUS(92));
  EXPECT_EQ(FsaAdapterParameters(h, 0, "NoSuch", &value), FSA_STATUS(312));
  EXPECT_EQ(FsaAdapterParameters(h, 4, nullptr, nullptr), FSA_STS_SUCCESS);
}

TEST_F(DumpsTest, ConfigurationDumpFileHoldsSerialNvramAndSlices) {
  void* h = OpenWith(json::object());
  Model()->update_adapter(0, [](simfsa::Adapter& a) { a.slices = 3; });  // the slices' data
  char path[] = "/tmp/config.dmp";
  // The old content is longer than the new dump of 8704 + 3 * 65536 = 205312 bytes, so a leftover
  // tail would show in the size.
  m_Sim.System().write_file(path, std::string(300000, 'x'));  // truncated, not appended to
  ASSERT_EQ(FsaDiagnostic(h, 1, path, nullptr, 0), FSA_STS_SUCCESS);
  const std::string f = m_Sim.System().read_file(path);
  uint32_t slices = 0;
  // Must hold before the copy and the substr calls below, which need the header bytes to be
  // present.
  ASSERT_GE(f.size(), 8704u);
  std::memcpy(&slices, f.data(), 4);
  EXPECT_EQ(slices, 3u);
  EXPECT_EQ(f.size(), 8704u + 3u * 65536u);
  // The length is given because the last byte is zero and would otherwise be lost from the
  // expected string.
  EXPECT_EQ(f.substr(4, 8), std::string("\x77\x66\x55\x44\x33\x22\x11\x00", 8));
  EXPECT_EQ(f.substr(12, 500), std::string(500, '\0'));
  // The pattern wraps at a byte: index 2047 gives 14330, which is stored as 250.
  for (size_t i : {size_t(0), size_t(1), size_t(2047)}) EXPECT_EQ(uint8_t(f[512 + i]), uint8_t(i * 7 + 1)) << i;
  EXPECT_EQ(f.substr(512 + 2048, 8192 - 2048), std::string(8192 - 2048, '\0'));
  // Each slice fills 65536 bytes after the 512 + 8192 bytes in front. For slice 2 the byte checked
  // is at 139781 and must be 37, so swapped or repeated slices would be noticed.
  for (uint32_t slice = 0; slice < 3; ++slice)
    EXPECT_EQ(uint8_t(f[8704 + slice * 65536 + 5]), uint8_t(slice * 16 + 5)) << slice;

  // A slice that cannot be read: 165, and the earlier dump stays whole, with
  // nothing left beside it.
  Model()->update_adapter(0, [](simfsa::Adapter& a) { a.slices = 2; });
  EXPECT_EQ(uint32_t(FsaDiagnostic(h, 1, path, nullptr, 0)), 165u);
  EXPECT_EQ(m_Sim.System().read_file(path), f);
  // So does a write that fails part-way (the second write is the dump's own).
  Model()->update_adapter(0, [](simfsa::Adapter& a) { a.slices = 3; });
  hwio::inject_fault("write", 1, ENOSPC, false);
  EXPECT_EQ(uint32_t(FsaDiagnostic(h, 1, path, nullptr, 0)), 164u);
  // Cleared before the file is read back, so the fault cannot touch the checks that follow.
  hwio::clear_faults();
  EXPECT_EQ(m_Sim.System().read_file(path), f);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(m_Sim.System().host_path("/tmp")))
    left.push_back(e.path().filename().string());
  // Comparing the whole listing catches a leftover working file under any name.
  EXPECT_EQ(left, std::vector<std::string>{"config.dmp"});

  // A folder that does not exist: 162 and no file.
  char bad[] = "/no/such/folder/config.dmp";
  EXPECT_EQ(uint32_t(FsaDiagnostic(h, 1, bad, nullptr, 0)), 162u);
  EXPECT_FALSE(m_Sim.System().exists(bad));
}

TEST(DumpSizes, SizeTextsFollowTheirUnits) {
  // Sizes are in 512-byte blocks, with the number padded to four characters. 3 blocks are cut down
  // to 1KB. A unit takes over at two of it: 2048 blocks stay 1024KB, 4096 become 2MB. An inexact
  // size such as 4098 gets a decimal, and the sign is kept.
  const std::pair<int32_t, const char*> cases[] = {
      {3, "   1KB"},       {2048, "1024KB"},    {4096, "   2MB"},    {4098, " 2.0MB"},
      {2097152, "1024MB"}, {4194304, "   2GB"}, {4194306, " 2.0GB"}, {-4, "  -2KB"},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeString(c.first), c.second) << c.first;
}

}  // namespace
