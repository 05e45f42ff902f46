// CREATE: arguments, prompts, sizes, candidate checks, the volume the
// controller ends up with, and what a refused creation leaves behind.
#include <cstring>

#include "zandu_raid.h"

namespace zandutest {
namespace {

// Exercises volume creation from the argument checks to the state the simulated controller ends up
// in. A test boots a controller described in JSON, runs "create" and then looks at three things:
// the messages, the volumes and physical disks held by Ioc(), and the RAID actions that were sent.
// Refusals must leave the configuration as it was; successful runs are checked for size, member
// order, volume ID and boot device. Tests that boot more than once shut the simulator down between
// rounds, since each round needs a controller without the previous volume.
const char kCreateUsageHead[] = ZANDU_BANNER "\n  The format of the CREATE command is\n";
const char kFailed[] = "zandu: Volume creation failed.\n";
const char kCreated[] = "zandu: Volume created successfully.\n";

// The out_tail tells at which stage the refusal came. The end of the usage text means a wrong
// number of arguments, the bare banner means that the arguments or the controller ruled the
// request out, and kFailed means that the chosen disks or the resulting size did.
struct RefusalCase {
  const char* name;
  json controller;
  std::vector<std::string> args;  // after "0 create"
  const char* err;                // standard error starts with this
  const char* out_tail;           // standard output ends with this
};

class CreateRefusal : public RaidTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CreateRefusal, NamesTheProblemAndChangesNothing) {
  const RefusalCase& c = GetParam();
  ASSERT_TRUE(Boot(c.controller));
  // Some cases start with volumes in place, so the counts are compared with those before the run
  // and not with zero.
  size_t volumes = Ioc().volumes.size(), disks = Ioc().phys_disks.size();
  std::vector<std::string> args = {"0", "create"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Outcome o = Run(args);
  EXPECT_EQ(o.exit, 1) << o;
  EXPECT_EQ(o.err.compare(0, std::strlen(c.err), c.err), 0) << o;
  // The status line is searched for anywhere, because it comes after the specific message that the
  // previous check matched at the start.
  EXPECT_NE(o.err.find("zandu: command failed; program status = 0x1!\n"), std::string::npos) << o;
  // Keeps the subtraction below from wrapping around when the output is shorter than expected.
  ASSERT_GE(o.out.size(), std::strlen(c.out_tail));
  EXPECT_EQ(o.out.substr(o.out.size() - std::strlen(c.out_tail)), c.out_tail) << o;
  EXPECT_EQ(Ioc().volumes.size(), volumes);
  EXPECT_EQ(Ioc().phys_disks.size(), disks);
  // Equal counts alone would also pass if a volume had been created and deleted again. This loop
  // makes sure that creation was not even requested.
  for (const Action& a : RaidActions()) EXPECT_NE(a.action, MPI_RAID_ACTION_CREATE_VOLUME) << a;
}

// Wraps a single volume description in the array that the scenario expects.
json WithVolume(bool sas, int disks, json volume) {
  return Controller(sas, disks, {{"volumes", json::array({volume})}});
}

// The cases lead from the argument count through firmware, type, size and options to the
// individual disks. Type and option words are reported in lower case ("Raid5" as "raid5"), whereas
// a size is repeated as typed ("100MB"). In MultiVolumeDiskLimitOnSas the 3 members of the
// existing volume and 8 new disks make 11, which is refused even though max_phys_disks is 16. A
// request of 64 MB on SAS leaves nothing usable after the reserve; the ImMaxSmallSas size case
// shows that this reserve is 131072 blocks, 64 MB.
INSTANTIATE_TEST_SUITE_P(
    Table, CreateRefusal,
    ::testing::Values(
        RefusalCase{"TooFewArguments",
                    Controller(false, 2),
                    {"im", "max", "0"},
                    "zandu: Incorrect number of command line parameters for 'CREATE' command!\n",
                    "          warnings and prompts\n\n"},
        RefusalCase{"TooManyArguments",
                    Controller(false, 2),
                    {"is", "max", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "qsync"},
                    "zandu: Incorrect number of command line parameters for 'CREATE' command!\n",
                    "          warnings and prompts\n\n"},
        RefusalCase{"InitiatorOnlyFirmware",
                    Controller(false, 2, {{"capabilities", 0}}),
                    {"im", "max", "0", "1", "noprompt"},
                    "zandu: Controller specified by controller number \"0\"\n    has initiator-only firmware. If you "
                    "wish to create\n    a RAID volume, please flash IM or IME or IS enabled firmware\n    before "
                    "attempting this operation again\n",
                    ZANDU_BANNER "\n"},
        RefusalCase{"TwoVolumesAlready",
                    Controller(false, 4,
                               {{"volumes", json::array({{{"id", 0}, {"members", {0, 1}}},
                                                         {{"id", 2}, {"members", {2, 3}}}})}}),
                    {"im", "max", "0", "1", "noprompt"},
                    "zandu: Controller specified by controller number \"0\"\n    already has a RAID volume. Use the "
                    "DEFAULTS command\n    to delete this volume if wish to create a new volume\n",
                    ZANDU_BANNER "\n"},
        RefusalCase{"UnknownVolumeType",
                    Controller(false, 2),
                    {"Raid5", "max", "0", "1", "noprompt"},
                    "zandu: Invalid RAID volume type specified  \"raid5\"!\n",
                    ZANDU_BANNER "\n"},
        RefusalCase{"ImNotInFirmware",
                    Controller(false, 2, {{"capabilities", 3}}),
                    {"IM", "max", "0", "1", "noprompt"},
                    "zandu: Requested volume type \"im\" cannot be supported by\n    current controller firmware.\n",
                    ZANDU_BANNER "\n"},
        RefusalCase{"ImeNotInFirmware",
                    Controller(false, 3, {{"capabilities", 5}}),
                    {"ime", "max", "0", "1", "2", "noprompt"},
                    "zandu: Requested volume type \"ime\" cannot be supported by\n    current controller firmware\n",
                    ZANDU_BANNER "\n"},
        RefusalCase{"SizeWordNotMax",
                    Controller(false, 2),
                    {"im", "most", "0", "1", "noprompt"},
                    "zandu: Invalid size specification. It must be either \n    'MAX' or a valid size in mega "
                    "bytes.\n",
                    ZANDU_BANNER "\n"},
        RefusalCase{"SizeWithTrailingCharacters",
                    Controller(false, 2),
                    {"im", "100MB", "0", "1", "noprompt"},
                    "zandu: Invalid size specification \"100MB\"!\n",
                    ZANDU_BANNER "\n"},
        RefusalCase{"SizeZero",
                    Controller(false, 2),
                    {"im", "0", "0", "1", "noprompt"},
                    "zandu: Invalid size specification \"0\"!\n",
                    ZANDU_BANNER "\n"},
        RefusalCase{"SizeNegative",
                    Controller(false, 2),
                    {"im", "-5", "0", "1", "noprompt"},
                    "zandu: Invalid size specification \"-5\"!\n",
                    ZANDU_BANNER "\n"},
        RefusalCase{"UnknownSyncOption",
                    Controller(false, 2),
                    {"im", "max", "0", "1", "Fast", "noprompt"},
                    "zandu: Invalid sync option specified  \"fast\"!\n",
                    ZANDU_BANNER "\n"},
        RefusalCase{"OneId",
                    Controller(false, 2),
                    {"im", "max", "0", "qsync", "noprompt"},
                    "zandu: incorrect number of SCSI ID's specified!\n",
                    ZANDU_BANNER "\n"},
        RefusalCase{"SevenIdsOnParallelScsi",
                    Controller(false, 7),
                    {"is", "max", "0", "1", "2", "3", "4", "5", "6", "noprompt"},
                    "zandu: incorrect number of SCSI ID's specified!\n",
                    ZANDU_BANNER "\n"},
        RefusalCase{"ThreeIdsForIm",
                    Controller(false, 3),
                    {"im", "max", "0", "1", "2", "noprompt"},
                    "zandu: incorrect number of SCSI ID's specified\n",
                    ZANDU_BANNER "\n"},
        RefusalCase{"TwoIdsForIme",
                    Controller(false, 3),
                    {"ime", "max", "0", "1", "noprompt"},
                    "zandu: incorrect number of SCSI ID's specified\n",
                    ZANDU_BANNER "\n"},
        RefusalCase{"IdNotANumber",
                    Controller(false, 2),
                    {"im", "max", "x1", "1", "noprompt"},
                    "zandu: Invalid SCSI ID specified for disk 0 : \"x1\"!\n",
                    kFailed},
        RefusalCase{"IdBeyondTheTargets",
                    Controller(false, 2),
                    {"im", "max", "17", "1", "noprompt"},
                    "zandu: Invalid SCSI ID specified for disk 0 : \"17\"!\n",
                    kFailed},
        RefusalCase{"IdOfAVolume",
                    WithVolume(false, 4, {{"id", 0}, {"members", {0, 1}}}),
                    {"im", "max", "2", "0", "noprompt"},
                    "zandu: Disk ID specified (0) cannot be used as RAID member as\n        it is a valid Volume ID.\n",
                    kFailed},
        RefusalCase{"HiddenMemberOfAVolume",
                    WithVolume(false, 4, {{"id", 0}, {"members", {0, 1}}}),
                    {"im", "max", "2", "1", "noprompt"},
                    "zandu: Disk ID specified (1) cannot be used a RAID member as \n    it is not a functional fixed "
                    "HDD.\n",
                    kFailed},
        RefusalCase{"RemovableDisk",
                    Controller(false, 0,
                               {{"targets", json::array({Disk(0), Disk(3, {{"removable", true}})})}}),
                    {"im", "max", "0", "3", "noprompt"},
                    "zandu: Disk ID specified (3) cannot be used a RAID member as \n    it is not a functional fixed "
                    "HDD.\n",
                    kFailed},
        RefusalCase{"CdRom",
                    Controller(false, 0, {{"targets", json::array({Disk(0), Disk(5, {{"type", 5}})})}}),
                    {"im", "max", "0", "5", "noprompt"},
                    "zandu: Disk ID specified (5) cannot be used a RAID member as \n    it is not a functional fixed "
                    "HDD.\n",
                    kFailed},
        RefusalCase{"NoDeviceThere",
                    Controller(false, 1),
                    {"im", "max", "0", "9", "noprompt"},
                    "zandu: Disk ID specified (9) cannot be used a RAID member as \n    it is not a functional fixed "
                    "HDD.\n",
                    kFailed},
        RefusalCase{"BlocksOf520Bytes",
                    Controller(false, 0,
                               {{"targets", json::array({Disk(0), Disk(4, {{"block_size", 520}})})}}),
                    {"im", "max", "0", "4", "noprompt"},
                    "zandu: Disk ID specified (4) cannot be used a RAID member due\n       to a block size other "
                    "than 512 Bytes.\n",
                    kFailed},
        RefusalCase{"SasAndSataMixed",
                    Controller(true, 0, {{"targets", json::array({Disk(0), Disk(1, {{"sata", true}})})}}),
                    {"im", "max", "0", "1", "noprompt"},
                    "zandu: Drives specified cannot be used a RAID member as \n        they are a mix of SAS and "
                    "SATA type drives.\n",
                    kFailed},
        RefusalCase{"SameIdTwiceForIm",
                    Controller(false, 2),
                    {"im", "max", "1", "1", "noprompt"},
                    "zandu: Primary and Secondary ID's are the same!\n",
                    kFailed},
        RefusalCase{"SameIdTwiceForIme",
                    Controller(false, 3),
                    {"ime", "max", "0", "2", "0", "noprompt"},
                    "zandu: Duplicate SCSI ID's specified as RAID volume candidates!\n",
                    kFailed},
        RefusalCase{"SameIdTwiceForIs",
                    Controller(false, 3),
                    {"is", "max", "2", "2", "noprompt"},
                    "zandu: Duplicate SCSI ID's specified as RAID volume candidates!\n",
                    kFailed},
        RefusalCase{"MultiVolumeDiskLimitOnSas",
                    Controller(true, 11,
                               {{"max_phys_disks", 16},
                                {"volumes", json::array({{{"id", 0}, {"type", "IME"}, {"members", {0, 1, 2}}}})}}),
                    {"is", "max", "3", "4", "5", "6", "7", "8", "9", "10", "noprompt"},
                    "zandu: Incorrect number of SCSI ID's specified;Exceeds total disks for multi-volume!\n",
                    ZANDU_BANNER "\n"},
        RefusalCase{"StripeBeyondTwoTerabytes",
                    Controller(true, 0, {{"max_phys_disks", 8}, {"targets", [] {
                                           // The table needs an expression, so a lambda called on
                                           // the spot builds the list.
                                           json t = json::array();
                                           // Each disk has 300 GB: 585937500 blocks of 512 bytes.
                                           // Eight of them make 4687500000 blocks, more than the
                                           // 4294967296 that 32 bits can count, although each disk
                                           // alone is well below the limit.
                                           for (int i = 0; i < 8; ++i) t.push_back(Disk(i, {{"blocks", 585937500}}));
                                           return t;
                                         }()}}),
                    {"is", "max", "0", "1", "2", "3", "4", "5", "6", "7", "noprompt"},
                    "zandu: Cannot create volume with size greater than 2TB\n",
                    kFailed},
        RefusalCase{"SizeInsideTheReserve",
                    Controller(true, 2),
                    {"im", "64", "0", "1", "noprompt"},
                    "zandu: The requested volume size is very small!\n",
                    kFailed}),
    [](const auto& info) { return std::string(info.param.name); });

// The complaint about the arguments goes to standard error, the help text itself to standard
// output after the banner.
TEST_F(RaidTest, CreateUsageGoesToStandardOutput) {
  ASSERT_TRUE(Boot(Controller(false, 2)));
  Outcome o = Run({"0", "create", "im"});
  EXPECT_EQ(o.out.compare(0, std::strlen(ZANDU_BANNER) + 1, ZANDU_BANNER "\n"), 0) << o;
  size_t usage = o.out.find(kCreateUsageHead);
  ASSERT_NE(usage, std::string::npos) << o;
  EXPECT_NE(o.out.find("          A list of SCSI Ids identifying the disk drives you wish to \n"), std::string::npos);
}

// The multi-volume sum refuses before any disk is asked anything.
TEST_F(RaidTest, MultiVolumeLimitAsksNoDisk) {
  // 3 members in use plus 8 requested exceed what several volumes may share.
  json c = Controller(true, 11, {{"volumes", json::array({{{"id", 0}, {"type", "IME"}, {"members", {0, 1, 2}}}})}});
  ASSERT_TRUE(Boot(c));
  // Booting may already have sent commands, so the log is emptied to count only those of this run.
  m_Sim.System().clear_ioctl_log();
  Outcome o = Run({"0", "create", "is", "max", "3", "4", "5", "6", "7", "8", "9", "10", "noprompt"});
  EXPECT_EQ(o.exit, 1) << o;
  // 0x12 is the SCSI INQUIRY command, with which a disk would be asked for its type. None may be
  // sent if the sum alone already rules the request out.
  EXPECT_EQ(ScsiCount(0x12), 0);
}

// The input is fed to the tool as standard input. An empty err matches any standard error, so for
// the accepted answers the exit status and the volume count carry the proof.
struct PromptCase {
  const char* name;
  const char* input;
  bool created;
  const char* err;  // standard error starts with this (empty: nothing)
};

class CreatePrompt : public RaidTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(CreatePrompt, OnlyTheExactAnswersProceed) {
  ASSERT_TRUE(Boot(Controller(false, 2)));
  Outcome o = Run({"0", "create", "im", "max", "0", "1"}, GetParam().input);
  EXPECT_EQ(o.exit, GetParam().created ? 0 : 1) << o;
  // Refusing either question must leave the controller without a volume; a yes to the first one
  // alone changes nothing.
  EXPECT_EQ(Ioc().volumes.size(), GetParam().created ? 1u : 0u);
  EXPECT_EQ(o.err.compare(0, std::strlen(GetParam().err), GetParam().err), 0) << o;
  // The first question is printed in all cases, also when there is no input to answer it.
  EXPECT_NE(o.out.find("You are about to create an IR volume. \n\nWARNING: Proceeding with this operation may cause "
                       "data loss or data\n         corruption. Are you sure you want to proceed (YES/NO)? "),
            std::string::npos)
      << o;
}

// Both texts come from ZanduConfirm: the first for the opening question, the second for the last
// chance to abort.
const char kYesRefused[] = "zandu: you must answer \"YES\" or \"yes\" to proceed; operation aborted!\n";
const char kNoRefused[] = "zandu: you must answer \"NO\" or \"no\" to proceed; operation aborted!\n";

// The second question asks whether to abort, so "NO" proceeds and "YES" stops. "NO " fails because
// PagesAnswer compares the whole line including its newline, and "Yes" fails because only the
// all-upper and all-lower spellings are accepted. End of input counts as a refusal at either
// question.
INSTANTIATE_TEST_SUITE_P(Table, CreatePrompt,
                         ::testing::Values(PromptCase{"UpperCase", "YES\nNO\n", true, ""},
                                           PromptCase{"LowerCase", "yes\nno\n", true, ""},
                                           PromptCase{"MixedCaseYes", "Yes\nNO\n", false, kYesRefused},
                                           PromptCase{"NoFollowedByBlank", "YES\nNO \n", false, kNoRefused},
                                           PromptCase{"SecondAnswerYes", "YES\nYES\n", false, kNoRefused},
                                           PromptCase{"NoInput", "", false, kYesRefused},
                                           PromptCase{"InputEndsAfterFirst", "yes\n", false, kNoRefused}),
                         [](const auto& info) { return std::string(info.param.name); });

// NOPROMPT anywhere from the sixth argument on, in any case, skips both questions.
TEST_F(RaidTest, NopromptSkipsTheQuestions) {
  // The second command line puts another option before the word, which shows that it need not come
  // directly after the disk IDs.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"0", "create", "im", "max", "0", "1", "NoPrompt"},
        std::vector<std::string>{"0", "create", "im", "max", "0", "1", "qsync", "NOPROMPT"}}) {
    // The first round uses up both disks, so each round starts with a new controller.
    ASSERT_TRUE(Boot(Controller(false, 2)));
    Outcome o = Run(args);
    EXPECT_EQ(o.exit, 0) << o;
    // The comparison covers the entire output, so any question text would make it fail.
    EXPECT_EQ(o.out, ZANDU_BANNER "\n" + std::string(kCreated)) << o;
    EXPECT_EQ(o.err, "");
    m_Sim.Shutdown();
  }
}

// One size calculation: disks of equal capacity, the words of the command line, and the last block
// expected for the volume.
struct SizeCase {
  const char* name;
  bool sas;
  int disks;
  // Capacity of each disk in blocks; 2048 blocks of 512 bytes make one MB.
  uint64_t blocks;
  std::vector<std::string> args;  // type, size, ids...
  // A block address and not a count, so it is one less than the number of blocks: 142131200 blocks
  // give 142131199.
  uint32_t max_lba;
};

class CreateSize : public RaidTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(CreateSize, VolumeGetsTheComputedLastBlock) {
  const SizeCase& c = GetParam();
  json targets = json::array();
  // The disks are described here one by one, which is why Controller is told to add none itself.
  for (int i = 0; i < c.disks; ++i) targets.push_back(Disk(i, {{"blocks", c.blocks}}));
  ASSERT_TRUE(Boot(Controller(c.sas, 0, {{"targets", targets}, {"max_phys_disks", 8}})));
  std::vector<std::string> args = {"0", "create"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back("noprompt");
  Outcome o = Run(args);
  ASSERT_EQ(o.exit, 0) << o;
  ASSERT_EQ(Ioc().volumes.size(), 1u);
  // The value is read from the simulated controller, so it shows what was really requested and not
  // what the tool printed.
  EXPECT_EQ(Ioc().volumes[0].max_lba, c.max_lba);
}

// Coerced disks have 69400 * 2048 = 142131200 blocks, and striping two doubles that to 284262400.
// Is1000MBOnFour: 2048000 / 4 = 512000 per disk, minus 128 in reserve is 511872, times 4 is
// 2047488 blocks. Ime1000MB: 2048000 * 2 / 3 = 1365333, minus 128 is 1365205, cut to a multiple of
// 128 is 1365120, and three disks holding two copies give 2047680. The expected values are one
// less. On SAS the reserve is larger: 2097152 - 131072 = 1966080 blocks. 0x3e8 is 1000, hence the
// same result as Im1000MB.
INSTANTIATE_TEST_SUITE_P(Table, CreateSize,
                         ::testing::Values(
                             // MAX on two 73 GB disks: coerced to the 69400 MB row.
                             SizeCase{"ImMaxOn73GB", false, 2, 143374650, {"im", "MAX", "0", "1"}, 142131199},
                             SizeCase{"Im1000MB", false, 2, 143374650, {"im", "1000", "0", "1"}, 2047870},
                             SizeCase{"ImHexSize", false, 2, 143374650, {"im", "0x3e8", "0", "1"}, 2047870},
                             // A size beyond the disks falls back to their (coerced) capacity.
                             SizeCase{"ImBeyondTheDisks", false, 2, 2097152, {"im", "4000000", "0", "1"}, 2097023},
                             SizeCase{"ImMaxSmallSas", true, 2, 2097152, {"im", "max", "0", "1"}, 1966079},
                             // Per disk: 1000 MB x 2 / 3 minus the reserve, in whole stripes.
                             SizeCase{"Ime1000MB", false, 3, 143374650, {"ime", "1000", "0", "1", "2"}, 2047679},
                             SizeCase{"IsMaxTwoDisks", false, 2, 143374650, {"is", "max", "0", "1"}, 284262399},
                             SizeCase{
                                 "Is1000MBOnFour", false, 4, 143374650, {"is", "1000", "0", "1", "2", "3"}, 2047487}),
                         [](const auto& info) { return std::string(info.param.name); });

// A primary whose partition reaches further than the request: the volume
// grows to keep the whole partition.
TEST_F(RaidTest, ImGrowsToThePrimarysPartition) {
  // Both disks have 4096 MB, so capacity does not limit the growth here.
  json targets = json::array({Disk(0, {{"blocks", 8388608}}), Disk(1, {{"blocks", 8388608}})});
  ASSERT_TRUE(Boot(Controller(false, 0, {{"targets", targets}})));
  std::vector<uint8_t> mbr(512, 0);
  // The partition table of a master boot record starts at byte 446. Within an entry, byte 0 is the
  // active flag, byte 4 the type, bytes 8 to 11 the first block and bytes 12 to 15 the number of
  // blocks.
  uint8_t* e = mbr.data() + 446;
  e[0] = 0x80;
  e[4] = 0x83;
  mpt_put32(e, 8, 63);
  // The entry stores a count: starting at 63, 4194241 blocks end at 63 + 4194241 - 1 = 4194303.
  mpt_put32(e, 12, 4194303 - 63 + 1);  // ends at block 4194303
  // Without the closing bytes 0x55 and 0xAA the sector would not be a valid partition table.
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  // Placed in block 0 of target 0, the disk named first on the command line and therefore the
  // primary.
  Ioc().targets[0].data[0] = mbr;
  Outcome o = Run({"0", "create", "im", "100", "0", "1", "noprompt"});
  ASSERT_EQ(o.exit, 0) << o;
  // The message gives 2047 MB because 4194303 / 2048 is rounded down.
  EXPECT_EQ(o.err,
            "zandu: Requested Volume size of 100MB is smaller than existing partition\n              on primary "
            "with size of 2047MB. Setting Volume size of 2047MB\n");
  ASSERT_EQ(Ioc().volumes.size(), 1u);
  // The volume ends exactly on the last block of the partition, far beyond the 100 MB requested,
  // which would be 204800 blocks.
  EXPECT_EQ(Ioc().volumes[0].max_lba, 4194303u);
}

TEST_F(RaidTest, ImRefusesASecondarySmallerThanThePrimarysPartition) {
  // The secondary has 2097152 blocks. The partition on the primary reaches block 2048 + 4194304 -
  // 1 = 4196351, about twice as far, so the secondary cannot mirror it.
  json targets = json::array({Disk(0, {{"blocks", 8388608}}), Disk(1, {{"blocks", 2097152}})});
  ASSERT_TRUE(Boot(Controller(false, 0, {{"targets", targets}})));
  std::vector<uint8_t> mbr(512, 0);
  // The partition is not marked active this time, so it has to be respected without the boot flag
  // as well.
  mbr[446] = 0x00;
  mbr[446 + 4] = 0x07;
  mpt_put32(mbr.data(), 446 + 8, 2048);
  mpt_put32(mbr.data(), 446 + 12, 4194304);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  Ioc().targets[0].data[0] = mbr;
  Outcome o = Run({"0", "create", "im", "max", "0", "1", "noprompt"});
  EXPECT_EQ(o.exit, 1) << o;
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(o.err.rfind("zandu: Couldn't use target 1 drive as a candidate for the raid volume\n", 0), 0u) << o;
  EXPECT_TRUE(Ioc().volumes.empty());
  // The refusal must come before physical disks are created, or else they have to be removed
  // again.
  EXPECT_TRUE(Ioc().phys_disks.empty());
}

// What the controller is asked to build, and what it then holds.
TEST_F(RaidTest, ImVolumeFromPrimaryAndSecondary) {
  ASSERT_TRUE(Boot(Controller(false, 4)));
  // The primary has the higher ID on purpose. This separates the member order, taken from the
  // command line, from the volume ID, taken from the lowest member.
  Outcome o = Run({"0", "create", "im", "max", "3", "1", "noprompt"});
  ASSERT_EQ(o.exit, 0) << o;
  EXPECT_EQ(o.out, ZANDU_BANNER "\n" + std::string(kCreated));
  ASSERT_EQ(Ioc().volumes.size(), 1u);
  const simmpt::Volume& v = Ioc().volumes[0];
  EXPECT_EQ(v.id, 1);  // the lowest member id
  EXPECT_EQ(v.type, MPI_RAID_VOL_TYPE_IM);
  EXPECT_EQ(v.settings, 0x8000);
  EXPECT_EQ(v.hot_spare_pool, 1);
  ASSERT_EQ(v.members.size(), 2u);
  // Members are physical disk numbers, so each is looked up to find the target behind it.
  EXPECT_EQ(Ioc().phys_disks.at(v.members[0]).target, 3);  // primary first
  EXPECT_EQ(Ioc().phys_disks.at(v.members[1]).target, 1);
  // Without qsync the mirror synchronises.
  EXPECT_TRUE(v.flags & MPI_RAIDVOL0_STATUS_FLAG_RESYNC_IN_PROGRESS);
  // The physical disks must exist before the volume can refer to them. In the last entry the 1 is
  // the volume ID and the final 0 the action data word.
  std::vector<Action> want = {{MPI_RAID_ACTION_CREATE_PHYSDISK, 0, 0, 0},
                              {MPI_RAID_ACTION_CREATE_PHYSDISK, 0, 0, 0},
                              {MPI_RAID_ACTION_CREATE_VOLUME, 0, 1, 0}};
  EXPECT_EQ(RaidActions(), want);
}

// qsync: no initial synchronisation, and the volume's first 64 blocks cleared.
TEST_F(RaidTest, ImQuickSyncClearsTheStartOfTheVolume) {
  ASSERT_TRUE(Boot(Controller(false, 2)));
  // Block 5 gets a recognisable pattern inside the range that should be cleared, so zeros found
  // there later must have been written by the tool.
  Ioc().targets[0].data[5] = std::vector<uint8_t>(512, 0xA5);
  Outcome o = Run({"0", "create", "im", "max", "0", "1", "QSYNC", "noprompt"});
  ASSERT_EQ(o.exit, 0) << o;
  ASSERT_EQ(Ioc().volumes.size(), 1u);
  EXPECT_FALSE(Ioc().volumes[0].flags & MPI_RAIDVOL0_STATUS_FLAG_RESYNC_IN_PROGRESS);
  // The data word is now 1, where the same kind of volume without qsync sends 0.
  EXPECT_EQ(RaidActions().back(), (Action{MPI_RAID_ACTION_CREATE_VOLUME, 0, 0, 1}));
  EXPECT_EQ(Ioc().targets[0].data.at(5), std::vector<uint8_t>(512, 0));
  // Block 64 is the first one after the cleared range 0 to 63 and must not have been written at
  // all.
  EXPECT_EQ(Ioc().targets[0].data.count(64), 0u);
}

TEST_F(RaidTest, ImeAndIsVolumesListMembersInCommandLineOrder) {
  for (const char* type : {"ime", "is"}) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(Boot(Controller(true, 5)));
    // Neither ascending nor starting with the lowest ID, so members sorted on the way would be
    // noticed.
    Outcome o = Run({"0", "create", type, "max", "4", "2", "0", "noprompt"});
    ASSERT_EQ(o.exit, 0) << o;
    ASSERT_EQ(Ioc().volumes.size(), 1u);
    const simmpt::Volume& v = Ioc().volumes[0];
    bool ime = std::string(type) == "ime";
    // The volume ID is the lowest member, 0, even though that disk comes last.
    EXPECT_EQ(v.id, 0);
    EXPECT_EQ(v.type, ime ? MPI_RAID_VOL_TYPE_IME : MPI_RAID_VOL_TYPE_IS);
    // A hot spare can stand in only where the volume holds redundant data, so the striped type is
    // in no pool.
    EXPECT_EQ(v.hot_spare_pool, ime ? 1 : 0);
    std::vector<int> targets;
    for (uint8_t m : v.members) targets.push_back(Ioc().phys_disks.at(m).target);
    EXPECT_EQ(targets, (std::vector<int>{4, 2, 0}));
    // Both types send data word 3 although qsync was not given.
    EXPECT_EQ(RaidActions().back(), (Action{MPI_RAID_ACTION_CREATE_VOLUME, 0, 0, 3}));
    m_Sim.Shutdown();
  }
}

// A second volume on a SAS controller that has one: made beside it.
TEST_F(RaidTest, SecondVolumeBesideTheFirst) {
  // Targets 0 and 1 belong to the existing volume; 2, 3 and 4 are free.
  ASSERT_TRUE(Boot(Controller(true, 5, {{"volumes", json::array({{{"id", 0}, {"members", {0, 1}}}})}})));
  Outcome o = Run({"0", "create", "is", "max", "3", "4", "noprompt"});
  ASSERT_EQ(o.exit, 0) << o;
  ASSERT_EQ(Ioc().volumes.size(), 2u);
  // The new volume is appended after the old one and again takes its lowest member as ID.
  EXPECT_EQ(Ioc().volumes[1].id, 3);
}

// A refused CREATE_VOLUME takes back the physical disks this run made and
// nothing else: the volume that was there survives.
TEST_F(RaidTest, RefusedCreationUndoesOnlyThisRun) {
  // The fault lets the physical disks be created and then rejects the volume itself, the point at
  // which there is something to undo. An existing volume and a hot spare on target 4 are there to
  // show that the undoing stops at the right place.
  json c = Controller(
      true, 5,
      {{"volumes", json::array({{{"id", 0}, {"members", {0, 1}}}})},
       {"hot_spares", json::array({{{"target", 4}}})},
       {"faults",
        json::array(
            {{{"do", "action_status"}, {"function", "raid_action"}, {"action", MPI_RAID_ACTION_CREATE_VOLUME}}})}});
  ASSERT_TRUE(Boot(c));
  // A copy, not a reference, since the run changes the original.
  auto before = Ioc().phys_disks;
  Outcome o = Run({"0", "create", "im", "max", "2", "3", "noprompt"});
  EXPECT_EQ(o.exit, 1) << o;
  EXPECT_EQ(o.out, ZANDU_BANNER "\n" + std::string(kFailed));
  EXPECT_EQ(o.err, "zandu: command failed; program status = 0x1!\n");
  ASSERT_EQ(Ioc().volumes.size(), 1u);
  EXPECT_EQ(Ioc().volumes[0].id, 0);
  EXPECT_EQ(Ioc().phys_disks.size(), before.size());
  // Equal counts could hide one disk lost and another left over, so number and target are compared
  // for each earlier disk.
  for (auto& [num, pd] : before) EXPECT_EQ(Ioc().phys_disks.at(num).target, pd.target);
  std::vector<Action> actions = RaidActions();
  ASSERT_GE(actions.size(), 2u);
  // The last two actions remove the disks made for targets 2 and 3, one deletion each.
  EXPECT_EQ(actions[actions.size() - 1].action, MPI_RAID_ACTION_DELETE_PHYSDISK);
  EXPECT_EQ(actions[actions.size() - 2].action, MPI_RAID_ACTION_DELETE_PHYSDISK);
  // Deleting a volume is ruled out at any point of the run, because the only one present is not
  // the tool's own.
  for (const Action& a : actions) EXPECT_NE(a.action, MPI_RAID_ACTION_DELETE_VOLUME) << a;
}

// The second physical disk refused: the first one goes again.
TEST_F(RaidTest, RefusedPhysicalDiskUndoesTheFirst) {
  // With "after" set to 1 the first physical disk is created normally and the second is refused,
  // so exactly one has to be taken back.
  json c = Controller(false, 2,
                      {{"faults", json::array({{{"do", "action_status"},
                                                {"function", "raid_action"},
                                                {"action", MPI_RAID_ACTION_CREATE_PHYSDISK},
                                                {"after", 1}}})}});
  ASSERT_TRUE(Boot(c));
  Outcome o = Run({"0", "create", "im", "max", "0", "1", "noprompt"});
  EXPECT_EQ(o.exit, 1) << o;
  // No disk existed before the run, so an empty list is the same as the starting state.
  EXPECT_TRUE(Ioc().phys_disks.empty());
  EXPECT_TRUE(Ioc().volumes.empty());
}

// The boot device follows a new SAS mirror made from the boot disk.
TEST_F(RaidTest, NewSasMirrorTakesOverOrClearsTheBootDisk) {
  // The boot device names disk 1 in both rounds; only its role in the mirror changes. As primary
  // its contents carry over to the volume, so the boot device becomes the volume's WWID. As
  // secondary it is overwritten by the other disk, so the boot device is cleared.
  struct {
    const char* primary;
    const char* secondary;
    bool takes_over;
  } cases[] = {{"1", "2", true}, {"2", "1", false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.primary);
    ASSERT_TRUE(Boot(Controller(true, 3, {{"boot_device", "0x5000c50000000001"}})));
    Outcome o = Run({"0", "create", "im", "max", c.primary, c.secondary, "noprompt"});
    ASSERT_EQ(o.exit, 0) << o;
    ASSERT_EQ(Ioc().volumes.size(), 1u);
    EXPECT_EQ(Ioc().boot_device, c.takes_over ? Ioc().volumes[0].wwid : 0u);
    // One write is enough in either case, and a second would mean that the page was changed in
    // steps.
    EXPECT_EQ(Ioc().boot_writes, 1u);
    m_Sim.Shutdown();
  }
}

TEST_F(RaidTest, NewSasVolumeWithoutTheBootDiskLeavesTheBootDevice) {
  // Disk 2 stays outside the volume made from 0 and 1. UpdateBootDevice then finds no physical
  // disk with the boot address and leaves without writing.
  ASSERT_TRUE(Boot(Controller(true, 3, {{"boot_device", "0x5000c50000000002"}})));
  Outcome o = Run({"0", "create", "im", "max", "0", "1", "noprompt"});
  ASSERT_EQ(o.exit, 0) << o;
  EXPECT_EQ(Ioc().boot_device, 0x5000c50000000002u);
  // The unchanged value alone would not reveal a write of the same address, so the number of
  // writes is checked too.
  EXPECT_EQ(Ioc().boot_writes, 0u);
}

}  // namespace
}  // namespace zandutest
