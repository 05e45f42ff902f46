// Clock, host name, kernel-module versions and the PCI inventory, each
// served through the OS seam from a temporary folder standing in for /sys.
#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "hwio/hwio.h"
#include "tlxx/configmanager.h"
#include "tlxx/system.h"
#include "vztest/tempdir.h"

namespace {

// Runs the system and PCI code against a temporary folder by replacing functions in hwio. SetUp
// stores the folder here and installs fake open and opendir calls, which send paths under /sys/
// through Mapped into it. Tests then write the device or module files they need and compare what
// the library reports, with injected faults for the error paths. The replacements are global, so
// each test has to end with hwio::reset, which TearDown does for the fixture.
std::string g_root;  // the fake root for /sys paths

std::string Mapped(const char* path) {
  std::string p = path ? path : "";
  // Only paths that start with /sys/ are moved. Files the tests write already begin with the
  // temporary folder and pass through unchanged, though they may use the same open.
  if (p.compare(0, 5, "/sys/") == 0) return g_root + p;
  return p;
}

int FakeOpen(const char* path, int flags, mode_t mode) {
  // Fetches the default function instead of calling through hwio, which would lead straight back
  // here.
  auto real = reinterpret_cast<hwio::open_fn>(hwio::get_default("open"));
  return real(Mapped(path).c_str(), flags, mode);
}

DIR* FakeOpendir(const char* path) {
  auto real = reinterpret_cast<hwio::opendir_fn>(hwio::get_default("opendir"));
  return real(Mapped(path).c_str());
}

int64_t FakeNow() { return 1234567890123LL; }

int FakeHostname(char* name, size_t len) {
  const char host[] = "simhost";
  // sizeof host is 8, the NUL included, so a shorter buffer fails with an errno value as the real
  // call can.
  if (len < sizeof host) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(name, host, sizeof host);
  return 0;
}

void WriteFile(const std::string& path, const std::string& text) {
  vztest::MakeDirs(path.substr(0, path.rfind('/')));
  // A fatal assertion in a helper leaves only the helper; the calling test is marked failed but
  // goes on.
  ASSERT_TRUE(hwio::write_text_file(path, text)) << path;
}

class SysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Root.reset(new vztest::TempDir("tlxx_sys"));
    g_root = m_Root->Path();
    // With an empty root Mapped would return the path unchanged, and the tests would read the
    // machine's real /sys.
    ASSERT_FALSE(g_root.empty());
    hwio::set_fn("open", &FakeOpen);
    hwio::set_fn("opendir", &FakeOpendir);
  }
  void TearDown() override {
    // The fakes are taken out before the folder they point into is given up.
    hwio::reset();
    m_Root.reset();
  }
  std::unique_ptr<vztest::TempDir> m_Root;
  // Lays out a device as Linux does: a folder named after its location, with the vendor and device
  // numbers as text files.
  static void AddPci(const std::string& loc, const std::string& vendor, const std::string& device) {
    const std::string dir = g_root + "/sys/bus/pci/devices/" + loc;
    WriteFile(dir + "/vendor", vendor);
    WriteFile(dir + "/device", device);
  }
};

}  // namespace

TEST_F(SysTest, GetLocationGivesTheNthMatchAndLeavesOutputsPastTheLast) {
  // Created out of order: the snapshot sorts by location.
  AddPci("0000:05:00.0", "0x105a\n", "0x3319\n");
  AddPci("0000:00:1f.2", "0x8086\n", "0x27c3\n");
  AddPci("0000:02:0e.1", "0x105a\n", "0x3319\n");
  AddPci("0000:02:0e.0", "0x105a\n", "0x6622\n");
  AddPci("0001:00:01.0", "0x105a\n", "0x3319\n");
  // Entries that are not devices or cannot be read are skipped.
  AddPci("junk", "0x105a\n", "0x3319\n");
  // PCI functions run from 0 to 7, so .9 makes this no valid location.
  AddPci("0000:06:00.9", "0x105a\n", "0x3319\n");
  AddPci("0000:07:00.0", "garbage\n", "0x3319\n");
  vztest::MakeDirs(g_root + "/sys/bus/pci/devices/0000:08:00.0");  // no id files

  const TLXX::CPciSnapshot snap = TLXX::CConfigManager::Enumerate();
  // Nine folders were made and four are unusable: the junk name, function 9, the garbage vendor
  // and the one without id files.
  ASSERT_EQ(snap.size(), 5u);
  EXPECT_EQ(snap.front().m_Location, "0000:00:1f.2");

  struct Case {
    const char* vendor;
    const char* device;
    int n;
    bool found;
    int bus, dev, fn;
  };
  // n counts from 1 among the matches in sorted order. For 105A:3319 these are 02:0e.1, 05:00.0
  // and the one in domain 1, so 4, 0 and -1 find nothing. Letter case and a 0x prefix do not
  // matter, but an empty or malformed id matches nothing. The domain is not returned, so the third
  // match reads as bus 0, device 1.
  const std::vector<Case> cases = {
      {"105A", "3319", 1, true, 2, 0x0e, 1}, {"105A", "3319", 2, true, 5, 0, 0},
      {"105a", "0x3319", 3, true, 0, 1, 0},  // domain 1 sorts last
      {"105A", "3319", 4, false, 0, 0, 0},   {"105A", "3319", 0, false, 0, 0, 0},
      {"105A", "3319", -1, false, 0, 0, 0},  {"0x8086", "27C3", 1, true, 0, 0x1f, 2},
      {"8086", "25B0", 1, false, 0, 0, 0},   {"105A", "6622", 1, true, 2, 0x0e, 0},
      {"", "3319", 1, false, 0, 0, 0},       {"x105A", "3319", 1, false, 0, 0, 0},
      {"105A0", "3319", 1, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + ":" + c.device + " #" + std::to_string(c.n));
    // No expected location contains -7, so an output that a failed lookup had written would show.
    int bus = -7, dev = -7, fn = -7;
    EXPECT_EQ(TLXX::CConfigManager::GetLocation(snap, c.vendor, c.device, c.n, bus, dev, fn), c.found);
    if (c.found) {
      EXPECT_EQ(bus, c.bus);
      EXPECT_EQ(dev, c.dev);
      EXPECT_EQ(fn, c.fn);
    } else {
      EXPECT_EQ(bus, -7);
      EXPECT_EQ(dev, -7);
      EXPECT_EQ(fn, -7);
    }
  }

  // Other output types and the address form.
  unsigned int ubus = 99;
  unsigned char udev = 99;
  short sfn = 99;
  // The outputs may be integers of different types, here three at once.
  EXPECT_TRUE(TLXX::CConfigManager::GetLocation(snap, "105A", "3319", 2, ubus, udev, sfn));
  EXPECT_EQ(ubus, 5u);
  long pbus = 99, pdev = 99, pfn = 99;
  // The pointer form keeps the same rule: a ninth match does not exist, so the values stay 99.
  EXPECT_FALSE(TLXX::CConfigManager::GetLocation(snap, "105A", "3319", 9, &pbus, &pdev, &pfn));
  EXPECT_EQ(pbus, 99);
  EXPECT_TRUE(TLXX::CConfigManager::GetLocation(snap, "105A", "3319", 1, &pbus, &pdev, &pfn));
  EXPECT_EQ(pdev, 0x0e);

  TLXX::CConfigManager cm;
  EXPECT_EQ(cm.Refresh().size(), 5u);
}

TEST_F(SysTest, EnumerateWithoutPciDevicesIsEmpty) {
  EXPECT_TRUE(TLXX::CConfigManager::Enumerate().empty());  // no folder at all
  AddPci("0000:01:00.0", "0x105a", "0x3319");
  // A device is present this time, so the empty result comes from the failed opendir and not from
  // a missing folder.
  hwio::inject_fault("opendir", 0, EACCES, false);
  EXPECT_TRUE(TLXX::CConfigManager::Enumerate().empty());
}

// A closedir that fails after releasing the stream, as the C library's may.
int FailingClosedir(DIR* d) {
  auto real = reinterpret_cast<hwio::closedir_fn>(hwio::get_default("closedir"));
  // Closes the stream for real before reporting failure, so the test does not leak it.
  real(d);
  errno = EBADF;
  return -1;
}

// The listing fails once at each of its reads in turn: never a partial
// snapshot, whose n-th match would name another controller. A closedir
// failure after a complete listing loses nothing.
TEST_F(SysTest, ListingFailureGivesNoSnapshot) {
  AddPci("0000:02:0e.0", "0x105a", "0x6622");
  AddPci("0000:05:00.0", "0x105a", "0x6622");
  AddPci("0000:06:00.0", "0x8086", "0x27c3");
  // Measures how many readdir calls one undisturbed listing takes, so the loop below can hit each
  // of them, including the final one that reports the end.
  const size_t reads = [] {
    unsigned long before = hwio::call_count("readdir");
    EXPECT_EQ(TLXX::CConfigManager::Enumerate().size(), 3u);
    return hwio::call_count("readdir") - before;
  }();
  ASSERT_GE(reads, 6u);  // ".", "..", three devices and the end
  for (unsigned k = 0; k < reads; ++k) {
    SCOPED_TRACE(k);
    // Moves the fault to the next call on each pass. A failure at the end matters too: taken for a
    // normal end, it would hide that the listing broke off.
    ASSERT_TRUE(hwio::inject_fault("readdir", k, EIO, false));
    EXPECT_TRUE(TLXX::CConfigManager::Enumerate().empty());
    // Drops the fault but keeps the fake open and opendir, which the next pass still needs.
    hwio::clear_faults();
  }
  hwio::set_fn("closedir", &FailingClosedir);
  TLXX::CPciSnapshot snap = TLXX::CConfigManager::Enumerate();
  ASSERT_EQ(snap.size(), 3u);
  int bus = -1, dev = -1, fn = -1;
  // The second 6622 is at bus 5. Had the entry at bus 2 been lost, the same n would have found
  // nothing.
  EXPECT_TRUE(TLXX::CConfigManager::GetLocation(snap, "105A", "6622", 2, bus, dev, fn));
  EXPECT_EQ(bus, 5);
}

TEST_F(SysTest, ModuleVersionIsReadAndNamesAreChecked) {
  WriteFile(g_root + "/sys/module/mptbase/version", "3.04.20\n");
  WriteFile(g_root + "/sys/module/brevix_mbox/version", "  2.20.4.6 \n");
  // A file with only a line end holds no version, so the lookup must fail.
  WriteFile(g_root + "/sys/module/empty/version", "\n");
  // Bait outside the module folder: "../secret" joined to /sys/module/ would lead exactly here.
  WriteFile(g_root + "/sys/secret/version", "should not be read\n");
  struct Case {
    std::string name;
    bool ok;
    const char* version;
  };
  // brevix-mbox has no folder of its own and succeeds only on the second try with underscores.
  // Names with a slash, dots that climb or a space are refused, as is one of 300 characters, over
  // the limit of 255.
  const std::vector<Case> cases = {
      {"mptbase", true, "3.04.20"},
      {"brevix_mbox", true, "2.20.4.6"},
      {"brevix-mbox", true, "2.20.4.6"},  // the kernel's '_' form
      {"vormide", false, ""},
      {"empty", false, ""},
      {"", false, ""},
      {"../secret", false, ""},
      {"..", false, ""},
      {"mptbase/../../secret", false, ""},
      {"a b", false, ""},
      {std::string(300, 'm'), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with text in it, so the failing cases show that the output is cleared and not left
    // alone.
    std::string version = "stale";
    EXPECT_EQ(TLXX::GetModuleVersion(c.name, version), c.ok);
    EXPECT_EQ(version, c.version);
  }
}

// Does not use the fixture, so nothing resets hwio for it; it has to do so itself or its fakes
// would reach later tests.
TEST(System, ClockAndHostNameComeThroughTheSeam) {
  hwio::set_fn("now_ms", &FakeNow);
  hwio::set_fn("gethostname", &FakeHostname);
  EXPECT_EQ(TLXX::CSystemTime_Lx::Now(), 1234567890123ULL);
  std::string name;
  EXPECT_TRUE(TLXX::hostname(name));
  EXPECT_EQ(name, "simhost");
  // The fault takes effect although a fake is installed. The name still holds "simhost" at this
  // point, so the check below proves that it is cleared.
  hwio::inject_fault("gethostname", 0, EFAULT, false);
  EXPECT_FALSE(TLXX::hostname(name));
  EXPECT_EQ(name, "");
  hwio::reset();
  // The fake time is smaller than this bound, so passing shows that the fake is gone.
  EXPECT_GT(TLXX::CSystemTime_Lx::Now(), 1600000000000ULL);  // the real clock again
}

#ifdef TLXX_HAVE_TLX_STRINGS
// The overloads for toolkit strings must give the same results as those for std::string, including
// the cleared output after a refused name.
TEST_F(SysTest, ToolkitTextOverloads) {
  WriteFile(g_root + "/sys/module/mptctl/version", "3.04.20\n");
  TLX::Strings::CStringVar name("mptctl"), version("stale");
  EXPECT_TRUE(TLXX::GetModuleVersion(name, version));
  EXPECT_EQ(version.StdString(), "3.04.20");
  EXPECT_FALSE(TLXX::GetModuleVersion("../x", version));
  EXPECT_EQ(version.StdString(), "");
  hwio::set_fn("gethostname", &FakeHostname);
  TLX::Strings::CStringVar host;
  EXPECT_TRUE(TLXX::hostname(host));
  EXPECT_EQ(host.StdString(), "simhost");
}
#endif
