// The first scan over a fixture of every object kind: the tree the host
// reads with its kinds, names, location texts and links, and the same tree
// printed by the stand-in host program.
#include <stdio.h>
#include <sys/wait.h>

#include <map>

#include "WrapperSession.h"

using namespace wrappertest;

namespace {

// One object of the expected tree. The row's position matters as much as its fields: it is
// compared with the object at the same place in the topology, and other rows name it as parent by
// that index.
struct CExpected {
  int m_Kind;
  const char* m_Name;      // property 30007 as the host reads it ("" when none)
  const char* m_Location;  // property 30137
  int m_Parent;            // index in this table, -1 for the plugin
};

// Prefix of every location text except the plugin's own. Row 16, for example, is expected as
// "PCI:Bus=2&Device=3&Function=1&Channel=0&TargetID=6&Fan=0".
const std::string P = "PCI:Bus=2&Device=3&Function=1";

// In topology order: plugin, adapters, batteries, ports, physical drives,
// enclosures, logical drives, fans, sensors, power supplies.
const std::vector<CExpected>& Expected() {
  // A row added in the middle shifts the ones after it, so each m_Parent that points past it must
  // be raised as well.
  static const std::vector<CExpected> rows = {
      {19003, "QS9-Plugin", "Plugin:ID=283", -1},                        // 0
      {19009, "", "", 0},                                                // 1 adapter
      {19026, "", "&Battery", 1},                                        // 2
      {19005, "SCSI Channel (0)", "&Port=0", 1},                         // 3
      {1, "PATA Port (1)", "&Port=1", 1},                                // 4
      {19008, "SATA Port (2)", "&Port=2", 1},                            // 5
      {19010, "SAS Port (3)", "&Port=3", 1},                             // 6
      {19015, "", "&Channel=0&TargetID=0", 3},                           // 7
      {19017, "", "&Channel=0&TargetID=1", 3},                           // 8
      {19019, "", "&Channel=0&TargetID=6", 3},                           // 9
      {19015, "", "&Port=1&ID=0", 4},                                    // 10
      {19015, "", "&Port=2&ID=0", 5},                                    // 11
      {19015, "", "&Port=3&ID=1", 6},                                    // 12
      {19019, "", "&Port=3&Enclosure", 6},                               // 13 SAS enclosure
      {19014, "", "&ID=0", 1},                                           // 14
      {19014, "", "&ID=1", 1},                                           // 15
      {19027, "Fan (0)", "&Channel=0&TargetID=6&Fan=0", 9},              // 16
      {19027, "Fan (2)", "&Channel=0&TargetID=6&Fan=2", 9},              // 17
      {19029, "Temp. Sensor (0)", "&Channel=0&TargetID=6&Sensor=0", 9},  // 18
      {19029, "Temp. Sensor (3)", "&Channel=0&TargetID=6&Sensor=3", 9},  // 19
      {19028, "Power (1)", "&Channel=0&TargetID=6&PowerSupply=1", 9},    // 20
  };
  return rows;
}

}  // namespace

TEST(WrapperScan, EveryKindWithNamesLocationsAndLinks) {
  CWrapperSession s("piYQS9", "every_kind.json");
  testing::internal::CaptureStdout();
  std::vector<PI::CAdapterID> ids;
  ASSERT_EQ(0, s.Initialize(ids));
  EXPECT_EQ("piYQS9:  Initialize:  adapter count is 1\n", testing::internal::GetCapturedStdout());
  ASSERT_EQ(1u, ids.size());
  EXPECT_EQ(PI::CAdapterID(2, 3, 1, 0, -1), ids[0]);

  const std::vector<PI::CObject> objects = s.Topology();
  const std::vector<CExpected>& rows = Expected();
  // Has to stop the test on a mismatch, because the loop below uses one index for both rows and
  // objects.
  ASSERT_EQ(rows.size(), objects.size());
  std::map<unsigned long long, size_t> at;
  // An id that occurs twice would overwrite its earlier entry and leave the map smaller than the
  // list.
  for (size_t i = 0; i < objects.size(); ++i) at[objects[i].m_ID] = i;
  EXPECT_EQ(objects.size(), at.size());  // no id twice
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const PI::CObject& o = objects[i];
    EXPECT_EQ(rows[i].m_Kind, o.m_Type);
    // The top 16 bits of each id hold the plugin's number, the 283 of "Plugin:ID=283".
    EXPECT_EQ(283ull, o.m_ID >> 48);
    const std::string location = i == 0 ? rows[i].m_Location : P + rows[i].m_Location;
    EXPECT_EQ(location, s.Text(o.m_ID, 30137));
    // An empty name in the table leaves the object's name unchecked.
    if (*rows[i].m_Name) {
      EXPECT_EQ(rows[i].m_Name, s.Text(o.m_ID, 30007));
    }
    // Takes in the plugin (-1) and the adapter (0), which both have to report no parent.
    if (rows[i].m_Parent <= 0) {
      // Command 2 links the adapters under the plugin object.
      EXPECT_TRUE(o.m_Parents.empty());
    } else {
      // Guards the access to m_Parents[0] below, which would be out of range on an empty list.
      ASSERT_EQ(1u, o.m_Parents.size());
      EXPECT_EQ(objects[size_t(rows[i].m_Parent)].m_ID, o.m_Parents[0]);
      // The link must hold in both directions. Fan row 16 names row 9, so objects[9] must list the
      // fan's id among its children, and exactly once.
      const auto& siblings = objects[size_t(rows[i].m_Parent)].m_Children;
      EXPECT_EQ(1, std::count(siblings.begin(), siblings.end(), o.m_ID));
    }
  }
  EXPECT_EQ(0, s.Host().DeInitialize());
}

// The stand-in host program prints the same tree.
TEST(WrapperScan, VzhostPrintsTheTree) {
  CTempDir dir;
  WriteFile(dir.Path() + "/piYQS9.ini", "LegacyPlugin=FakeLegacy\n");
  // The two assignments in front of the program set the environment for this one command only.
  // Sending stderr into the pipe puts the program's error messages into the text shown when a
  // check fails.
  const std::string cmd = "VZ_PI_CONFIG_DIR=" + dir.Path() + " FAKELEGACY_FIXTURE=" + FixturePath("every_kind.json") +
                          " " + VZ_VZHOST + " --plugin " + LibraryPath("piYQS9") + " topology 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // Called only after the output was read to its end, since a child still writing could otherwise
  // fail on the closed pipe. It waits for the child and returns its wait status, not a plain exit
  // code, hence the macros below.
  const int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // Each text is looked for anywhere in the output, so this proves that the kinds and names are
  // printed, but not their order, number or nesting.
  for (const char* line :
       {"piYQS9:  Initialize:  adapter count is 1", "plugin \"QS9-Plugin\"", "SAS adapter",
        "SCSI channel \"SCSI Channel (0)\"", "PATA port \"PATA Port (1)\"", "SATA port \"SATA Port (2)\"",
        "SAS port \"SAS Port (3)\"", "tape", "enclosure", "fan \"Fan (2)\"", "temperature sensor \"Temp. Sensor (3)\"",
        "power supply \"Power (1)\"", "battery", "logical drive"})
    EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
}
