// STATUS, FORMAT, DEFAULTS, HOTSPARE, SETONLINE, SETOFFLINE and REBUILD
// against the simulated controller: what they print and what the controller
// holds afterwards.
#include <cstring>

#include "vztest/tempdir.h"
#include "zandu_raid.h"

namespace zandutest {
namespace {

// Ends standard error when a failing command returns normally, after the command's own message. A
// malformed id given to HOTSPARE or REBUILD leaves through exit() instead, and the test for that
// expects its message without this line.
const char kCommandFailed[] = "zandu: command failed; program status = 0x1!\n";

// The size test must come first: with a tail longer than the string, the unsigned subtraction
// would wrap and compare() would throw.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Volume 0 over targets 0 and 1, a mirror unless told otherwise. Keys in extra are added or
// replace those set here, so {"type", "IS"} turns the same two disks into a stripe.
json Im01(json extra = json::object()) {
  json v = {{"id", 0}, {"members", {0, 1}}};
  for (auto it = extra.begin(); it != extra.end(); ++it) v[it.key()] = it.value();
  return v;
}

// --- STATUS ---------------------------------------------------------------------

TEST_F(RaidTest, StatusListsEveryVolumeWithResyncProgress) {
  // One idle volume and one in the middle of a resync, to show both forms of the report. The ids 0
  // and 3 leave a gap on purpose of the check: the headings count volumes as 1 and 2, while the
  // Volume ID item shows the real id.
  json volumes = json::array({Im01(),
                              {{"id", 3},
                               {"type", "IME"},
                               {"members", {2, 3, 4}},
                               {"state", "degraded"},
                               {"listed_inactive", true},
                               {"resync", {{"total", 1000000}, {"remaining", 750000}}}}});
  ASSERT_TRUE(Boot(Controller(false, 5, {{"volumes", volumes}})));
  Outcome o = Run({"0", "STATUS"});
  EXPECT_EQ(o.exit, 0) << o;
  EXPECT_EQ(o.err, "");
  // The idle volume has no size, remaining or percentage items. For the other the percentage is
  // the part already done: (1000000 - 750000) / 1000000 = 25.00%.
  EXPECT_EQ(o.out, ZANDU_BANNER
            "\n"
            "Background command progress status for controller 0...\n"
            "IR Volume 1\n"
            "  Volume ID                               : 0\n"
            "  Current operation                       : None\n"
            "  Volume status                           : Enabled\n"
            "  Volume state                            : Optimal\n"
            "  Physical disk I/Os                      : Not quiesced\n"
            "IR Volume 2\n"
            "  Volume ID                               : 3\n"
            "  Current operation                       : Synchronize\n"
            "  Volume status                           : Enabled\n"
            "  Volume state                            : Inactive, Degraded\n"
            "  Physical disk I/Os                      : Not quiesced\n"
            "  Volume size (in sectors)                : 1000000\n"
            "  Number of remaining sectors             : 750000\n"
            "  Percentage complete                     : 25.00%\n");
}

struct StatusFailCase {
  const char* name;
  json controller;
  std::vector<std::string> args;
  // Standard error up to kCommandFailed, compared whole. An empty string means that the command
  // adds no message of its own.
  const char* err;
  const char* out_has;  // empty: only the banner
};

class StatusFailure : public RaidTest, public ::testing::WithParamInterface<StatusFailCase> {};

TEST_P(StatusFailure, Exit1WithItsMessage) {
  const StatusFailCase& c = GetParam();
  ASSERT_TRUE(Boot(c.controller));
  Outcome o = Run(c.args);
  EXPECT_EQ(o.exit, 1) << o;
  EXPECT_EQ(o.err, std::string(c.err) + kCommandFailed) << o;
  // With an empty out_has the output must be exactly the banner, which proves that the command
  // stopped before it printed anything about a volume. Otherwise the fragment shows how far it
  // came before or after the failure.
  if (*c.out_has)
    EXPECT_NE(o.out.find(c.out_has), std::string::npos) << o;
  else
    EXPECT_EQ(o.out, ZANDU_BANNER "\n") << o;
}

// The rows go from argument errors to errors in the controller's answers. A total of 0 is refused
// with a message of its own, after the Current operation item has been printed, so no percentage
// is worked out from it. In the last row volume 1 gets no answer, yet volume 2 is still listed.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusFailure,
    ::testing::Values(
        StatusFailCase{
            "TooManyArguments",
            Controller(false, 2, {{"volumes", json::array({Im01()})}}),
            {"0", "status", "now"},
            "zandu: too many command arguments!\n" ZANDU_BANNER
            "\n  zandu <controller #> STATUS\n    where <controller #> is:\n      Number between 0 and 255\n",
            ""},
        StatusFailCase{"NoVolumes",
                       Controller(false, 2),
                       {"0", "status"},
                       "zandu: there are no IR volumes on the controller!\n",
                       ""},
        StatusFailCase{"IndicatorWithoutTotal",
                       Controller(false, 2, {{"volumes", json::array({Im01({{"resync", {{"total", 0}}}})})}}),
                       {"0", "status"},
                       "zandu: bad indicator data received from controller! total blocks = 0\n",
                       "  Current operation                       : Synchronize\n"},
        // One volume that cannot be asked fails the command, even when a later one answers.
        StatusFailCase{"FirstVolumeUnanswered",
                       Controller(false, 4,
                                  {{"volumes", json::array({Im01(), {{"id", 2}, {"members", {2, 3}}}})},
                                   {"faults", json::array({{{"do", "action_status"},
                                                            {"function", "raid_action"},
                                                            {"action", MPI_RAID_ACTION_INDICATOR_STRUCT}}})}}),
                       {"0", "status"},
                       "",
                       "IR Volume 2\n  Volume ID                               : 2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- FORMAT ----------------------------------------------------------------------------

TEST_F(RaidTest, FormatWithoutPromptFormatsTheDisk) {
  ASSERT_TRUE(Boot(Controller(false, 3)));
  // The mixed case of NoPrompt is part of the test: the word is matched without regard to case, as
  // the command names are. No input is supplied, and none is needed.
  Outcome o = Run({"0", "format", "2", "NoPrompt"});
  EXPECT_EQ(o.exit, 0) << o;
  EXPECT_EQ(o.out, ZANDU_BANNER "\nFormatting hard disk drive...\n");
  // Counting formats on a neighbouring disk as well catches a command that reaches the wrong
  // target.
  EXPECT_EQ(Ioc().targets[2].formats, 1u);
  EXPECT_EQ(Ioc().targets[1].formats, 0u);
}

TEST_F(RaidTest, FormatAsksTwiceFirst) {
  ASSERT_TRUE(Boot(Controller(false, 3)));
  // The two questions want opposite answers. The first asks whether to proceed, so yes goes on;
  // the second offers a last chance to abort, so no goes on. Answering yes twice is refused, as
  // the SecondAnswerYes row shows.
  Outcome o = Run({"0", "format", "1"}, "yes\nno\n");
  EXPECT_EQ(o.exit, 0) << o;
  // One unbroken fragment covers the end of the warning and both questions, so their order and the
  // text between them are fixed too. The input is not echoed, which is why the second question
  // follows the first directly.
  EXPECT_NE(o.out.find("DO NOT INTERRUPT IT OR YOU MAY PERMANENTLY DAMAGE YOUR DISK DRIVE!!!!!\n\nWARNING: This "
                       "operation will permanently erase all data on the disk!\n         Are you sure you want to "
                       "proceed (YES/NO)? \nWARNING: This is you last chance to abort this operation."),
            std::string::npos)
      << o;
  EXPECT_EQ(Ioc().targets[1].formats, 1u);
  ASSERT_TRUE(EndsWith(o.out, "Formatting hard disk drive...\n")) << o;
}

struct FormatCase {
  const char* name;
  std::vector<std::string> args;  // after "0 format"
  const char* input;
  // Only the start of standard error is compared with this, because usage text can follow the
  // message.
  const char* err;  // standard error before the "command failed" line
};

class FormatRefusal : public RaidTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatRefusal, FormatsNothing) {
  // Each kind of target that must be refused has its own id: 0 and 1 belong to the mirror, 3 has
  // device type 5 and is taken for a CD-ROM, 4 has removable media. Target 2 is a plain disk that
  // could be formatted, so the rows that use it fail on their arguments or answers alone.
  json targets = json::array({Disk(0), Disk(1), Disk(2), Disk(3, {{"type", 5}}), Disk(4, {{"removable", true}})});
  ASSERT_TRUE(Boot(Controller(false, 0, {{"targets", targets}, {"volumes", json::array({Im01()})}})));
  std::vector<std::string> args = {"0", "format"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  Outcome o = Run(args, GetParam().input);
  EXPECT_EQ(o.exit, 1) << o;
  EXPECT_TRUE(EndsWith(o.err, kCommandFailed)) << o;
  // rfind() with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(o.err.rfind(GetParam().err, 0), 0u) << o;
  // Looks at all targets and not just the one named, since a refused command must not format some
  // other disk either.
  for (auto& [id, t] : Ioc().targets) EXPECT_EQ(t.formats, 0u) << int(id);
}

const char kFormatUsageHead[] = "zandu <controller #> FORMAT <SCSI Id> [noprompt]\n";

// The order of the rows follows the checks: argument count and keyword, id, device, then the
// answers. Rows with a bad id give neither noprompt nor input, and still get the id message, so
// the id is checked before the first question. The volume answers at id 0, while its other member
// at id 1 is hidden and looks like a missing device.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatRefusal,
    ::testing::Values(
        FormatCase{"NoId", {}, "", "zandu: incorrect number of command line arguments!\n\n" ZANDU_BANNER "\n"},
        FormatCase{"FifthNotNoprompt",
                   {"2", "now"},
                   "",
                   "zandu: last command line argument must be \"noprompt\" or absent!\n\n" ZANDU_BANNER "\n"},
        FormatCase{"IdNotANumber", {"2a"}, "", "zandu: bad <SCSI ID> \"2a\"!\n\n"},
        FormatCase{"IdAboveTheTargets", {"17"}, "", "zandu: bad <SCSI ID> \"17\"!\n\n"},
        // 16 of 16 target ids passes the range check and is not there.
        FormatCase{"IdOnePastTheLast",
                   {"16", "noprompt"},
                   "",
                   "zandu: SCSI device at Id 16 doesn't exist, is a hot spare or isn't powered on!\n"},
        FormatCase{"VolumeId", {"0", "noprompt"}, "", "zandu: target at Id 0 is a IR volume!\n"},
        FormatCase{"HiddenMember",
                   {"1", "noprompt"},
                   "",
                   "zandu: SCSI device at Id 1 doesn't exist, is a hot spare or isn't powered on!\n"},
        FormatCase{"CdRom",
                   {"3", "noprompt"},
                   "",
                   "zandu: SCSI device at Id 3 can't be formatted; it's not an HDD or it has removable media!\n"},
        FormatCase{"Removable",
                   {"4", "noprompt"},
                   "",
                   "zandu: SCSI device at Id 4 can't be formatted; it's not an HDD or it has removable media!\n"},
        FormatCase{"FirstAnswerNo",
                   {"2"},
                   "no\n",
                   "zandu: you must answer \"YES\" or \"yes\" to proceed; operation aborted!\n"},
        FormatCase{"SecondAnswerYes",
                   {"2"},
                   "YES\nyes\n",
                   "zandu: you must answer \"NO\" or \"no\" to proceed; operation aborted!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RaidTest, FormatUsageText) {
  ASSERT_TRUE(Boot(Controller(false, 1)));
  Outcome o = Run({"0", "format"});
  // Compares the complete usage text, where the refusal table looks only at its beginning.
  EXPECT_EQ(o.err, "zandu: incorrect number of command line arguments!\n\n" ZANDU_BANNER "\n" +
                       std::string(kFormatUsageHead) +
                       "  where\n    <controller #> is a number between 0 and 255\n    <SCSI Id> is a number between "
                       "0 and 15\n    [noprompt] is an option argument that eliminates warnings and prompts\n\n" +
                       kCommandFailed);
}

// --- DEFAULTS -------------------------------------------------------------------------

std::vector<uint8_t> Pattern(uint8_t seed) {
  // One 512-byte block in which byte i is seed + i modulo 256, so different seeds give blocks that
  // differ in every byte. With seed 7, bytes 440 to 443 hold 191 to 194; none is zero, so clearing
  // them is visible.
  std::vector<uint8_t> b(512);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(seed + i);
  return b;
}

// Every volume goes with its action data, then the remaining physical disks
// and spares; the mirror's secondary loses its disk signature, its primary
// keeps its boot sector, and the boot device passes to the primary.
TEST_F(RaidTest, DefaultsDeletesEverythingAndHandsTheBootDeviceToThePrimary) {
  // The six disks are used up: 0 and 1 in the mirror, 2 to 4 in the enhanced mirror, 5 as spare.
  // The boot device is set to the mirror's own wwid, so deleting that volume would leave it naming
  // something that is gone.
  json c = Controller(true, 6,
                      {{"volumes", json::array({Im01({{"wwid", "0x5000000000ABCDEF"}}),
                                                {{"id", 2}, {"type", "IME"}, {"members", {2, 3, 4}}}})},
                       {"hot_spares", json::array({{{"target", 5}}})},
                       {"boot_device", "0x5000000000ABCDEF"}});
  ASSERT_TRUE(Boot(c));
  // Key 0 is the first block of the disk. The two members get different patterns so that the
  // checks below can tell whose block was changed.
  Ioc().targets[0].data[0] = Pattern(1);
  Ioc().targets[1].data[0] = Pattern(7);
  Outcome o = Run({"0", "defaults", "NOPROMPT"});
  EXPECT_EQ(o.exit, 0) << o;
  EXPECT_EQ(o.out, ZANDU_BANNER "\nzandu: All volumes successfully deleted.\n");
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(Ioc().volumes.empty());
  EXPECT_TRUE(Ioc().phys_disks.empty());
  // The second field is a physical disk number, the third a volume id. Members need no action of
  // their own because they go with their volume, so three actions clear six disks. The list is
  // compared in order: volumes first, then what is left.
  std::vector<Action> want = {{MPI_RAID_ACTION_DELETE_VOLUME, 0, 0, 1},
                              {MPI_RAID_ACTION_DELETE_VOLUME, 0, 2, 3},
                              {MPI_RAID_ACTION_DELETE_PHYSDISK, 5, 0, 0}};
  EXPECT_EQ(RaidActions(), want);
  std::vector<uint8_t> secondary = Pattern(7);
  // Bytes 440 to 443 are the disk signature in a master boot record. The rest of the block must
  // come through unchanged, which is why the whole pattern is compared and not just these four
  // bytes.
  std::memset(secondary.data() + 440, 0, 4);
  EXPECT_EQ(Ioc().targets[1].data.at(0), secondary);
  EXPECT_EQ(Ioc().targets[0].data.at(0), Pattern(1));
  EXPECT_EQ(Ioc().boot_device, Ioc().targets[0].sas_address);
  // A count of 1 shows that the new address was written once, directly, and not cleared first and
  // then set.
  EXPECT_EQ(Ioc().boot_writes, 1u);
}

struct BootCase {
  const char* name;
  const char* type;
  const char* boot;  // before
  uint64_t after;
  // Tells a boot device that was left alone from one rewritten with the same value; the final
  // address alone could not show the difference.
  unsigned writes;
};

class DefaultsBoot : public RaidTest, public ::testing::WithParamInterface<BootCase> {};

TEST_P(DefaultsBoot, BootDeviceFollowsTheDeletedVolume) {
  // The mirror takes two members, the other types three. All three disks exist in each case, so
  // with IM target 2 stays outside the volume and can be the boot device in the last row.
  json members = std::string(GetParam().type) == "IM" ? json{0, 1} : json{0, 1, 2};
  json c = Controller(
      true, 3,
      {{"volumes",
        json::array({{{"id", 0}, {"type", GetParam().type}, {"members", members}, {"wwid", "0x5000000000ABCDEF"}}})},
       {"boot_device", GetParam().boot}});
  ASSERT_TRUE(Boot(c));
  Outcome o = Run({"0", "defaults", "noprompt"});
  ASSERT_EQ(o.exit, 0) << o;
  EXPECT_EQ(Ioc().boot_device, GetParam().after);
  EXPECT_EQ(Ioc().boot_writes, GetParam().writes);
}

// Only the plain mirror hands the boot device on, to 0x5000C50000000000, the address of target 0.
// For the enhanced mirror and the stripe it becomes 0. A boot device that is not the deleted
// volume stays as it was, without a write.
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultsBoot,
    ::testing::Values(BootCase{"MirrorToItsPrimary", "IM", "0x5000000000ABCDEF", 0x5000C50000000000ull, 1},
                      BootCase{"EnhancedMirrorCleared", "IME", "0x5000000000ABCDEF", 0, 1},
                      BootCase{"StripeCleared", "IS", "0x5000000000ABCDEF", 0, 1},
                      BootCase{"OtherBootDeviceKept", "IM", "0x5000C50000000002", 0x5000C50000000002ull, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Having nothing to delete counts as success here, unlike STATUS, which fails on a controller
// without volumes.
TEST_F(RaidTest, DefaultsOnAnEmptyControllerSendsNoRaidAction) {
  ASSERT_TRUE(Boot(Controller(false, 2)));
  Outcome o = Run({"0", "defaults", "noprompt"});
  EXPECT_EQ(o.exit, 0) << o;
  EXPECT_TRUE(RaidActions().empty());
}

TEST_F(RaidTest, DefaultsPromptsForAnyOtherFourthArgument) {
  ASSERT_TRUE(Boot(Controller(false, 2, {{"volumes", json::array({Im01()})}})));
  // An unknown word is not a usage error for DEFAULTS; it just does not suppress the questions.
  // With no input the first question goes unanswered, which counts as a refusal, and the volume
  // must survive.
  Outcome o = Run({"0", "defaults", "now"});
  EXPECT_EQ(o.exit, 1) << o;
  EXPECT_NE(o.out.find("You are about to set defaults on a controller. This command will\nalso delete any existing "
                       "IR volumes.\n\n"),
            std::string::npos);
  EXPECT_EQ(o.err,
            "zandu: you must answer \"YES\" or \"yes\" to proceed; operation aborted!\n" + std::string(kCommandFailed));
  EXPECT_EQ(Ioc().volumes.size(), 1u);
  // Runs against the same controller, still holding its volume from the refused attempt. As with
  // FORMAT, the second question must be answered with no to go on.
  o = Run({"0", "defaults"}, "YES\nNO\n");
  EXPECT_EQ(o.exit, 0) << o;
  EXPECT_TRUE(Ioc().volumes.empty());
}

TEST_F(RaidTest, DefaultsStopsAtARefusedDeletion) {
  // The fault lets one deletion through (after = 1) and refuses the next, so the command fails
  // halfway. What has been deleted by then is not restored.
  json c = Controller(false, 4,
                      {{"volumes", json::array({Im01(), {{"id", 2}, {"members", {2, 3}}}})},
                       {"faults", json::array({{{"do", "action_status"},
                                                {"function", "raid_action"},
                                                {"action", MPI_RAID_ACTION_DELETE_VOLUME},
                                                {"after", 1}}})}});
  ASSERT_TRUE(Boot(c));
  Outcome o = Run({"0", "defaults", "noprompt"});
  EXPECT_EQ(o.exit, 1) << o;
  EXPECT_EQ(o.out, ZANDU_BANNER "\nzandu: Volume delete failed.\n");
  EXPECT_EQ(o.err, "zandu: Couldn't remove existing IR volume!\n" + std::string(kCommandFailed));
  ASSERT_EQ(Ioc().volumes.size(), 1u);  // the first went, the second stays
  EXPECT_EQ(Ioc().volumes[0].id, 2);
}

TEST_F(RaidTest, DefaultsUsage) {
  ASSERT_TRUE(Boot(Controller(false, 1)));
  // One argument too many gives the usage text without a message in front, so standard error
  // starts with the banner.
  Outcome o = Run({"0", "defaults", "noprompt", "now"});
  EXPECT_EQ(o.exit, 1);
  EXPECT_EQ(
      o.err,
      ZANDU_BANNER
          "\n  zandu <controller #> DEFAULTS [noprompt]\n    where <controller #> is:\n      Number between 0 and "
          "255\n    where noprompt is an optional argument that eliminates\n      warnings and prompts\n\n" +
          std::string(kCommandFailed));
}

// --- HOTSPARE --------------------------------------------------------------------------

const char kSpareMade[] = "zandu: Hot Spare created successfully.\n";
// The outcome goes to standard output and the reason to standard error, so a refusal is checked on
// both streams.
const char kSpareFailed[] = "zandu: Hot Spare create failed.\n";

TEST_F(RaidTest, HotspareJoinsThePool) {
  // The max_lba given to the mirror is the size the new spare is measured against; the
  // SmallerThanTheMirror row uses the same value with a disk that is too small.
  ASSERT_TRUE(Boot(Controller(false, 3, {{"volumes", json::array({Im01({{"max_lba", 1000000}})})}})));
  Outcome o = Run({"0", "hotspare", "2"});
  EXPECT_EQ(o.exit, 0) << o;
  EXPECT_EQ(o.out, ZANDU_BANNER "\n" + std::string(kSpareMade));
  bool found = false;
  // The map is keyed by physical disk number, which need not equal the target id, so the entry has
  // to be searched for by target.
  for (auto& [num, pd] : Ioc().phys_disks)
    if (pd.target == 2) {
      found = true;
      EXPECT_EQ(pd.hot_spare_pool, 1);
    }
  EXPECT_TRUE(found);
}

struct SpareCase {
  const char* name;
  json controller;
  const char* id;
  const char* err;
};

class HotspareRefusal : public RaidTest, public ::testing::WithParamInterface<SpareCase> {};

TEST_P(HotspareRefusal, MakesNoSpare) {
  ASSERT_TRUE(Boot(GetParam().controller));
  // Taken before the command runs. A new spare shows up as a further physical disk, so an
  // unchanged count proves that a refused command left no entry behind.
  size_t disks = Ioc().phys_disks.size();
  Outcome o = Run({"0", "hotspare", GetParam().id});
  EXPECT_EQ(o.exit, 1) << o;
  EXPECT_EQ(o.out, ZANDU_BANNER "\n" + std::string(kSpareFailed)) << o;
  EXPECT_EQ(o.err, std::string(GetParam().err) + kCommandFailed) << o;
  EXPECT_EQ(Ioc().phys_disks.size(), disks);
}

json SpareController(bool sas, json targets, json volumes, json extra = json::object()) {
  // The disks come from the explicit list, which lets a row spoil a single one. As in Im01, keys
  // in extra are added or replace those already set.
  json c = Controller(sas, 0, {{"targets", targets}, {"volumes", volumes}});
  for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
  return c;
}

// With the mirror on 0 and 1, disks 2 and 3 stay free: one to be named on the command line, one to
// serve as an existing spare.
json FourDisks() { return json::array({Disk(0), Disk(1), Disk(2), Disk(3)}); }

// Each row breaks one condition and leaves the others met, so its message identifies the check
// that fired. In the last row the share is 900000 / 3 = 300000 blocks, twice that is 600000, and
// the disk has exactly 600000; the reserve on top makes it too small. Lowering the reserve to
// nothing would let it pass.
INSTANTIATE_TEST_SUITE_P(
    Table, HotspareRefusal,
    ::testing::Values(
        SpareCase{"NoVolume", Controller(false, 3), "2",
                  "zandu: No IM/IME volumes present! Cannot create HOTSPARE without a volume.\n"},
        SpareCase{"OnlyAStripe", SpareController(false, FourDisks(), json::array({Im01({{"type", "IS"}})})), "2",
                  "zandu: No IM/IME volumes present! Cannot create HOTSPARE without a volume.\n"},
        SpareCase{"SpareExists",
                  SpareController(false, FourDisks(), json::array({Im01()}),
                                  {{"hot_spares", json::array({{{"target", 3}}})}}),
                  "2", "zandu: hot spare disk already exists!\n"},
        SpareCase{
            "SataSpareForSasMirror",
            SpareController(true, json::array({Disk(0), Disk(1), Disk(2, {{"sata", true}})}), json::array({Im01()})),
            "2", "zandu: hot spare disk type does not match with disks in volume!\n"},
        SpareCase{"VolumeId", SpareController(false, FourDisks(), json::array({Im01()})), "0",
                  "zandu: SCSI ID (0) specified is that of a IR volume!\n"},
        SpareCase{"NothingThere", SpareController(false, FourDisks(), json::array({Im01()})), "9",
                  "zandu: no device with a SCSI ID = 9 was found!\n"},
        SpareCase{
            "CdRom",
            SpareController(false, json::array({Disk(0), Disk(1), Disk(2, {{"type", 5}})}), json::array({Im01()})), "2",
            "zandu: SCSI device is not a fixed media disk drive!\n"},
        SpareCase{"NotReady",
                  SpareController(false, json::array({Disk(0), Disk(1), Disk(2, {{"not_ready", true}})}),
                                  json::array({Im01()})),
                  "2", "zandu: unable to get drive capacity data!\n"},
        SpareCase{"BlocksOf520Bytes",
                  SpareController(false, json::array({Disk(0), Disk(1), Disk(2, {{"block_size", 520}})}),
                                  json::array({Im01()})),
                  "2", "zandu: disk drive's block size is not 512!\n"},
        SpareCase{"SmallerThanTheMirror",
                  SpareController(false, json::array({Disk(0), Disk(1), Disk(2, {{"blocks", 1000000}})}),
                                  json::array({Im01({{"max_lba", 1000000}})})),
                  "2", "zandu: disk drive's capacity is too small!\n"},
        // An enhanced mirror needs its share per disk twice over plus the reserve.
        SpareCase{
            "SmallerThanTheEnhancedMirrorsShare",
            SpareController(false, json::array({Disk(0), Disk(1), Disk(2), Disk(3, {{"blocks", 600000}})}),
                            json::array({{{"id", 0}, {"type", "IME"}, {"members", {0, 1, 2}}, {"max_lba", 900000}}})),
            "3", "zandu: disk drive's capacity is too small!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A boot disk that becomes a hot spare no longer names the boot device.
TEST_F(RaidTest, HotspareFromTheBootDiskClearsTheBootDevice) {
  // 0x5000C50000000002 is the address of target 2, the disk about to become the spare.
  ASSERT_TRUE(Boot(Controller(true, 3, {{"volumes", json::array({Im01()})}, {"boot_device", "0x5000C50000000002"}})));
  Outcome o = Run({"0", "hotspare", "2"});
  ASSERT_EQ(o.exit, 0) << o;
  EXPECT_EQ(Ioc().boot_device, 0u);
  EXPECT_EQ(Ioc().boot_writes, 1u);
}

TEST_F(RaidTest, HotspareAndRebuildStopAtOnceOnABadId) {
  // These cases run the tool as a separate process, since an exit() inside it would end the test
  // program as well. Both 17 and 99 lie above the limit of 16, and an empty string is refused and
  // not read as 0.
  json scenario = Scenario(json::array({Controller(false, 3, {{"volumes", json::array({Im01()})}})}));
  struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"0", "hotspare", "x2"}, "zandu: bad SCSI target ID \"x2\"! \n "},
      {{"0", "hotspare", "17"}, "zandu: bad SCSI target ID \"17\"! \n "},
      {{"0", "rebuild", "99"}, "zandu: bad Volume ID \"99\"! Must be between 0 and 16 inclusively.\n"},
      {{"0", "rebuild", ""}, "zandu: bad Volume ID \"\"! Must be between 0 and 16 inclusively.\n"},
  };
  // The program ends by exit() inside the tool, with its simulated system
  // still alive: the system goes with it all the same.
  vztest::TempDir tmp("zandutmp");
  for (auto& c : cases) {
    vztest::RunOptions options;
    // Points temporary files of the child process at a directory that the test owns and can list
    // afterwards.
    options.env = {"TMPDIR=" + tmp.Path()};
    vztest::RunResult r = RunSimJson(scenario, c.args, options);
    EXPECT_TRUE(r.Exited(1)) << r;
    EXPECT_EQ(r.err, c.err) << r;
    EXPECT_EQ(r.out, ZANDU_BANNER "\n") << r;
  }
  // An empty listing after all four runs shows that the simulated system removed its files
  // although the tool never returned.
  EXPECT_EQ(tmp.List(), std::vector<std::string>());
}

// --- SETONLINE / SETOFFLINE ---------------------------------------------------------------

// A SAS controller with two enclosures: targets 0-3 in the first (slots 0-3),
// 4-7 in the second (slots 0-3); an IM volume over 4 and 5, an IS volume over
// 0 and 1, a spare on 6.
json TwoEnclosures(json extra_target = json()) {
  json targets = json::array();
  // Slots start again at 0 in the second enclosure, so target 5 has handle 2 and slot 5 % 4 = 1.
  // The command line counts enclosures from 0, which makes the same disk 1:1.
  for (int i = 0; i < 8; ++i) targets.push_back(Disk(i, {{"enclosure_handle", i < 4 ? 1 : 2}, {"slot", i % 4}}));
  // The default json() is null and means no ninth disk. The check is needed because push_back
  // would add the null as a target.
  if (!extra_target.is_null()) targets.push_back(extra_target);
  // The mirror is listed before the stripe although its id is higher, so volumes[0] in the tests
  // below is the mirror. Target 7 belongs to nothing.
  return Controller(
      true, 0,
      {{"targets", targets},
       {"max_phys_disks", 8},
       {"enclosures", json::array({{{"handle", 1}}, {{"handle", 2}}})},
       {"volumes", json::array({{{"id", 4}, {"members", {4, 5}}}, {{"id", 0}, {"type", "IS"}, {"members", {0, 1}}}})},
       {"hot_spares", json::array({{{"target", 6}}})}});
}

// Translates a target id into the physical disk number that the RAID actions carry. Returns -1
// when the target is no physical disk, that is, neither a volume member nor a spare.
int PhysDiskOf(simmpt::Ioc& c, int target) {
  for (auto& [num, pd] : c.phys_disks)
    if (pd.target == target) return num;
  return -1;
}

TEST_F(RaidTest, SetofflineByEnclosureAndBayThenOnlineById) {
  ASSERT_TRUE(Boot(TwoEnclosures()));
  int pd = PhysDiskOf(Ioc(), 5);
  // Enclosure 1, bay 1 is target 5, the mirror's second member.
  Outcome o = Run({"0", "setoffline", "1:1"});
  EXPECT_EQ(o.exit, 0) << o;
  EXPECT_EQ(o.out, ZANDU_BANNER "\nzandu: Setoffline command successful.\n");
  EXPECT_EQ(Ioc().phys_disks.at(pd).state, MPI_PHYSDISK0_STATUS_OFFLINE_REQUESTED);
  // Losing one of its two members leaves the mirror degraded, not failed.
  EXPECT_EQ(Ioc().volumes[0].state, MPI_RAIDVOL0_STATUS_STATE_DEGRADED);
  // Actions add up over several runs on one controller, so the latest is the one to look at.
  EXPECT_EQ(RaidActions().back(), (Action{MPI_RAID_ACTION_PHYSDISK_OFFLINE, pd, 0, 0}));
  // Names the same disk in the other form, by target id, and in hexadecimal to show that the
  // prefix is accepted.
  o = Run({"0", "SETONLINE", "0x5"});
  EXPECT_EQ(o.exit, 0) << o;
  EXPECT_EQ(o.out, ZANDU_BANNER "\nzandu: Setonline command successful.\n");
  EXPECT_EQ(Ioc().phys_disks.at(pd).state, MPI_PHYSDISK0_STATUS_ONLINE);
  EXPECT_EQ(RaidActions().back(), (Action{MPI_RAID_ACTION_PHYSDISK_ONLINE, pd, 0, 0}));
}

struct OnlineCase {
  const char* name;
  const char* disk;
  const char* err;
  // A disk added to the two enclosures, or null for none; only the row with a doubly used slot
  // needs one.
  json extra_target;
};

class SetofflineRefusal : public RaidTest, public ::testing::WithParamInterface<OnlineCase> {};

TEST_P(SetofflineRefusal, TakesNothingOffline) {
  ASSERT_TRUE(Boot(TwoEnclosures(GetParam().extra_target)));
  Outcome o = Run({"0", "setoffline", GetParam().disk});
  EXPECT_EQ(o.exit, 1) << o;
  EXPECT_EQ(o.out, ZANDU_BANNER "\nzandu: Setoffline command failed.\n");
  EXPECT_EQ(o.err, std::string(GetParam().err) + kCommandFailed);
  // Looks for the offline action alone, so other RAID actions sent while the disk is being looked
  // up would not fail the test.
  for (const Action& a : RaidActions()) EXPECT_NE(a.action, MPI_RAID_ACTION_PHYSDISK_OFFLINE) << a;
}

// A colon in the argument selects the enclosure and bay form, anything else is read as a target
// id. Enclosures are 0 and 1 here, so 2:1 names the first that does not exist. Extra target 9
// shares handle 2, slot 1 with target 5, which makes 1:1 ambiguous. The last three rows name real
// disks that are not mirror members: 0:1 is in the stripe, 6 is the spare, 7 is unused.
INSTANTIATE_TEST_SUITE_P(
    Table, SetofflineRefusal,
    ::testing::Values(
        OnlineCase{"BayMissing", "1:", "zandu: Invalid Encl:Bay value specified for disk : \"1:\"!\n", json()},
        OnlineCase{"EnclosureNotANumber", "x:3", "zandu: Invalid Encl:Bay value specified for disk : \"x:3\"!\n",
                   json()},
        OnlineCase{"NoSuchEnclosure", "2:1", "zandu: Invalid Enclosure ID specified for disk : \"2:1\"!\n", json()},
        OnlineCase{"EmptySlot", "1:7", "zandu: Invalid SlotNumber specified for disk : \"1:7\"!\n", json()},
        OnlineCase{"TwoDisksInOneSlot", "1:1",
                   "zandu: Multiple disks exists in SlotNumber specified for disk : \"1:1\"!\n",
                   Disk(9, {{"enclosure_handle", 2}, {"slot", 1}})},
        OnlineCase{"IdNotANumber", "5x", "zandu: Invalid targetId specified for disk : \"5x\"!\n", json()},
        OnlineCase{"IdNegative", "-1", "zandu: Invalid targetId specified for disk : \"-1\"!\n", json()},
        OnlineCase{"IdAboveTheTargets", "129", "zandu: Invalid targetId specified for disk : \"129\"!\n", json()},
        OnlineCase{"StripeMember", "0:1", "zandu: Cannot bring a physdisk in IS volume Offline/Online!\n", json()},
        OnlineCase{"HotSpare", "6", "zandu: Cannot make a HOTSPARE disk Offline/Online!\n", json()},
        OnlineCase{"NotInAVolume", "7", "zandu: Couldn't find disk in a volume with SCSI Id: 7!\n", json()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RaidTest, SetonlineUsage) {
  ASSERT_TRUE(Boot(Controller(false, 1)));
  // The missing disk argument gives the usage text straight away, with no message before the
  // banner.
  Outcome o = Run({"0", "setonline"});
  EXPECT_EQ(o.exit, 1);
  EXPECT_EQ(
      o.err,
      ZANDU_BANNER
          "\n  zandu <controller #> SETONLINE <SCSI ID> / (Encl:Bay)\n    where <controller #> is:\n      Number "
          "between 0 and 255,\n    <Encl:Bay> is any valid Enclosure:Bay pair of a physical disk\n      which you "
          "want to bring to online\n    OR\n    <SCSI ID> is any valid ID of a physical disk\n      which you want "
          "to bring to online\n\n" +
          std::string(kCommandFailed));
}

// --- REBUILD --------------------------------------------------------------------------------

// The mirror's second member goes offline and online again; the volume then
// resynchronises and STATUS shows it.
TEST_F(RaidTest, RebuildRestartsTheMirrorsResync) {
  ASSERT_TRUE(Boot(Controller(false, 3, {{"volumes", json::array({Im01({{"max_lba", 999999}})})}})));
  // Members are held as physical disk numbers, not target ids, and can be compared with the second
  // field of an action directly.
  int second = Ioc().volumes[0].members[1];
  Outcome o = Run({"0", "rebuild", "0"});
  EXPECT_EQ(o.exit, 0) << o;
  EXPECT_EQ(o.out, ZANDU_BANNER "\nzandu: Rebuild command successful.\n");
  // The order matters: the disk must be taken offline first, as it is its return that starts the
  // resync. The exact list also shows that the first member, which holds the data to copy from, is
  // not touched.
  std::vector<Action> want = {{MPI_RAID_ACTION_PHYSDISK_OFFLINE, second, 0, 0},
                              {MPI_RAID_ACTION_PHYSDISK_ONLINE, second, 0, 0}};
  EXPECT_EQ(RaidActions(), want);
  // Asks the same controller, where the resync has only just begun, hence 0.00%.
  o = Run({"0", "status"});
  EXPECT_EQ(o.exit, 0) << o;
  EXPECT_NE(o.out.find("  Current operation                       : Synchronize\n"), std::string::npos) << o;
  EXPECT_NE(o.out.find("  Percentage complete                     : 0.00%\n"), std::string::npos) << o;
  // A second rebuild while it runs is refused.
  o = Run({"0", "rebuild", "0"});
  // The refusal depends on the state left by the first rebuild, so this step cannot be moved into
  // a test of its own without setting up a resync.
  EXPECT_EQ(o.exit, 1) << o;
  EXPECT_EQ(o.err, "zandu: Volume is Resyncing! Cannot start rebuild at this time.\n" + std::string(kCommandFailed));
  EXPECT_EQ(o.out, ZANDU_BANNER "\nzandu: Rebuild command failed.\n");
}

TEST_F(RaidTest, RebuildRefusesWhatIsNoMirror) {
  // Volume 0 is a proper mirror that must not be rebuilt by mistake when another id is given. Id 2
  // is a stripe; id 5 is within the accepted range but no volume has it.
  ASSERT_TRUE(Boot(
      Controller(false, 4, {{"volumes", json::array({Im01(), {{"id", 2}, {"type", "IS"}, {"members", {2, 3}}}})}})));
  struct {
    const char* id;
    const char* err;
  } cases[] = {{"2", "zandu: Volume ID (2) specified is not of type IM or IME!\n"},
               {"5", "zandu: Volume ID (5) specified does not exist!\n"}};
  for (auto& c : cases) {
    Outcome o = Run({"0", "rebuild", c.id});
    EXPECT_EQ(o.exit, 1) << o;
    EXPECT_EQ(o.err, std::string(c.err) + kCommandFailed);
    EXPECT_EQ(o.out, ZANDU_BANNER "\nzandu: Rebuild command failed.\n");
  }
  // Checked once after both cases, since the actions of the two runs would have added up.
  EXPECT_TRUE(RaidActions().empty());
}

}  // namespace
}  // namespace zandutest
