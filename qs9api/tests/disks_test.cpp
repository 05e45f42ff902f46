// Disks, channels and controllers through the real library over the simulated
// driver: names, geometry, disk texts, state from the simulator's disk flags
// and array activity, SMART state, and the controller records.
#include <cstring>

#include "qs9sim_fixture.h"

namespace qs9test {
namespace {

// Entries in extra replace the defaults of the same key, since update overwrites: {"serial", "
// XY12"} takes the place of "SER", while a new key such as "failed" is added. The library's device
// id follows from the place as channel * 2 + position, so channel 1, position 1 is device 3.
json Disk(int channel, int position, const std::string& model, json extra = json::object()) {
  json d = {{"channel", channel}, {"position", position}, {"model", model}, {"serial", "SER"}, {"firmware", "FW"}};
  d.update(extra);
  return d;
}

// The outer json::array keeps the adapters a list even with one entry; the inner braces of key and
// value pairs become that one adapter's object. Without a second argument the adapter has disks
// but no arrays.
json Section(const json& disks, const json& arrays = json::array()) {
  return {{"major", 254}, {"ms_per_percent", 100}, {"adapters", json::array({{{"disks", disks}, {"arrays", arrays}}})}};
}

// Only blanks at the end are dropped; leading ones stay, as device 4 shows. The second model has
// 40 characters and loses its last "J", because the caller's 40-byte buffer must also hold the
// terminating zero.
TEST_F(Qs9Sim, DeviceNamesLoseTheirBlanksAndAreCutTo39Characters) {
  BootInit(Section(json::array(
      {Disk(0, 0, "SIMDISK A40"), Disk(1, 1, "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ"), Disk(2, 0, "  LEADING")})));
  char name[64];
  ASSERT_EQ(api.raGetDeviceName(0, name), reSOK);
  EXPECT_STREQ(name, "SIMDISK A40");
  ASSERT_EQ(api.raGetDeviceName(3, name), reSOK);
  EXPECT_STREQ(name, "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHI");
  ASSERT_EQ(api.raGetDeviceName(4, name), reSOK);
  EXPECT_STREQ(name, "  LEADING");
  // Old text in the buffer proves that a failed call empties it, so a caller who ignores the
  // status can't show the previous disk's name.
  std::strcpy(name, "stale");
  EXPECT_EQ(api.raGetDeviceName(1, name), reSNoDiskPresent);
  EXPECT_STREQ(name, "");
  // Four channels of two positions give ids 0 to 7, so 8 is the first id past the end. Ids out of
  // range and empty places get the same answer.
  EXPECT_EQ(api.raGetDeviceName(8, name), reSNoDiskPresent);
  EXPECT_EQ(api.raGetDeviceName(-1, name), reSNoDiskPresent);
}

TEST_F(Qs9Sim, SerialAndFirmwareWithoutLeadingBlanks) {
  BootInit(Section(json::array({Disk(0, 0, "M", {{"serial", "  XY12"}, {"firmware", "3.06"}})})));
  char serial[32], fw[16];
  ASSERT_EQ(api.raGetDiskInformation(0, serial, fw), reSOK);
  // The identify data holds the serial in 20 characters padded with blanks. "  XY12" loses its two
  // leading blanks and keeps the 14 behind it, so 18 characters come back. Unlike the device name,
  // the end is not trimmed; the firmware likewise keeps its full 8 characters.
  EXPECT_EQ(std::string(serial), "XY12" + std::string(14, ' '));
  EXPECT_EQ(std::string(fw), "3.06    ");
  EXPECT_EQ(api.raGetDiskInformation(1, serial, fw), reSNoDiskPresent);
}

TEST_F(Qs9Sim, EnumerateAllDisksListsUsableDisksInDeviceOrder) {
  // The disks are given out of order as devices 6, 1 and 5, so the ascending result can't come
  // from the order of the list. Device 5 drops out because it failed.
  BootInit(Section(json::array({Disk(3, 0, "B"), Disk(0, 1, "A"), Disk(2, 1, "C", {{"failed", true}})})));
  int n = -1, ids[8] = {};
  ASSERT_EQ(api.raEnumerateAllDisks(&n, ids), reSOK);
  ASSERT_EQ(n, 2);  // the failed disk is present but not usable
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 6);
}

TEST_F(Qs9Sim, SecondAdapterReadsItsChannelZeroDiskFromDriverChannelFour) {
  json first = {{"disks", json::array({Disk(0, 0, "FIRST"), Disk(1, 0, "FIRST B")})}};
  json second = {{"disks", json::array({Disk(0, 0, "SECOND"), Disk(3, 1, "SECOND H")})}};
  // The final 1 makes the second adapter the current one. Device ids still count from 0 within
  // that adapter, so its disk on channel 3, position 1 is device 7, not a number continued from
  // the first adapter.
  BootInit({{"major", 254}, {"adapters", json::array({first, second})}}, 1);
  char name[64];
  ASSERT_EQ(api.raGetDeviceName(0, name), reSOK);
  EXPECT_STREQ(name, "SECOND");
  int n = 0, ids[8] = {};
  ASSERT_EQ(api.raEnumerateAllDisks(&n, ids), reSOK);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(ids[0], 0);
  EXPECT_EQ(ids[1], 7);
  EXPECT_EQ(api.raGetDeviceName(2, name), reSNoDiskPresent);  // the first adapter's channel 1 disk is not ours
  raeDiskFunctionalStatus f;
  raeDiskAssignmentStatus a;
  raeDiskMaintenanceActivity m;
  raeDiskSMARTStatus s;
  ASSERT_EQ(api.raGetDiskStatus(7, &f, &a, &m, &s), reSOK);
  // The status call just above also queries SMART, so the last recorded request with this code is
  // the one for device 7.
  auto smart = Requests(0x4014);
  // This must stop the test when nothing was recorded, because back() on an empty list is
  // undefined.
  ASSERT_FALSE(smart.empty());
  // Controller 1, channel 3, position 1 in the SMART frame.
  EXPECT_EQ(smart.back().request[4], 1);
  EXPECT_EQ(smart.back().request[5], 3);
  EXPECT_EQ(smart.back().request[6], 1);
}

// sectors and identify feed the simulated disk; the other numbers are what the library must
// answer. The name becomes the end of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct GeometryCase {
  const char* name;
  uint32_t sectors;
  json identify;
  uint32_t lba;
  int cyl, heads, sect;
};

// Each parameter gets a fresh fixture, so every case boots its own simulated disk and nothing
// carries over from the case before.
class Geometry : public Qs9Sim, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(Geometry, FollowsTheIdentifyData) {
  const GeometryCase& c = GetParam();
  json extra = {{"sectors", c.sectors}};
  // identify replaces single words of the identify data, keyed by decimal word number. A null
  // leaves the key out, so the simulator's own words for this sector count stay in force.
  if (!c.identify.is_null()) extra["identify"] = c.identify;
  BootInit(Section(json::array({Disk(1, 0, "GEO", extra)})));
  ULONG lba = 0;
  int cyl = 0, hds = 0, sct = 0, blocks = 0, bsize = 0;
  ASSERT_EQ(api.raGetDiskDescription(2, &lba, &cyl, &hds, &sct), reSOK);
  EXPECT_EQ(lba, c.lba);
  EXPECT_EQ(cyl, c.cyl);
  EXPECT_EQ(hds, c.heads);
  EXPECT_EQ(sct, c.sect);
  ASSERT_EQ(api.raGetDiskSize(2, &blocks, &bsize), reSOK);
  // The size comes back as a signed int and is compared unsigned. It must equal the rounded
  // product of the geometry, not the raw capacity of the disk.
  EXPECT_EQ(uint32_t(blocks), c.lba);
  EXPECT_EQ(bsize, 512);
}

// Cylinders are capacity / (heads * sectors), rounded down, and the block count is the product of
// the three. With 16 * 63 = 1008, 300000000 sectors give 297619 cylinders and 299999952 blocks, so
// the last 48 sectors aren't reported. The 28-bit limit of 268435455 gives 266305 cylinders and
// 268435440 blocks in the same way.
INSTANTIATE_TEST_SUITE_P(Disks, Geometry,
                         ::testing::Values(
                             // Fewer than 16383 cylinders: taken as reported.
                             GeometryCase{"chs", 1008000, nullptr, 1008000, 1000, 16, 63},
                             // 16383 cylinders, word 83 without bit 10: from the 28-bit capacity.
                             GeometryCase{"lba28", 78165360, nullptr, 78165360, 77545, 16, 63},
                             // Bits 14 and 10 of word 83: from the 48-bit capacity (300000000 sectors).
                             GeometryCase{"lba48", 300000000, nullptr, 299999952, 297619, 16, 63},
                             // A big disk whose word 83 lacks bit 10 keeps to its 28-bit capacity.
                             GeometryCase{"lba48_not_flagged", 300000000, {{"83", 0x4000}}, 268435440, 266305, 16, 63},
                             // Bit 10 without bit 14 does not count.
                             GeometryCase{"bit10_alone", 300000000, {{"83", 0x0400}}, 268435440, 266305, 16, 63},
                             // No heads or no sectors: no geometry, and no division by zero.
                             GeometryCase{"no_heads", 78165360, {{"3", 0}}, 0, 0, 0, 63},
                             GeometryCase{"no_sectors", 78165360, {{"6", 0}}, 0, 0, 16, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

struct TimingCase {
  const char* name;
  json disk;
  raeDiskTiming timing;
};

class Timing : public Qs9Sim, public ::testing::WithParamInterface<TimingCase> {};

// The disk values are merged into the default entry by Disk. The start value differs from every
// expected one, so a call that returns success without writing the timing fails the test.
TEST_P(Timing, FromTheDmaWords) {
  BootInit(Section(json::array({Disk(0, 0, "T", GetParam().disk)})));
  raeDiskTiming t = reDiskTimingUnknown;
  ASSERT_EQ(api.raGetDiskTiming(0, &t), reSOK);
  EXPECT_EQ(t, GetParam().timing);
}

// In the last case word 63 is 0x0107: the low bits offer multiword modes 0 to 2, while bit 8 marks
// mode 0 as selected. The expected DMA0 shows that the selected mode counts, not the fastest one
// offered.
INSTANTIATE_TEST_SUITE_P(
    Disks, Timing,
    ::testing::Values(TimingCase{"udma5", {{"udma", 5}}, reDiskTimingUDMA5},
                      TimingCase{"udma4", {{"udma", 4}}, reDiskTimingUDMA4},
                      TimingCase{"udma2", {{"udma", 2}}, reDiskTimingUDMA2},
                      TimingCase{"udma0", {{"udma", 0}}, reDiskTimingUDMA0},
                      // Word 53 bit 2 clear: the multiword DMA mode counts.
                      TimingCase{"dma2", {{"udma", -1}, {"mdma", 2}}, reDiskTimingDMA2},
                      TimingCase{"dma1", {{"udma", -1}, {"mdma", 1}}, reDiskTimingDMA1},
                      TimingCase{"dma0_word53_clear", {{"identify", {{"53", 0}, {"63", 0x0107}}}}, reDiskTimingDMA0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Qs9Sim, TimingOfAMissingDiskIsUnknown) {
  BootInit(standard_section());
  // Starting from a valid timing shows that the failing call really overwrites the result with the
  // unknown value.
  raeDiskTiming t = reDiskTimingUDMA0;
  EXPECT_EQ(api.raGetDiskTiming(9, &t), reSNoDiskPresent);
  EXPECT_EQ(t, reDiskTimingUnknown);
  int blocks = 0, bsize = 0;
  ULONG lba = 0;
  int c = 0, h = 0, s = 0;
  EXPECT_EQ(api.raGetDiskSize(9, &blocks, &bsize), reSNoDiskPresent);
  EXPECT_EQ(blocks, -1);
  EXPECT_EQ(bsize, -1);
  EXPECT_EQ(api.raGetDiskDescription(-3, &lba, &c, &h, &s), reSNoDiskPresent);
  // The unsigned block address gets the same -1 as the signed results, which reads as 0xFFFFFFFF.
  // A caller must check the status first, since this would otherwise pass for a huge disk.
  EXPECT_EQ(lba, 0xFFFFFFFFu);
  EXPECT_EQ(c, -1);
}

// The four results of raGetDiskStatus in the order of its arguments, so one call can be checked
// field by field.
struct DiskState {
  raeDiskFunctionalStatus f;
  raeDiskAssignmentStatus a;
  raeDiskMaintenanceActivity m;
  raeDiskSMARTStatus s;
};

// rc is optional. A test that expects failure passes it to see the status; without it a failed
// call shows only through the four states.
DiskState StatusOf(Api& api, int id, int* rc = nullptr) {
  DiskState d{raeDiskFunctionalStatus(99), raeDiskAssignmentStatus(99), raeDiskMaintenanceActivity(99),
              raeDiskSMARTStatus(99)};
  int r = api.raGetDiskStatus(id, &d.f, &d.a, &d.m, &d.s);
  if (rc) *rc = r;
  return d;
}

TEST_F(Qs9Sim, DiskStatusFromFlagsAndActivity) {
  json s = standard_section();
  // Both settings are needed further down, where device 3 must go from free to assigned and
  // rebuilding without any call that asks for it.
  s["settings"] = {{"hot_spares", 0}, {"auto_rebuild", 0}};  // on: a spare takes over
  BootInit(s);
  // Free disk 3 (the spare) and a member of the mirror.
  DiskState d = StatusOf(api, 3);
  EXPECT_EQ(d.a, reDiskFree);
  EXPECT_EQ(d.f, reDiskFunctional);
  EXPECT_EQ(d.m, raeMaintenanceNone);
  EXPECT_EQ(d.s, raeSMARTOK);
  d = StatusOf(api, 0);
  EXPECT_EQ(d.a, reDiskAssigned);
  EXPECT_EQ(d.f, reDiskFunctional);

  // A check on the parity array shows on its members.
  ASSERT_EQ(api.raArraySynchronize(1, raeStart), reSOK);
  // Device 4 belongs to the array being checked and device 0 to the mirror. Testing both shows
  // that activity is looked up per array and not for the whole controller.
  EXPECT_EQ(StatusOf(api, 4).m, raeMaintenanceSynchronizing);
  EXPECT_EQ(StatusOf(api, 0).m, raeMaintenanceNone);

  // A failed mirror member: offline; the spare takes over and is rebuilt.
  model().fail_disk(0);
  // The status is read anew after each change to the model; a result kept from the earlier calls
  // would still say functional.
  d = StatusOf(api, 0);
  EXPECT_EQ(d.f, reDiskOffline);
  d = StatusOf(api, 3);
  EXPECT_EQ(d.a, reDiskAssigned);
  EXPECT_EQ(d.f, reDiskFunctionalNeedsRebuilding);
  EXPECT_EQ(d.m, raeMaintenanceRebuilding);

  // The rebuild ends: functional again, no maintenance.
  sys->clock().advance_ms(20000);
  // Simulated time is moved forward instead of waiting, far enough for the rebuild to be over at
  // this query.
  d = StatusOf(api, 3);
  EXPECT_EQ(d.f, reDiskFunctional);
  EXPECT_EQ(d.m, raeMaintenanceNone);
}

TEST_F(Qs9Sim, DiskStatusDuringExpansionAndInitialisation) {
  json s = Section(json::array({Disk(0, 0, "A"), Disk(0, 1, "B"), Disk(1, 0, "C"), Disk(1, 1, "D"), Disk(2, 0, "E"),
                                Disk(2, 1, "F")}),
                   json::array({{{"index", 0}, {"mode", "striping"}, {"disks", {0, 1}}}}));
  BootInit(s);
  // Device 2 is the one disk added to the striped pair 0 and 1. This call takes ids as int, while
  // raCreateArray below takes them as bytes, hence the two array types.
  int add[] = {2};
  ASSERT_EQ(api.raExpanConv(0, reRaidModeStriping, 1, add, 64, raeStart), reSOK);
  EXPECT_EQ(StatusOf(api, 0).m, raeMaintenanceConverting);
  // Devices 3 to 5 are still free after the expansion took device 2, so the new array can be made
  // while the first one is still converting.
  UCHAR disks[] = {3, 4, 5};
  ASSERT_EQ(api.raCreateArray((UCHAR*)"R5", reRaidModeParityDistributed, 3, disks, 64, reFlagRAID5Init), reSOK);
  EXPECT_EQ(StatusOf(api, 4).m, raeMaintenanceRaid5Initializing);
}

TEST_F(Qs9Sim, RebuildingDiskGivesNeedsRebuildingAndRebuilding) {
  json s = standard_section();
  s["adapters"][0]["disks"][2]["needs_rebuild"] = true;  // device 2, a mirror member
  BootInit(s);
  // The second argument is the disk's place within the array, not its device id: place 1 of array
  // 0 is device 2, which is the one queried next.
  ASSERT_EQ(api.raArrayRebuildDisk(0, 1, raeStart), reSOK);
  DiskState d = StatusOf(api, 2);
  EXPECT_EQ(d.f, reDiskFunctionalNeedsRebuilding);
  EXPECT_EQ(d.m, raeMaintenanceRebuilding);
}

// The driver and the API number the SMART states differently, so the value has to be translated
// and can't be cast. Driver 0 is API 3, driver 2 is API 0, driver 3 is API 2; only 1 is the same
// on both sides.
struct SmartCase {
  int driver;
  raeDiskSMARTStatus api;
};

class Smart : public Qs9Sim, public ::testing::WithParamInterface<SmartCase> {};

TEST_P(Smart, StateFromTheDriver) {
  BootInit(Section(json::array({Disk(0, 1, "S", {{"smart", GetParam().driver}})})));
  DiskState d = StatusOf(api, 1);
  EXPECT_EQ(d.s, GetParam().api);
  auto r = Requests(0x4014);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().request.size(), 8u);
  // The first four bytes are all ones, then controller, channel, position and state take one byte
  // each, which makes up the 8 bytes checked above.
  EXPECT_EQ(Word(r.back().request, 0), 0xFFFFFFFFu);
  EXPECT_EQ(r.back().request[4], 0);    // controller
  EXPECT_EQ(r.back().request[5], 0);    // channel
  EXPECT_EQ(r.back().request[6], 1);    // position
  EXPECT_EQ(r.back().request[7], 255);  // state preset
}

// 7 stands for any state the translation doesn't list; it must end as unknown and not be passed
// through as a number outside the enumeration.
INSTANTIATE_TEST_SUITE_P(Disks, Smart,
                         ::testing::Values(SmartCase{1, raeSMARTOK}, SmartCase{0, raeSMARTNotAvailable},
                                           SmartCase{2, raeSMARTFail}, SmartCase{3, raeSMARTNotSupported},
                                           SmartCase{7, raeSMARTUnknown}));

// The status call doesn't stop at the missing disk: it returns the error but still fills all four
// results. Maintenance reads as none because that enumeration has no unknown value.
TEST_F(Qs9Sim, MissingDiskStillAsksForSmart) {
  BootInit(standard_section());
  model().pull_disk(5);
  int rc = 0;
  DiskState d = StatusOf(api, 5, &rc);
  EXPECT_EQ(rc, reSNoDiskPresent);
  EXPECT_EQ(d.f, raeDiskFunctionalStatusUnknown);
  EXPECT_EQ(d.a, raeDiskAssignmentStatusUnknown);
  EXPECT_EQ(d.m, raeMaintenanceNone);
  EXPECT_EQ(d.s, raeSMARTNotAvailable);  // the driver has no state for an empty slot
}

TEST_F(Qs9Sim, ScanChannelAndDevice) {
  BootInit(standard_section());
  raeChannelType t = reChannelScsi;
  int id = 42;
  EXPECT_EQ(api.raScanChannel(0, 2, &t, &id), reSOK);
  EXPECT_EQ(t, reChannelIde);
  EXPECT_EQ(id, 2);
  // A channel past the last one returns -1 and overwrites both results, unlike the absent
  // controller below, which is answered with success and the invalid type.
  EXPECT_EQ(api.raScanChannel(0, 4, &t, &id), -1);
  EXPECT_EQ(t, reChannelUnknown);
  EXPECT_EQ(id, -1);
  // Set again because the call before wrote -1; the 42 expected afterwards shows that the id is
  // left untouched for an absent controller.
  id = 42;
  EXPECT_EQ(api.raScanChannel(1, 0, &t, &id), reSOK);  // one controller only
  EXPECT_EQ(t, reChannelInvalid);
  EXPECT_EQ(id, 42);

  raeDeviceType dt = reDeviceArray;
  EXPECT_EQ(api.raScanDevice(1, 1, &dt, &id), reSOK);
  EXPECT_EQ(dt, reDeviceIdeDisk);
  // Channel 1, position 1 gives 1 * 2 + 1 = 3, the same id that pull_disk takes next.
  EXPECT_EQ(id, 3);
  model().pull_disk(3);
  EXPECT_EQ(api.raScanDevice(1, 1, &dt, &id), reSNoDiskPresent);
  EXPECT_EQ(dt, reDeviceNone);
  EXPECT_EQ(id, -1);
  // A channel that doesn't exist counts as an empty place here, whereas raScanChannel answers -1
  // for it.
  EXPECT_EQ(api.raScanDevice(7, 0, &dt, &id), reSNoDiskPresent);
}

TEST_F(Qs9Sim, ChannelInfo) {
  BootInit(Section(json::array({Disk(0, 0, "A"), Disk(0, 1, "B"), Disk(1, 1, "C"), Disk(2, 0, "D")})));
  rasChannelInfo ci;
  ASSERT_EQ(api.raGetChannelInfo(0, &ci), reSOK);
  // The name is a blank followed by the channel number counted from 1, while LogicalChannelNumber
  // counts from 0.
  EXPECT_STREQ(ci.Name, " 1");
  EXPECT_EQ(ci.NumberDisks, 2u);
  EXPECT_EQ(ci.Status, 1u);
  EXPECT_EQ(ci.BaseIoAddress1, 0xD400u);
  EXPECT_EQ(ci.BaseIoAddress2, 0xDC00u);
  EXPECT_EQ(ci.LogicalChannelNumber, 0u);
  ASSERT_EQ(api.raGetChannelInfo(1, &ci), reSOK);
  EXPECT_EQ(ci.NumberDisks, 1u);
  EXPECT_EQ(ci.BaseIoAddress1, 0xD800u);
  EXPECT_EQ(ci.BaseIoAddress2, 0xE000u);
  // The controller record holds addresses for two channels only.
  ASSERT_EQ(api.raGetChannelInfo(2, &ci), reSOK);
  EXPECT_STREQ(ci.Name, " 3");
  EXPECT_EQ(ci.BaseIoAddress1, 0u);
  EXPECT_EQ(ci.BaseIoAddress2, 0u);
  ASSERT_EQ(api.raGetChannelInfo(3, &ci), reSOK);
  // An empty channel is no error: the call succeeds, and the count of 0 and status 5 tell the
  // caller. Only numbers outside 0 to 3 fail.
  EXPECT_EQ(ci.NumberDisks, 0u);
  EXPECT_EQ(ci.Status, 5u);
  EXPECT_EQ(ci.LogicalChannelNumber, 3u);
  EXPECT_EQ(api.raGetChannelInfo(4, &ci), -1);
  EXPECT_EQ(api.raGetChannelInfo(-1, &ci), -1);
}

TEST_F(Qs9Sim, ControllerInfoAndDimm) {
  json s = standard_section(2);
  // The second controller gets values unlike the first one's, so an answer taken from the wrong
  // controller shows up.
  s["adapters"][1]["irq"] = 5;
  s["adapters"][1]["dimm_mb"] = 128;
  BootInit(s);
  rasControllerInfo ci;
  ASSERT_EQ(api.raGetControllerInfo(0, &ci), reSOK);
  EXPECT_EQ(ci.NumberChannels, 4u);
  EXPECT_EQ(ci.BusMasterBase, 0xD000u);
  EXPECT_EQ(ci.IRQ, 11u);
  EXPECT_EQ(ci.SlotNumber, 3u);
  EXPECT_EQ(ci.BIOSMemStart, 0xC8000u);
  EXPECT_EQ(ci.BIOSMemRange, 65535u);
  EXPECT_EQ(ci.BaseAddressATA + ci.BaseAddressXOR + ci.BaseAddressSEQ + ci.BaseAddressMMIO + ci.BaseAddressSDRAM, 0u);
  // The index names a controller directly, whichever object is current.
  ASSERT_EQ(api.raGetControllerInfo(1, &ci), reSOK);
  EXPECT_EQ(ci.IRQ, 5u);
  EXPECT_EQ(ci.SlotNumber, 4u);
  EXPECT_EQ(api.raGetControllerInfo(2, &ci), -1);
  EXPECT_EQ(api.raGetControllerInfo(-1, &ci), -1);

  ULONG dimm = 0;
  // The driver's word is the size in bytes; the library passes it on.
  ASSERT_EQ(api.raGetDimmSize(1, &dimm), reSOK);
  EXPECT_EQ(dimm, 128u * 1048576u);
  auto r = Requests(0x4043);
  // Exactly one request is expected, so this check has to come before the next raGetDimmSize call
  // adds another.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].request.size(), 112u);
  // The request opens with the adapter id the caller passed, so the driver picks the controller by
  // it.
  EXPECT_EQ(Word(r[0].request, 0), 1u);
  ASSERT_EQ(api.raGetDimmSize(0, &dimm), reSOK);
  EXPECT_EQ(dimm, 64u * 1048576u);
  // The 7 must survive: on failure this call leaves the result alone, whereas the disk size and
  // geometry calls overwrite theirs with -1.
  dimm = 7;
  EXPECT_EQ(api.raGetDimmSize(5, &dimm), reSGenericError);  // the driver knows no such controller
  EXPECT_EQ(dimm, 7u);
}

TEST_F(Qs9Sim, IdentifyDriveSendsTheLowByteOfTheChannel) {
  BootInit(standard_section());
  // The channel is wider than its byte in the request: 0x102 is sent as 0x02, and the upper part
  // is dropped without an error.
  ASSERT_EQ(api.raZOTIdentifyDrive(0x102, 0xEC), reSOK);
  auto r = Requests(0x4100);
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].request.size(), 2u);
  EXPECT_EQ(r[0].request[0], 0x02);
  EXPECT_EQ(r[0].request[1], 0xEC);
  EXPECT_EQ(model().identify_requests(), 1);
}

TEST_F(Qs9Sim, DiskFunctionsBeforeInitialisationTouchNothing) {
  // Boot sets up the simulated driver without initialising the library, which BootInit would also
  // do. The preset values below must come through unchanged.
  Boot(standard_section());
  int n = 5, ids[8] = {9};
  char name[8] = "x";
  raeDiskFunctionalStatus f = reDiskOffline;
  EXPECT_EQ(api.raEnumerateAllDisks(&n, ids), reSApiNotInitialized);
  EXPECT_EQ(api.raGetDeviceName(0, name), reSApiNotInitialized);
  // The null pointers rely on the initialisation check coming before any result is written.
  EXPECT_EQ(api.raGetDiskStatus(0, &f, nullptr, nullptr, nullptr), reSApiNotInitialized);
  EXPECT_EQ(n, 5);
  EXPECT_STREQ(name, "x");
  EXPECT_EQ(f, reDiskOffline);
  EXPECT_EQ(api.raZOTIdentifyDrive(0, 0), reSApiNotInitialized);
}

}  // namespace
}  // namespace qs9test
