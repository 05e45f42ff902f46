// CREATE: one IR volume (IM, IME or IS) from the disks named on the command
// line. A volume that cannot be made takes back only what this run made.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "zandu.h"

#define STRIPE_BLOCKS 128
#define SCSI_METADATA_RESERVE 128
// Counted in 512-byte blocks: 0x20000 is 131072 blocks, or 64 MB per disk, against 64 KB for the
// SCSI reserve above.
#define SAS_METADATA_RESERVE 0x20000
// The highest target IDs serve only to derive an "unset" marker one above them, so no real ID can
// equal it.
#define SCSI_HIGHEST_TARGET 15
#define SAS_HIGHEST_TARGET 127
#define BLOCKS_PER_MB 2048
// Serves both as the starting limit when no size was given and as the threshold at which a volume
// is refused, since its last block must fit a 32-bit field.
#define NO_MORE_BLOCKS 0xFFFFFFFFu

static const char kCreateUsage[] = ZANDU_BANNER
    "\n"
    "  The format of the CREATE command is\n"
    "    zandu <controller #> create <volume type> <size>\n"
    "    {<SCSI ID>} [qsync] [noprompt]\n"
    "      where <controller #> is:\n"
    "          A controller number between 0 and 255.\n"
    "      where <volume type> is:\n"
    "          The type of the volume to create and is either IM or IME or IS.\n"
    "      where <size> is:\n"
    "          The size of the volume to create. It should be given in Mbytes\n"
    "          e.g. 2048 or 'MAX' to use the maximum size possible.\n"
    "      where {<SCSI ID>} is:\n"
    "          A list of SCSI Ids identifying the disk drives you wish to \n"
    "          include in the volume being created. If the volume type is\n"
    "          'IM', the first drive will be selected as the primary and the\n"
    "          second as the secondary drive.\n"
    "          For a type 'IM' volume exactly 2 disks must be specified.\n"
    "          For a type 'IME' volume 3 to 6 disks must be specified.\n"
    "          For a type 'IS' volume min of 2 disks must be specified.\n"
    "      where qsync specifies that the user desires a quick\n"
    "          synchronization of the two drives in an IM volume\n"
    "      where noprompt is an optional argument that eliminates\n"
    "          warnings and prompts\n";

// Sizes in blocks, each a whole number of MB and of 128-block stripes; 585728000 is 286000 MB.
// They must stay in descending order, because CoerceVolumeSize takes the first one that fits.
static const struct {
  uint32_t AtOrAbove;
} kCoercion[] = {{585728000u}, {286310400u}, {142131200u}, {71065600u}, {35430400u}, {17776640u}};

// The blocks left free at the end of every member disk for the metadata.
static uint32_t CreateReserve(const ControllerInfo* Ctl) {
  return Ctl->Kind == ZANDU_KIND_SAS ? SAS_METADATA_RESERVE : SCSI_METADATA_RESERVE;
}

void PrintCreateUsage(void) { printf("%s\n", kCreateUsage); }

// Takes the metadata reserve off a raw disk size, then rounds down to the nearest kCoercion step,
// so disks of slightly different capacity yield the same volume size. A SAS disk of 150000000
// blocks leaves 149868928 and gives 142131200. Callers must not subtract the reserve themselves
// first.
uint32_t CoerceVolumeSize(const ControllerInfo* PtrControllerInfo, uint64_t Blocks) {
  uint32_t Reserve = CreateReserve(PtrControllerInfo);
  // The subtraction is unsigned, so a disk no larger than the reserve has to become 0 here instead
  // of wrapping to a huge size.
  Blocks = Blocks > Reserve ? Blocks - Reserve : 0;
  for (size_t i = 0; i < sizeof kCoercion / sizeof kCoercion[0]; ++i)
    if (Blocks >= kCoercion[i].AtOrAbove) return kCoercion[i].AtOrAbove;
  // Reached only below the smallest step, 17776640, so the narrowing cast loses nothing.
  return (uint32_t)Blocks;
}

// READ CAPACITY(10) of a candidate; a disk whose last block number is the
// largest the command carries reports 2^32 blocks rather than none.
static int CreateCapacity(ControllerInfo* Ctl, uint8_t Id, uint64_t* Blocks, uint32_t* BlockSize) {
  uint32_t Count = 0, Size = 0;
  int Result = MptScsiReadCapacity(Ctl, ZANDU_KIND_SCSI, Id, 0, &Count, &Size, 1);
  // Results other than 1 go back unchanged, and both outputs stay untouched, so callers must test
  // for exactly 1.
  if (Result != 1) return Result;
  *Blocks = Count == 0 ? 0x100000000ull : Count;
  if (BlockSize) *BlockSize = Size;
  return 1;
}

// Returns 1 when the candidates are all SAS or all SATA. A device page that can't be read also
// returns 0, so the caller treats an unknown drive type like a mix. It reads CandidateIds and
// therefore runs after GetRaidCandidates has filled them.
int CheckSasSataMix(ControllerInfo* PtrControllerInfo) {
  int Sas = 0, Sata = 0;
  for (int i = 0; i < PtrControllerInfo->NumRAIDCandidates; ++i) {
    uint8_t* Page = NULL;
    if (!ReadSasDevicePage0(PtrControllerInfo,
                            MPI_SAS_DEVICE_PGAD_FORM_BUS_TARGET_ID + PtrControllerInfo->CandidateIds[i], &Page))
      return 0;
    // Bit 7 of the device info word at offset 28 marks a SATA device; a drive without it counts as
    // SAS.
    if (mpt_get32(Page, 28) & 0x80)
      Sata = 1;
    else
      Sas = 1;
    free(Page);
  }
  return !(Sas && Sata);
}

// Returns 1 when an ID occurs twice, so 0 is the good result here. Create1EVolume relies on it;
// the IM path compares its two IDs directly.
int CheckDuplicateIds(ControllerInfo* PtrControllerInfo) {
  for (int i = 0; i < PtrControllerInfo->NumRAIDCandidates; ++i)
    for (int j = i + 1; j < PtrControllerInfo->NumRAIDCandidates; ++j)
      if (PtrControllerInfo->CandidateIds[i] == PtrControllerInfo->CandidateIds[j]) return 1;
  return 0;
}

// Vets each ID in turn and appends the ones that pass to CandidateIds, so the caller must have set
// NumRAIDCandidates to 0. The first bad ID stops the run with 0 and leaves the earlier ones
// recorded. Nothing is written to the disks or the controller configuration at this stage.
int GetRaidCandidates(ControllerInfo* PtrControllerInfo, int argc, char** argv, int NumIds) {
  ControllerInfo* Ctl = PtrControllerInfo;
  (void)argc;
  for (int i = 0; i < NumIds; ++i) {
    const char* Text = argv[i];
    unsigned long Value = 0;
    // The first character must be a digit whatever the number parser would accept, and the range
    // test comes before the value is narrowed to uint8_t, where a large number could wrap onto a
    // valid ID.
    if (!ZanduParseNumber(Text, &Value) || !(Text[0] >= '0' && Text[0] <= '9') || Value > ZanduTargetCount(Ctl)) {
      fprintf(stderr, "zandu: Invalid SCSI ID specified for disk %d : \"%s\"!\n", i, Text);
      return 0;
    }
    uint8_t Id = (uint8_t)Value;
    uint8_t* Ioc2 = NULL;
    if (!ReadIocPage2(Ctl, &Ioc2)) return 0;
    // Byte 8 of IOC page 2 counts the active volumes, and their 8-byte entries start at byte 12
    // with the volume ID first. A disk sharing an ID with a volume is turned down.
    for (int v = 0; v < Ioc2[8]; ++v)
      if (Ioc2[12 + 8 * v] == Id) {
        fprintf(stderr,
                "zandu: Disk ID specified (%d) cannot be used as RAID member as\n"
                "        it is a valid Volume ID.\n",
                Id);
        free(Ioc2);
        return 0;
      }
    free(Ioc2);
    CandidateInfo* Record = &Ctl->Candidates[i];
    // State stays 0 until every check on this disk has passed and becomes 2 at the end;
    // CandidatesUsable accepts nothing but 2.
    Record->State = 0;
    uint8_t Inquiry[36];
    if (MptScsiInquiry(Ctl, ZANDU_KIND_SCSI, Id, 0, Inquiry, sizeof Inquiry, 1) != 1 || !ZanduIsFixedDisk(Inquiry)) {
      fprintf(stderr,
              "zandu: Disk ID specified (%d) cannot be used a RAID member as \n"
              "    it is not a functional fixed HDD.\n",
              Id);
      return 0;
    }
    uint32_t Blocks = 0, BlockSize = 0;
    // Sizes, reserves and the partition table arithmetic all count 512-byte blocks, so a disk with
    // another block size can't be a member.
    if (MptScsiReadCapacity(Ctl, ZANDU_KIND_SCSI, Id, 0, &Blocks, &BlockSize, 1) != 1 || BlockSize != 512) {
      fprintf(stderr,
              "zandu: Disk ID specified (%d) cannot be used a RAID member due\n"
              "       to a block size other than 512 Bytes.\n",
              Id);
      return 0;
    }
    Record->ScsiId = Id;
    Record->Bus = 0;
    Record->NumBlocks = Blocks;
    Record->BlockSize = 512;
    memcpy(Record->Inquiry, Inquiry, sizeof Inquiry);
    Record->State = 2;
    Ctl->CandidateIds[Ctl->NumRAIDCandidates] = Id;
    // Command line order decides the roles: the first ID becomes the primary, whose partition
    // table CalIMVolMaxLba reads, and the second the secondary.
    if (Ctl->NumRAIDCandidates == 0) Ctl->PrimaryId = Id;
    if (Ctl->NumRAIDCandidates == 1) Ctl->SecondaryId = Id;
    ++Ctl->NumRAIDCandidates;
  }
  if (Ctl->Kind == ZANDU_KIND_SAS && !CheckSasSataMix(Ctl)) {
    fprintf(stderr,
            "zandu: Drives specified cannot be used a RAID member as \n"
            "        they are a mix of SAS and SATA type drives.\n");
    return 0;
  }
  return 1;
}

// Works out the last block number of an IM volume. It starts from the requested size or no limit,
// lowers that to the smallest member, rounds it if it came from a disk, and finally raises it if
// the primary's partitions reach further. It may clear SizeGiven, and it can return values other
// than 0 and 1 from the boot sector read.
int CalIMVolMaxLba(ControllerInfo* ptrControllerInfo, uint32_t* ptrMaxLBA) {
  ZANDU_ASSERT(ptrControllerInfo != ((void*)0));
  ZANDU_ASSERT(ptrMaxLBA != ((void*)0));
  ControllerInfo* Ctl = ptrControllerInfo;
  uint32_t Reserve = CreateReserve(Ctl);
  uint64_t Limit = NO_MORE_BLOCKS;
  if (Ctl->SizeGiven) {
    // Widened to 64 bits before multiplying, as sizes from 2097152 MB up overflow 32 bits. A
    // request of 2048 MB gives 4194303, and on SAS 4063231 after the reserve.
    Limit = (uint64_t)(uint32_t)Ctl->Size * BLOCKS_PER_MB - 1;
    // Keeps the unsigned subtraction below from wrapping. On SAS a request of 64 MB gives 131071
    // and is refused, while 65 MB leaves 2047 blocks.
    if (Reserve >= Limit) {
      fprintf(stderr, "zandu: The requested volume size is very small!\n");
      return 0;
    }
    Limit -= Reserve;
  }
  uint8_t* Sector = (uint8_t*)malloc(512);
  if (!Sector) {
    fprintf(stderr, "zandu: Couldn't allocate boot sector information buffer!\n");
    return 0;
  }
  int Read = MptScsiReadWrite(Ctl, ZANDU_KIND_SCSI, 0, Ctl->PrimaryId, 0, 0, 1, Sector, 512, 1);
  if (Read != 1) {
    free(Sector);
    return Read;
  }
  // Blocks the primary's partitions reach: the volume must keep them whole.
  uint64_t PartitionBlocks = 0;
  // An MBR ends with the signature 55 AA and holds four 16-byte partition entries from byte 446.
  // Without the signature PartitionBlocks stays 0 and puts no constraint on the size.
  if (Sector[510] == 0x55 && Sector[511] == 0xAA) {
    for (int e = 0; e < 4; ++e) {
      const uint8_t* Entry = Sector + 446 + 16 * e;
      uint32_t Start = mpt_get32(Entry, 8), Size = mpt_get32(Entry, 12);
      // Counts only plausible entries: a boot flag of 00 or 80, a nonzero type and a nonzero
      // length. Leftover bytes in an empty slot then can't inflate the size.
      if ((Entry[0] == 0x00 || Entry[0] == 0x80) && Entry[4] != 0 && Size != 0) {
        // Start and length are both 32-bit, so their sum needs 64 bits to avoid wrapping to a
        // small end.
        uint64_t End = (uint64_t)Start + Size;
        if (End > PartitionBlocks) PartitionBlocks = End;
      }
    }
  }
  free(Sector);
  for (int i = 0; i < Ctl->NumRAIDCandidates; ++i) {
    uint64_t Blocks = 0;
    if (CreateCapacity(Ctl, Ctl->CandidateIds[i], &Blocks, NULL) != 1) return 0;
    uint64_t Usable = Blocks > Reserve ? Blocks - Reserve : 0;
    // Every member, the primary included, must hold the partitions and still have room for the
    // metadata. This is what allows the limit to be raised to PartitionBlocks further down.
    if (Usable < PartitionBlocks) {
      fprintf(stderr,
              "zandu: Couldn't use target %d drive as a candidate for the raid volume\n"
              "         as the size of the drive is less than the size of the primary\n",
              Ctl->CandidateIds[i]);
      return 0;
    }
    // Once a disk is smaller than the limit, the size comes from the disk and no longer from the
    // user. Clearing SizeGiven sends it through CoerceVolumeSize, which also takes off the
    // reserve.
    if (Blocks < Limit) {
      Limit = Blocks;
      Ctl->SizeGiven = 0;
    }
  }
  if (!Ctl->SizeGiven) Limit = CoerceVolumeSize(Ctl, Limit);
  // Rounding down can cut into a partition. With SAS disks of 150000000 blocks and a partition
  // ending at 149000000, the coerced 142131200 is raised back to 149000000.
  if (Limit < PartitionBlocks) {
    unsigned long EndMb = (unsigned long)((PartitionBlocks - 1) / BLOCKS_PER_MB);
    Limit = PartitionBlocks;
    fprintf(stderr,
            "zandu: Requested Volume size of %dMB is smaller than existing partition\n"
            "              on primary with size of %luMB. Setting Volume size of %luMB\n",
            Ctl->Size, EndMb, EndMb);
  }
  // A coerced size can't get here on its own, as it tops out at 585728000; only a large request or
  // a partition end reaches this limit.
  if (Limit >= NO_MORE_BLOCKS) {
    fprintf(stderr, "zandu: Cannot create volume with size greater than 2TB\n");
    return 0;
  }
  if (Limit == 0) {
    fprintf(stderr, "zandu: The requested volume size is very small!\n");
    return 0;
  }
  *ptrMaxLBA = (uint32_t)(Limit - 1);
  return 1;
}

// Works out the last block number of an IME or IS volume: the request is split into a share per
// disk, lowered to the smallest member, cut to whole stripes and multiplied back up. IME stores
// each block twice, so its share doubles and its total halves. It may clear SizeGiven.
int Cal1EVolMaxLba(ControllerInfo* ptrControllerInfo, uint32_t* ptrMaxLBA) {
  ZANDU_ASSERT(ptrControllerInfo != ((void*)0));
  ZANDU_ASSERT(ptrMaxLBA != ((void*)0));
  ControllerInfo* Ctl = ptrControllerInfo;
  uint32_t Reserve = CreateReserve(Ctl);
  uint64_t Count = (uint64_t)Ctl->NumRAIDCandidates;
  uint64_t Need = NO_MORE_BLOCKS;
  if (Ctl->SizeGiven) {
    uint64_t Total = (uint64_t)(uint32_t)Ctl->Size * BLOCKS_PER_MB;
    // For IME, 3000 MB over 3 disks is 6144000 blocks, so 4096000 on each disk. For IS the same
    // request needs 2048000 on each.
    uint64_t PerDisk = Ctl->VolumeType == MPI_RAID_VOL_TYPE_IME ? Total / Count * 2 : Total / Count;
    Need = PerDisk ? PerDisk - 1 : 0;
  }
  for (int i = 0; i < Ctl->NumRAIDCandidates; ++i) {
    uint64_t Blocks = 0;
    if (CreateCapacity(Ctl, Ctl->CandidateIds[i], &Blocks, NULL) != 1) return 0;
    // Compared before the reserve comes off, so a disk has to hold its full share, metadata
    // included. A smaller one sets the share for all members and turns on coercion.
    if (Blocks < Need) {
      Need = Blocks;
      Ctl->SizeGiven = 0;
    }
  }
  if (Ctl->SizeGiven) {
    if (Reserve >= Need) {
      fprintf(stderr, "zandu: The requested volume size is very small!\n");
      return 0;
    }
    Need -= Reserve;
  } else {
    Need = CoerceVolumeSize(Ctl, Need);
  }
  // The 1 taken off the requested share is put back before rounding down to whole stripes. In the
  // 3000 MB IME example on SAS, 4095999 less 131072 is 3964927, which becomes 3964928, exactly
  // 30976 stripes, and a volume of 5947392 blocks.
  uint64_t PerDisk = (Need + 1) / STRIPE_BLOCKS * STRIPE_BLOCKS;
  uint64_t Total = Ctl->VolumeType == MPI_RAID_VOL_TYPE_IME ? PerDisk * Count / 2 : PerDisk * Count;
  // Large members can reach this with MAX: eight IS disks coerced to 585728000 blocks make
  // 4685824000 and are refused, while seven make 4100096000 and pass.
  if (Total >= NO_MORE_BLOCKS) {
    fprintf(stderr, "zandu: Cannot create volume with size greater than 2TB\n");
    return 0;
  }
  if (Total == 0) {
    fprintf(stderr, "zandu: The requested volume size is very small!\n");
    return 0;
  }
  *ptrMaxLBA = (uint32_t)(Total - 1);
  return 1;
}

// Registers each disk with the controller and stores the number it was given in PhysDiskNums. On
// failure it returns 0 without cleaning up; NumCreated then says how many leading entries are
// valid, and the caller passes both to CreateUndo.
int CreatePhysDisks(ControllerInfo* PtrControllerInfo, uint8_t IocNumber, const uint8_t* Ids, int numberToCreate,
                    uint8_t HotSparePool, uint8_t* PhysDiskNums, int* NumCreated) {
  ZANDU_ASSERT(numberToCreate > 0);
  uint8_t Header[4];
  *NumCreated = 0;
  if (!MptConfigPageHeader(PtrControllerInfo, MPI_CONFIG_PAGETYPE_RAID_PHYSDISK, 0, Header)) return 0;
  // Header byte 1 gives the page length in 4-byte words. At least 12 bytes are required because
  // the code below writes up to byte 10.
  uint32_t Bytes = (uint32_t)Header[1] * 4;
  uint8_t* Page = Bytes >= 12 ? (uint8_t*)calloc(1, Bytes) : NULL;
  if (!Page) {
    fprintf(stderr, "zandu: Couldn't allocate Raid Physical Disk Zero Page!\n");
    return 0;
  }
  memcpy(Page, Header, 4);
  Page[6] = IocNumber;
  Page[10] = HotSparePool;
  for (int i = 0; i < numberToCreate; ++i) {
    // One page buffer serves all disks; only the disk ID changes between requests.
    Page[4] = Ids[i];
    if (!MptRaidAction(PtrControllerInfo, MPI_RAID_ACTION_CREATE_PHYSDISK, 0, 0, 0, 0, Page, Bytes, 1)) {
      free(Page);
      return 0;
    }
    // The reply buffer belongs to the shared Request, so the number must be copied out before the
    // next action overwrites it.
    PhysDiskNums[i] = PtrControllerInfo->Request.Reply[MPI_RAID_REPLY_ACTION_DATA];
    ++*NumCreated;
  }
  free(Page);
  return 1;
}

// Takes back the physical disks this run made.
static void CreateUndo(ControllerInfo* Ctl, const uint8_t* PhysDiskNums, int Count) {
  // Deletes in reverse order of creation and ignores each result, so one failed deletion doesn't
  // stop the rest. A count of 0 does nothing.
  for (int i = Count - 1; i >= 0; --i)
    MptRaidAction(Ctl, MPI_RAID_ACTION_DELETE_PHYSDISK, PhysDiskNums[i], 0, 0, 0, NULL, 0, 0);
}

static int CandidatesUsable(const ControllerInfo* Ctl) {
  for (int i = 0; i < Ctl->NumRAIDCandidates; ++i)
    if (Ctl->Candidates[i].State != 2) {
      fprintf(stderr, "zandu: Can't use drive in a RAID volume!\n");
      return 0;
    }
  return 1;
}

// Builds volume page 0 over the new physical disks and asks for the volume;
// on refusal the disks go again.
static int CreateVolume(ControllerInfo* Ctl, const uint8_t* Ids, const uint8_t* PhysDiskNums, int Count,
                        uint32_t MaxLba, uint32_t ActionDataWord, uint8_t* VolumeIdOut) {
  uint32_t Bytes = 0;
  // A 40-byte fixed part is followed by one 4-byte entry per member, so the page is sized from
  // Count.
  uint8_t* Page = NewConfigPage(Ctl, MPI_CONFIG_PAGETYPE_RAID_VOLUME, 0, 40 + 4 * (uint32_t)Count, &Bytes);
  if (!Page) {
    fprintf(stderr, "zandu: Can't allocate Raid Volume Page Zero!\n");
    CreateUndo(Ctl, PhysDiskNums, Count);
    return 0;
  }
  // The volume takes the lowest ID among its members, whatever their order on the command line:
  // disks 5 and 3 make volume 3.
  uint8_t VolumeId = Ids[0];
  for (int k = 1; k < Count; ++k)
    if (Ids[k] < VolumeId) VolumeId = Ids[k];
  Page[4] = VolumeId;
  Page[5] = 0;
  Page[6] = Ctl->IocFacts[MPI_IOCFACTS_IOC_NUMBER];
  Page[7] = Ctl->VolumeType;
  mpt_put16(Page, 12, 0x8000);
  Page[14] = Ctl->VolumeType == MPI_RAID_VOL_TYPE_IS ? 0 : 1;
  // This field holds the last block number, not the block count, which is why both size
  // calculations end by subtracting 1.
  mpt_put32(Page, 16, MaxLba);
  // CreateCommand reads this same byte from existing volumes to count the disks already in use.
  Page[36] = (uint8_t)Count;
  for (int k = 0; k < Count; ++k) {
    // IM members are numbered from 1, so the primary is 1 and the secondary 2; IME and IS members
    // are numbered from 0. The order of Ids therefore matters.
    Page[40 + 4 * k + 2] = Ctl->VolumeType == MPI_RAID_VOL_TYPE_IM ? (uint8_t)(k + 1) : (uint8_t)k;
    Page[40 + 4 * k + 3] = PhysDiskNums[k];
  }
  int Ok = MptRaidAction(Ctl, MPI_RAID_ACTION_CREATE_VOLUME, 0, 0, VolumeId, ActionDataWord, Page, Bytes, 1);
  free(Page);
  if (!Ok) {
    CreateUndo(Ctl, PhysDiskNums, Count);
    return 0;
  }
  *VolumeIdOut = VolumeId;
  return 1;
}

// Sizes the volume, checks the disks, registers them and creates the volume, in that order, so
// that a bad size or disk is found before the controller is changed. Returns 1 on success; other
// values, not only 0, mean failure.
int CreateIMVolume(ControllerInfo* ptrControllerInfo) {
  ControllerInfo* Ctl = ptrControllerInfo;
  ZANDU_ASSERT(ptrControllerInfo->NumRAIDCandidates > 1);
  if (Ctl->PrimaryId == Ctl->SecondaryId) {
    fprintf(stderr, "zandu: Primary and Secondary ID's are the same!\n");
    return 0;
  }
  uint32_t MaxLba = 0;
  int Result = CalIMVolMaxLba(Ctl, &MaxLba);
  if (Result != 1) return Result;
  if (!CandidatesUsable(Ctl)) return 0;
  uint8_t Ids[2] = {Ctl->PrimaryId, Ctl->SecondaryId}, Nums[2];
  int Made = 0;
  // Undo is needed here only for a partial set of disks. CreateVolume removes them itself when it
  // fails, so the call after this one must not undo again.
  if (!CreatePhysDisks(Ctl, Ctl->IocFacts[MPI_IOCFACTS_IOC_NUMBER], Ids, 2, 0, Nums, &Made)) {
    CreateUndo(Ctl, Nums, Made);
    return 0;
  }
  uint8_t VolumeId = 0;
  if (!CreateVolume(Ctl, Ids, Nums, 2, MaxLba, Ctl->QSync, &VolumeId)) return 0;
  Result = 1;
  if (Ctl->QSync) {
    void* Clear = calloc(1, 32768);
    if (!Clear) {
      fprintf(stderr, "zandu: Couldn't allocate clear buffer!\n");
      return 0;
    }
    // Writes 64 blocks of 512 bytes, 32768 in all, through the new volume's ID. That zeroes the
    // start of the volume, including block 0 with any partition table.
    Result = MptScsiReadWrite(Ctl, ZANDU_KIND_SCSI, 1, VolumeId, 0, 0, 64, Clear, 32768, 1);
    free(Clear);
  }
  // The boot device is updated on SAS only, and only once the volume exists and any clearing has
  // succeeded.
  if (Result == 1 && Ctl->Kind == ZANDU_KIND_SAS) UpdateBootDevice(Ctl, BOOT_UPDATE_CREATE, VolumeId);
  return Result;
}

// Follows the same order as CreateIMVolume for IME and IS, but looks for duplicates across the
// whole list and does no quick sync, so QSync has no effect on these types.
int Create1EVolume(ControllerInfo* ptrControllerInfo) {
  ControllerInfo* Ctl = ptrControllerInfo;
  ZANDU_ASSERT(ptrControllerInfo->NumRAIDCandidates > 1);
  if (CheckDuplicateIds(Ctl)) {
    fprintf(stderr, "zandu: Duplicate SCSI ID's specified as RAID volume candidates!\n");
    return 0;
  }
  uint32_t MaxLba = 0;
  if (!Cal1EVolMaxLba(Ctl, &MaxLba) || !CandidatesUsable(Ctl)) return 0;
  int Count = Ctl->NumRAIDCandidates, Made = 0;
  // Room for the 8 members CreateCommand allows on SAS; raising that limit means enlarging this
  // array too.
  uint8_t Nums[8];
  if (!CreatePhysDisks(Ctl, Ctl->IocFacts[MPI_IOCFACTS_IOC_NUMBER], Ctl->CandidateIds, Count, 0, Nums, &Made)) {
    CreateUndo(Ctl, Nums, Made);
    return 0;
  }
  uint8_t VolumeId = 0;
  if (!CreateVolume(Ctl, Ctl->CandidateIds, Nums, Count, MaxLba, 3, &VolumeId)) return 0;
  if (Ctl->Kind == ZANDU_KIND_SAS) UpdateBootDevice(Ctl, BOOT_UPDATE_CREATE, VolumeId);
  return 1;
}

// Parses and checks the whole command line, then hands over to the IM or IME/IS path. It returns 0
// on success and 1 on failure or refusal, the reverse of the helpers. Arguments are lowercased in
// place, and Ioc2 stays allocated until the end, so each early return after it is read must free
// it.
int CreateCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv) {
  ControllerInfo* Ctl = PtrControllerInfo;
  int n = argc;
  // Seven is the program name, controller, command, type, size and two disks; fifteen allows eight
  // disks plus qsync and noprompt.
  if (n < 7 || n > 15) {
    fprintf(stderr, "zandu: Incorrect number of command line parameters for 'CREATE' command!\n");
    PrintCreateUsage();
    return 1;
  }
  int NoPrompt = 0;
  // n is lowered for noprompt while argc is kept, so the later code counts only the remaining
  // arguments.
  for (int i = 6; i < argc; ++i) {
    ZanduLowerCase(argv[i]);
    if (strcmp(argv[i], "noprompt") == 0) {
      NoPrompt = 1;
      --n;
    }
  }
  if (!NoPrompt && !ZanduConfirm("You are about to create an IR volume. \n\n",
                                 "WARNING: Proceeding with this operation may cause data loss or data\n"
                                 "         corruption. Are you sure you want to proceed (YES/NO)? "))
    return 1;

  uint8_t* Ioc2 = NULL;
  if (!ReadIocPage2(Ctl, &Ioc2)) return 1;
  uint32_t Capabilities = mpt_get32(Ioc2, 4);
  uint8_t Active = Ioc2[8], MaxVolumes = Ioc2[9];
  int Result = 0;
  // The low three bits tell which volume types the firmware supports: 1 for IS, 2 for IME and 4
  // for IM. None set means no RAID support at all.
  if ((Capabilities & 0x7) == 0) {
    fprintf(stderr,
            "zandu: Controller specified by controller number \"%s\"\n"
            "    has initiator-only firmware. If you wish to create\n"
            "    a RAID volume, please flash IM or IME or IS enabled firmware\n"
            "    before attempting this operation again\n",
            argv[1]);
    free(Ioc2);
    return 1;
  }
  // Two active volumes are the ceiling whatever the firmware reports, and a second one needs a
  // MaxVolumes of at least 2.
  if (Active > 1 || Active >= MaxVolumes) {
    fprintf(stderr,
            "zandu: Controller specified by controller number \"%s\"\n"
            "    already has a RAID volume. Use the DEFAULTS command\n"
            "    to delete this volume if wish to create a new volume\n",
            argv[1]);
    free(Ioc2);
    return 1;
  }
  ZanduLowerCase(argv[3]);
  uint32_t Needed;
  if (strcmp(argv[3], "im") == 0) {
    Ctl->VolumeType = MPI_RAID_VOL_TYPE_IM;
    Needed = 0x4;
  } else if (strcmp(argv[3], "ime") == 0) {
    Ctl->VolumeType = MPI_RAID_VOL_TYPE_IME;
    Needed = 0x2;
  } else if (strcmp(argv[3], "is") == 0) {
    Ctl->VolumeType = MPI_RAID_VOL_TYPE_IS;
    Needed = 0x1;
  } else {
    fprintf(stderr, "zandu: Invalid RAID volume type specified  \"%s\"!\n", argv[3]);
    free(Ioc2);
    return 1;
  }
  if (!(Capabilities & Needed)) {
    fprintf(stderr, "zandu: Requested volume type \"%s\" cannot be supported by\n    current controller firmware%s\n",
            argv[3], Ctl->VolumeType == MPI_RAID_VOL_TYPE_IM ? "." : "");
    free(Ioc2);
    return 1;
  }
  const char* SizeText = argv[4];
  if ((SizeText[0] >= 'a' && SizeText[0] <= 'z') || (SizeText[0] >= 'A' && SizeText[0] <= 'Z')) {
    ZanduLowerCase(argv[4]);
    if (strcmp(argv[4], "max") != 0) {
      fprintf(stderr,
              "zandu: Invalid size specification. It must be either \n    'MAX' or a valid size in mega bytes.\n");
      free(Ioc2);
      return 1;
    }
    // With SizeGiven at 0 the calculations ignore Size and start from the disks; -1 is only a
    // placeholder.
    Ctl->Size = -1;
    Ctl->SizeGiven = 0;
  } else {
    unsigned long Value = 0;
    // The signed comparison refuses 0 and also values such as 2147483648 that turn negative in the
    // int32_t Size field.
    if (!ZanduParseNumber(SizeText, &Value) || !(SizeText[0] >= '0' && SizeText[0] <= '9') || (int32_t)Value < 1) {
      fprintf(stderr, "zandu: Invalid size specification \"%s\"!\n", SizeText);
      free(Ioc2);
      return 1;
    }
    Ctl->Size = (int32_t)Value;
    Ctl->SizeGiven = 1;
  }
  Ctl->QSync = 0;
  // Disk IDs start with a digit, so a last remaining argument that doesn't must be qsync; anything
  // else is an error.
  if (!(argv[n - 1][0] >= '0' && argv[n - 1][0] <= '9')) {
    ZanduLowerCase(argv[n - 1]);
    if (strcmp(argv[n - 1], "qsync") != 0) {
      fprintf(stderr, "zandu: Invalid sync option specified  \"%s\"!\n", argv[n - 1]);
      free(Ioc2);
      return 1;
    }
    Ctl->QSync = 1;
    --n;
  }
  int Sas = Ctl->Kind == ZANDU_KIND_SAS;
  // Five arguments come before the IDs. With two disks, qsync and noprompt, argc is 9, n has
  // dropped to 7 and m is 2.
  int m = n - 5;
  if (m < 2 || m > (Sas ? 8 : 6)) {
    fprintf(stderr, "zandu: incorrect number of SCSI ID's specified!\n");
    free(Ioc2);
    return 1;
  }
  // One above the highest target, 128 on SAS and 16 on SCSI, so slots not yet filled can't be
  // taken for a real disk.
  uint8_t Unset = (uint8_t)((Sas ? SAS_HIGHEST_TARGET : SCSI_HIGHEST_TARGET) + 1);
  Ctl->PrimaryId = Ctl->SecondaryId = Ctl->ThirdId = Unset;
  memset(Ctl->CandidateIds, Unset, sizeof Ctl->CandidateIds);
  Ctl->NumRAIDCandidates = 0;
  // With a volume already present, the disks of all volumes together may not exceed 10. An
  // existing volume of 3 disks leaves room for 7 more, so asking for 8 is refused.
  if (Sas && Active > 0) {
    int Disks = 0;
    for (int i = 0; i < Active; ++i) {
      uint8_t* Volume = NULL;
      if (!ReadRaidVolPage0(Ctl, Ioc2[12 + 8 * i], Ioc2[12 + 8 * i + 1], &Volume)) {
        free(Ioc2);
        return 1;
      }
      Disks += Volume[36];
      free(Volume);
    }
    if (Disks + m > 10) {
      fprintf(stderr, "zandu: Incorrect number of SCSI ID's specified;Exceeds total disks for multi-volume!\n");
      free(Ioc2);
      return 1;
    }
  }
  if (GetRaidCandidates(Ctl, m, argv + 5, m)) {
    // The earlier range check covers the controller kind; this one applies the volume type:
    // exactly 2 disks for IM, at least 3 for IME and at least 2 for IS.
    int Fits = Ctl->VolumeType == MPI_RAID_VOL_TYPE_IM    ? m == 2
               : Ctl->VolumeType == MPI_RAID_VOL_TYPE_IME ? m >= 3
                                                          : m >= 2;
    if (!Fits || m > (Sas ? 8 : 6)) {
      fprintf(stderr, "zandu: incorrect number of SCSI ID's specified\n");
      free(Ioc2);
      return 1;
    }
    Result = Ctl->VolumeType == MPI_RAID_VOL_TYPE_IM ? CreateIMVolume(Ctl) : Create1EVolume(Ctl);
  }
  free(Ioc2);
  // Tested against 1 and not for nonzero, because the IM path can pass on other nonzero results
  // from a failed transfer.
  if (Result == 1) {
    printf("zandu: Volume created successfully.\n");
    return 0;
  }
  printf("zandu: Volume creation failed.\n");
  return 1;
}
