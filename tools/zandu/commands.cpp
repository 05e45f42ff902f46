// The maintenance commands: STATUS, FORMAT, DEFAULTS, HOTSPARE, SETONLINE,
// SETOFFLINE and REBUILD.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "zandu.h"

static const char kStatusUsage[] = ZANDU_BANNER
    "\n"
    "  zandu <controller #> STATUS\n"
    "    where <controller #> is:\n"
    "      Number between 0 and 255\n";

static const char kFormatUsage[] = ZANDU_BANNER
    "\n"
    "zandu <controller #> FORMAT <SCSI Id> [noprompt]\n"
    "  where\n"
    "    <controller #> is a number between 0 and 255\n"
    "    <SCSI Id> is a number between 0 and 15\n"
    "    [noprompt] is an option argument that eliminates warnings and prompts\n";

static const char kDefaultsUsage[] = ZANDU_BANNER
    "\n"
    "  zandu <controller #> DEFAULTS [noprompt]\n"
    "    where <controller #> is:\n"
    "      Number between 0 and 255\n"
    "    where noprompt is an optional argument that eliminates\n"
    "      warnings and prompts\n";

static const char kHotspareUsage[] = ZANDU_BANNER
    "\n"
    "  zandu <controller #> HOTSPARE <SCSI ID>\n"
    "    where <controller #> is:\n"
    "      Number between 0 and 255\n"
    "    where <SCSI ID> is:\n"
    "      SCSI target ID of drive that will become the hot spare disk.\n";

// Both arguments must be string literals, since they are joined to their neighbours at compile
// time.
#define ONLINE_USAGE(Word, State)                                       \
  ZANDU_BANNER                                                          \
  "\n"                                                                  \
  "  zandu <controller #> " Word                                        \
  " <SCSI ID> / (Encl:Bay)\n"                                           \
  "    where <controller #> is:\n"                                      \
  "      Number between 0 and 255,\n"                                   \
  "    <Encl:Bay> is any valid Enclosure:Bay pair of a physical disk\n" \
  "      which you want to bring to " State                             \
  "\n"                                                                  \
  "    OR\n"                                                            \
  "    <SCSI ID> is any valid ID of a physical disk\n"                  \
  "      which you want to bring to " State "\n"

static const char kSetOnlineUsage[] = ONLINE_USAGE("SETONLINE", "online");
static const char kSetOfflineUsage[] = ONLINE_USAGE("SETOFFLINE", "offline");

static const char kRebuildUsage[] = ZANDU_BANNER
    "\n"
    "  zandu <controller #> REBUILD <Volume ID>\n"
    "    where <controller #> is:\n"
    "      Number between 0 and 255\n"
    "    where <Volume ID> is:\n"
    "      Target ID of IM/IME Volume where resyncying of drives is initiated.\n";

// --- STATUS ---------------------------------------------------------------------

int StatusCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv) {
  ControllerInfo* Ctl = PtrControllerInfo;
  if (argc > 3) {
    fprintf(stderr, "zandu: too many command arguments!\n");
    fprintf(stderr, "%s", kStatusUsage);
    return 1;
  }
  uint8_t *Ioc2 = NULL, *Volume = NULL;
  if (!ReadIocPage2(Ctl, &Ioc2)) return 1;
  // Byte 8 of this page is the number of volumes. Their entries start at byte 12 and take 8 bytes
  // each, so the second is at byte 20; an entry holds the id at 0, the bus at 1, the type at 4 and
  // flags at 5.
  if (Ioc2[8] == 0) {
    fprintf(stderr, "zandu: there are no IR volumes on the controller!\n");
    free(Ioc2);
    return 1;
  }
  printf("Background command progress status for controller %s...\n", argv[1]);
  // A volume that fails does not stop the rest; it turns the exit status to 1.
  int Failed = 0;
  for (int i = 0; i < Ioc2[8]; ++i) {
    const uint8_t* Entry = Ioc2 + 12 + 8 * i;
    if (!ReadRaidVolPage0(Ctl, Entry[0], Entry[1], &Volume)) {
      Failed = 1;
      continue;
    }
    // The action takes the bus before the id, the reverse of the page read above. Its counters
    // come back in the controller's reply buffer, 64 bits each at bytes 24 and 32, and are copied
    // out before another request is sent.
    if (!MptRaidAction(Ctl, MPI_RAID_ACTION_INDICATOR_STRUCT, 0, Entry[1], Entry[0], 0, NULL, 0, 0)) {
      free(Volume);
      Failed = 1;
      continue;
    }
    uint64_t Total = mpt_get64(Ctl->Request.Reply, MPI_RAID_REPLY_ACTION_DATA);
    uint64_t Remaining = mpt_get64(Ctl->Request.Reply, MPI_RAID_REPLY_ACTION_DATA + 8);
    uint8_t Flags = Volume[8], State = Volume[9];
    printf("IR Volume %d\n", i + 1);
    printf("  Volume ID                               : %d\n", Entry[0]);
    printf("  Current operation                       : %s\n",
           (Flags & MPI_RAIDVOL0_STATUS_FLAG_RESYNC_IN_PROGRESS) ? "Synchronize" : "None");
    printf("  Volume status                           : %s\n",
           (Flags & MPI_RAIDVOL0_STATUS_FLAG_ENABLED) ? "Enabled" : "Disabled");
    // Inactive is a prefix, so it can stand before any state; either the page's flag or the
    // entry's own flag byte sets it.
    printf("  Volume state                            : %s%s\n",
           ((Flags & MPI_RAIDVOL0_STATUS_FLAG_VOLUME_INACTIVE) || (Entry[5] & 0x08)) ? "Inactive, " : "",
           State == 0   ? "Optimal"
           : State == 1 ? "Degraded"
           : State == 2 ? "Failed"
                        : "Unknown");
    printf("  Physical disk I/Os                      : %s\n",
           (Flags & MPI_RAIDVOL0_STATUS_FLAG_QUIESCED) ? "Quiesced" : "Not quiesced");
    if (Flags & MPI_RAIDVOL0_STATUS_FLAG_RESYNC_IN_PROGRESS) {
      // A total of 0 would divide by zero below. With 1000 blocks in all and 250 left, the line
      // shows 75.00%.
      if (Total != 0) {
        printf("  Volume size (in sectors)                : %d\n", (int)(uint32_t)Total);
        printf("  Number of remaining sectors             : %d\n", (int)(uint32_t)Remaining);
        printf("  Percentage complete                     : %.2f%%\n",
               (double)(Total - Remaining) * 100.0 / (double)Total);
      } else {
        // Pushes out the buffered lines first, so the error follows them when both streams go to
        // one place.
        fflush(stdout);
        fprintf(stderr, "zandu: bad indicator data received from controller! total blocks = %lld\n", (long long)Total);
        Failed = 1;
      }
    }
    free(Volume);
  }
  free(Ioc2);
  return Failed;
}

// --- FORMAT -----------------------------------------------------------------------

int FormatCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv) {
  ControllerInfo* Ctl = PtrControllerInfo;
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "zandu: incorrect number of command line arguments!\n\n");
    fprintf(stderr, "%s\n", kFormatUsage);
    return 1;
  }
  int NoPrompt = 0;
  if (argc == 5) {
    // Folds the case in the argument itself, so NOPROMPT works too and argv holds the changed text
    // afterwards.
    ZanduLowerCase(argv[4]);
    if (strcmp(argv[4], "noprompt") != 0) {
      fprintf(stderr, "zandu: last command line argument must be \"noprompt\" or absent!\n\n");
      fprintf(stderr, "%s\n", kFormatUsage);
      return 1;
    }
    NoPrompt = 1;
  }
  unsigned long Value = 0;
  // The whole number is compared before it is narrowed to a byte, so 256 is refused rather than
  // taken as 0. The bound itself is allowed.
  if (!ZanduParseNumber(argv[3], &Value) || Value > (ZanduTargetCount(Ctl) & 0xFF)) {
    fprintf(stderr, "zandu: bad <SCSI ID> \"%s\"!\n\n", argv[3]);
    return 1;
  }
  uint8_t Id = (uint8_t)Value;
  uint8_t* Ioc2 = NULL;
  if (!ReadIocPage2(Ctl, &Ioc2)) return 1;
  for (int i = 0; i < Ioc2[8]; ++i)
    if (Ioc2[12 + 8 * i] == Id) {
      fprintf(stderr, "zandu: target at Id %d is a IR volume!\n", Id);
      free(Ioc2);
      return 1;
    }
  free(Ioc2);
  uint8_t Inquiry[36];
  int Found = MptScsiInquiry(Ctl, ZANDU_KIND_SCSI, Id, 0, Inquiry, sizeof Inquiry, 1);
  // -2 stands for a device that is not there; it is tested before the general failure, which would
  // take it too.
  if (Found == -2) {
    fprintf(stderr, "zandu: SCSI device at Id %d doesn't exist, is a hot spare or isn't powered on!\n", Id);
    return 1;
  }
  if (Found != 1) {
    fprintf(stderr, "zandu: could not retrieve information about SCSI device at Id %d!\n", Id);
    return 1;
  }
  if (!ZanduIsFixedDisk(Inquiry)) {
    fprintf(stderr, "zandu: SCSI device at Id %d can't be formatted; it's not an HDD or it has removable media!\n", Id);
    return 1;
  }
  // Asks last, when the checks above have passed, so nobody confirms a format that would then be
  // refused. A refusal ends with status 1 before the format is sent.
  if (!NoPrompt && !ZanduConfirm("You are about to format a hard disk drive. This operation will erase\n"
                                 "all data on the disk. It may take a considerable length of time to\n"
                                 "complete this operation depending on disk drive model and capacity (e.g.,\n"
                                 "20 minutes to an hour or more). Once this operation starts,\n"
                                 "DO NOT INTERRUPT IT OR YOU MAY PERMANENTLY DAMAGE YOUR DISK DRIVE!!!!!\n\n",
                                 "WARNING: This operation will permanently erase all data on the disk!\n"
                                 "         Are you sure you want to proceed (YES/NO)? "))
    return 1;
  printf("Formatting hard disk drive...\n");
  // The format can run for a long time, so the message must leave the buffer before it starts.
  fflush(stdout);
  return MptScsiFormatUnit(Ctl, Id, 0, 1) == 1 ? 0 : 1;
}

// --- DEFAULTS ---------------------------------------------------------------------

int DefaultsCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "%s\n", kDefaultsUsage);
    return 1;
  }
  int NoPrompt = 0;
  if (argc == 4) {
    ZanduLowerCase(argv[3]);
    // Unlike FORMAT, another word here is no error: it leaves the prompt on.
    NoPrompt = strcmp(argv[3], "noprompt") == 0;
  }
  if (!NoPrompt && !ZanduConfirm("You are about to set defaults on a controller. This command will\n"
                                 "also delete any existing IR volumes.\n\n",
                                 "WARNING: Proceeding with this operation may cause data loss or data\n"
                                 "         corruption. Are you sure you want to proceed (YES/NO)? "))
    return 1;
  if (DeleteAllVolumes(PtrControllerInfo) == 1) {
    printf("zandu: All volumes successfully deleted.\n");
    return 0;
  }
  printf("zandu: Volume delete failed.\n");
  return 1;
}

// --- HOTSPARE ---------------------------------------------------------------------

static uint8_t IocNumberOf(const ControllerInfo* Ctl) { return Ctl->IocFacts[MPI_IOCFACTS_IOC_NUMBER]; }

// The SATA bit of the SAS device at this bus and target id; -1 when unread.
static int SataOf(ControllerInfo* Ctl, uint8_t Bus, uint8_t Id) {
  // The page address is the form constant plus bus times 256 plus id: bus 0, id 5 gives
  // 0x10000005. The separate -1 lets callers tell a failed read from a clear bit.
  uint8_t* Page = NULL;
  if (!ReadSasDevicePage0(Ctl, MPI_SAS_DEVICE_PGAD_FORM_BUS_TARGET_ID + (uint32_t)Bus * 256 + Id, &Page)) return -1;
  int Sata = (mpt_get32(Page, 28) & 0x80) != 0;
  free(Page);
  return Sata;
}

// The SATA bit of a volume's first member; -1 when a page does not read.
static int VolumeSata(ControllerInfo* Ctl, const uint8_t* Volume) {
  // Byte 36 is the member count; member entries start at byte 40, 4 bytes each, with the disk
  // number at byte 3. Without members there is no entry to follow.
  if (Volume[36] == 0) return -1;
  uint8_t* Disk = NULL;
  if (!ReadPhysDiskPage0(Ctl, Volume[40 + 3], &Disk)) return -1;
  // The volume names its members by disk number; the disk page turns that into the target id by
  // which the SAS page is looked up. It is copied before the page is freed.
  uint8_t Id = Disk[4];
  free(Disk);
  return SataOf(Ctl, 0, Id);
}

// Steps after the id is known; 1 when the spare was made.
static int MakeHotSpare(ControllerInfo* Ctl, uint8_t Id) {
  // The page pointers start as NULL, and one freed early is set back to NULL, because failures
  // jump to the one exit that frees all four. Members is indexed by a one-byte disk number, so 256
  // entries cover each value.
  uint8_t *Ioc2 = NULL, *Ioc3 = NULL, *Page = NULL, *Volume = NULL;
  uint8_t Members[256];
  int Result = 0, NewSata = -1;
  uint32_t Blocks = 0, BlockSize = 0;
  uint8_t Inquiry[36];
  int Usable = 0;
  memset(Members, 0, sizeof Members);

  if (!ReadIocPage2(Ctl, &Ioc2)) goto done;
  for (int i = 0; i < Ioc2[8]; ++i) {
    uint8_t Type = Ioc2[12 + 8 * i + 4];
    // One IM or IME volume is enough; IS volumes do not count, as striping holds no second copy to
    // rebuild a spare from.
    if (Type == MPI_RAID_VOL_TYPE_IM || Type == MPI_RAID_VOL_TYPE_IME) Usable = 1;
  }
  if (!Usable) {
    fprintf(stderr, "zandu: No IM/IME volumes present! Cannot create HOTSPARE without a volume.\n");
    goto done;
  }
  // A spare is a physical disk with a pool that no volume holds.
  for (int i = 0; i < Ioc2[8]; ++i) {
    if (!ReadRaidVolPage0(Ctl, Ioc2[12 + 8 * i], Ioc2[12 + 8 * i + 1], &Volume)) goto done;
    for (int k = 0; k < Volume[36]; ++k) Members[Volume[40 + 4 * k + 3]] = 1;
    free(Volume);
    Volume = NULL;
  }
  if (!ReadIocPage3(Ctl, &Ioc3)) goto done;
  for (int i = 0; i < Ioc3[4]; ++i) {
    uint8_t Num = Ioc3[8 + 4 * i + 3];
    if (!ReadPhysDiskPage0(Ctl, Num, &Page)) goto done;
    // Byte 10 is the pool. The marks from the volumes are checked as well, so a member with a pool
    // is not taken for a spare. One spare found anywhere on the controller ends the command.
    int Spare = Page[10] != 0 && !Members[Num];
    free(Page);
    Page = NULL;
    if (Spare) {
      fprintf(stderr, "zandu: hot spare disk already exists!\n");
      goto done;
    }
  }
  // On SAS controllers the new disk must be of the same kind, SATA or not, as the first member of
  // at least one volume. A page that does not read is a failure, not a mismatch.
  if (Ctl->Kind == ZANDU_KIND_SAS) {
    NewSata = SataOf(Ctl, 0, Id);
    if (NewSata < 0) goto done;
    int Match = 0;
    for (int i = 0; i < Ioc2[8] && !Match; ++i) {
      if (!ReadRaidVolPage0(Ctl, Ioc2[12 + 8 * i], Ioc2[12 + 8 * i + 1], &Volume)) goto done;
      int Sata = VolumeSata(Ctl, Volume);
      free(Volume);
      Volume = NULL;
      if (Sata < 0) goto done;
      Match = Sata == NewSata;
    }
    if (!Match) {
      fprintf(stderr, "zandu: hot spare disk type does not match with disks in volume!\n");
      goto done;
    }
  }
  // Frees the old page before the pointer is reused; the checks from here on work on a fresh copy.
  free(Ioc2);
  Ioc2 = NULL;
  if (!ReadIocPage2(Ctl, &Ioc2)) goto done;
  for (int i = 0; i < Ioc2[8]; ++i)
    if (Ioc2[12 + 8 * i] == Id) {
      fprintf(stderr, "zandu: SCSI ID (%d) specified is that of a IR volume!\n", Id);
      goto done;
    }
  {
    // Found has its own block because C++ forbids a goto past an initialised variable that is
    // still in scope at the label. The block for the new page further down is there for the same
    // reason.
    int Found = MptScsiInquiry(Ctl, ZANDU_KIND_SCSI, Id, 0, Inquiry, sizeof Inquiry, 1);
    if (Found == -2) {
      fprintf(stderr, "zandu: no device with a SCSI ID = %d was found!\n", Id);
      goto done;
    }
    if (Found != 1) {
      fprintf(stderr, "zandu: unable to get drive inquiry data!\n");
      goto done;
    }
  }
  if (!ZanduIsFixedDisk(Inquiry)) {
    fprintf(stderr, "zandu: SCSI device is not a fixed media disk drive!\n");
    goto done;
  }
  if (MptScsiReadCapacity(Ctl, ZANDU_KIND_SCSI, Id, 0, &Blocks, &BlockSize, 1) != 1) {
    fprintf(stderr, "zandu: unable to get drive capacity data!\n");
    goto done;
  }
  // Sizes below are compared as plain block counts, without scaling by the block size.
  if (BlockSize != 512) {
    fprintf(stderr, "zandu: disk drive's block size is not 512!\n");
    goto done;
  }
  if (Ctl->Kind == ZANDU_KIND_SAS && (NewSata = SataOf(Ctl, 0, Id)) < 0) goto done;
  for (int i = 0; i < Ioc2[8]; ++i) {
    if (!ReadRaidVolPage0(Ctl, Ioc2[12 + 8 * i], Ioc2[12 + 8 * i + 1], &Volume)) goto done;
    uint8_t Type = Volume[7];
    // The disk need not fit a volume it cannot serve: IS volumes are passed over, and on SAS also
    // those with disks of the other kind.
    int Skip = Type == MPI_RAID_VOL_TYPE_IS;
    if (!Skip && Ctl->Kind == ZANDU_KIND_SAS) {
      int Sata = VolumeSata(Ctl, Volume);
      if (Sata < 0) goto done;
      Skip = Sata != NewSata;
    }
    if (!Skip) {
      uint64_t MaxLba = mpt_get32(Volume, 16);
      uint64_t Need = MaxLba;
      // An IME volume spreads two copies of its data over all members, so each disk holds two
      // shares plus a fixed extra. With 3 members and a MaxLba of 299999 that is 99999 * 2 =
      // 199998, and with the 128 used off SAS, 200126.
      if (Type == MPI_RAID_VOL_TYPE_IME && Volume[36] != 0)
        Need = (Ctl->Kind == ZANDU_KIND_SAS ? 131072u : 128u) + MaxLba / Volume[36] * 2;
      // Equality is refused too: MaxLba is the number of the last block, counted from 0, so a disk
      // needs at least one block more.
      if (Need >= Blocks) {
        fprintf(stderr, "zandu: disk drive's capacity is too small!\n");
        goto done;
      }
    }
    free(Volume);
    Volume = NULL;
  }
  {
    uint32_t Bytes = 0;
    Page = NewConfigPage(Ctl, MPI_CONFIG_PAGETYPE_RAID_PHYSDISK, 0, 12, &Bytes);
    if (!Page) goto done;
    // Bytes 4, 6 and 10 are the target id, the IOC number and the pool. A nonzero pool on a disk
    // that no volume holds is what the search above recognises as a spare.
    Page[4] = Id;
    Page[6] = IocNumberOf(Ctl);
    Page[10] = 1;
    if (!MptRaidAction(Ctl, MPI_RAID_ACTION_CREATE_PHYSDISK, 0, 0, 0, 0, Page, Bytes, 1)) goto done;
  }
  // The caller's volume id, of which only the low byte counts.
  if (Ctl->Kind == ZANDU_KIND_SAS) UpdateBootDevice(Ctl, BOOT_UPDATE_HOTSPARE, 999);
  // Set once the create has succeeded; the boot device update before it has no say in the result.
  Result = 1;
done:
  free(Page);
  free(Volume);
  free(Ioc3);
  free(Ioc2);
  return Result;
}

int HotspareCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv) {
  ControllerInfo* Ctl = PtrControllerInfo;
  if (argc != 4) {
    fprintf(stderr, "%s\n", kHotspareUsage);
    return 1;
  }
  unsigned long Value = 0;
  if (!ZanduParseNumber(argv[3], &Value) || (Value & 0xFF) > ZanduTargetCount(Ctl)) {
    fprintf(stderr, "zandu: bad SCSI target ID \"%s\"! \n ", argv[3]);
    fflush(stdout);
    fflush(stderr);
    // Ends the process here, so the failure line below is not printed for a bad number.
    exit(1);
  }
  if (MakeHotSpare(Ctl, (uint8_t)Value)) {
    printf("zandu: Hot Spare created successfully.\n");
    return 0;
  }
  printf("zandu: Hot Spare create failed.\n");
  return 1;
}

// --- SETONLINE / SETOFFLINE ----------------------------------------------------------

int GetSasDeviceList(ControllerInfo* PtrControllerInfo, SasDevice** List) {
  // Walks the devices by handle: each page is asked for with the previous device's handle,
  // starting from 0xFFFF, until a read fails. The caller frees the list, which stays NULL when
  // nothing was kept.
  int Count = 0, Capacity = 0;
  uint32_t Address = MPI_SAS_HANDLE_WALK_START;
  uint8_t* Page = NULL;
  *List = NULL;
  while (ReadSasDevicePage0(PtrControllerInfo, Address, &Page)) {
    SasDevice Device;
    Device.Slot = mpt_get16(Page, 8);
    Device.EnclosureHandle = mpt_get16(Page, 10);
    Device.DevHandle = mpt_get16(Page, 24);
    Device.TargetID = Page[26];
    Device.Bus = Page[27];
    uint32_t Info = mpt_get32(Page, 28);
    free(Page);
    // A handle that does not move on would walk forever.
    if (Address != MPI_SAS_HANDLE_WALK_START && Device.DevHandle <= Address) break;
    // Moves on before the filter below; otherwise a skipped device would be read again without
    // end.
    Address = Device.DevHandle;
    // Keeps a device with bit 0 set and at least one of 0x400 and 0x80, the latter being the bit
    // SataOf tests: 0x401 stays, 0x400 alone does not.
    if (!(Info & 0x1) || !(Info & (0x400 | 0x80))) continue;
    if (Count == Capacity) {
      int NewCapacity = Capacity ? Capacity * 2 : 16;
      // The result goes to a separate pointer, since realloc leaves the old block in place on
      // failure; the devices found so far are then returned. Room grows 16, 32, 64.
      SasDevice* Grown = (SasDevice*)realloc(*List, sizeof(SasDevice) * NewCapacity);
      if (!Grown) break;
      *List = Grown;
      Capacity = NewCapacity;
    }
    (*List)[Count++] = Device;
  }
  return Count;
}

int ParseEnclBay(const char* Text, unsigned long* Enclosure, unsigned long* Bay) {
  const char* Colon = strchr(Text, ':');
  if (!Colon || Colon[1] == '\0') return 0;
  char First[64];
  size_t Length = (size_t)(Colon - Text);
  if (Length >= sizeof First) return 0;
  memcpy(First, Text, Length);
  First[Length] = '\0';
  *Enclosure = strtoul(First, NULL, 0);
  *Bay = strtoul(Colon + 1, NULL, 0);
  // strtoul gives 0 for text without a number, so a 0 is accepted only where the text starts with
  // that digit: 0:3 passes, a:3 and :3 do not. Base 0 also takes hexadecimal such as 0x10.
  if (*Enclosure == 0 && First[0] != '0') return 0;
  if (*Bay == 0 && Colon[1] != '0') return 0;
  return 1;
}

int ParseDiskTarget(ControllerInfo* PtrControllerInfo, const char* Text, uint8_t* Id) {
  ControllerInfo* Ctl = PtrControllerInfo;
  if (strchr(Text, ':')) {
    SasDevice* Devices = NULL;
    uint16_t* Handles = NULL;
    unsigned long Enclosure = 0, Bay = 0;
    int Result = 0;
    int Count = GetSasDeviceList(Ctl, &Devices);
    if (!ParseEnclBay(Text, &Enclosure, &Bay)) {
      fprintf(stderr, "zandu: Invalid Encl:Bay value specified for disk : \"%s\"!\n", Text);
    } else {
      int NumHandles = GetEnclosureHandles(Ctl, &Handles);
      // The enclosure number is an index into the handle list, so the range check has to come
      // before the lookup.
      if (Enclosure >= (unsigned long)NumHandles) {
        fprintf(stderr, "zandu: Invalid Enclosure ID specified for disk : \"%s\"!\n", Text);
      } else {
        // Exactly one device may match. Id is written at each hit, so it has meaning only when the
        // result is 1.
        int Hits = 0;
        for (int i = 0; i < Count; ++i)
          if (Devices[i].Slot == (uint8_t)Bay && Devices[i].EnclosureHandle == Handles[Enclosure]) {
            ++Hits;
            *Id = Devices[i].TargetID;
          }
        if (Hits > 1)
          fprintf(stderr, "zandu: Multiple disks exists in SlotNumber specified for disk : \"%s\"!\n", Text);
        else if (Hits == 0)
          fprintf(stderr, "zandu: Invalid SlotNumber specified for disk : \"%s\"!\n", Text);
        else
          Result = 1;
      }
    }
    free(Handles);
    free(Devices);
    return Result;
  }
  char* End = NULL;
  // strtol sets errno on overflow but does not clear it, so an old value would look like a
  // failure.
  errno = 0;
  long Value = strtol(Text, &End, 0);
  // The whole text must be the number, so 5x is refused. The sign is checked before the cast,
  // which would turn -1 into a huge value.
  if (End == Text || *End != '\0' || errno != 0 || Value < 0 || (unsigned long)Value > (ZanduTargetCount(Ctl) & 0xFF)) {
    fprintf(stderr, "zandu: Invalid targetId specified for disk : \"%s\"!\n", Text);
    return 0;
  }
  *Id = (uint8_t)Value;
  return 1;
}

int FindVolumePhysDisk(ControllerInfo* PtrControllerInfo, uint8_t Id, uint8_t* PhysDiskNum) {
  ControllerInfo* Ctl = PtrControllerInfo;
  uint8_t *Ioc2 = NULL, *Volume = NULL, *Disk = NULL, *Ioc5 = NULL;
  int Result = 0;
  if (!ReadIocPage2(Ctl, &Ioc2)) goto done;
  for (int i = 0; i < Ioc2[8]; ++i) {
    if (!ReadRaidVolPage0(Ctl, Ioc2[12 + 8 * i], Ioc2[12 + 8 * i + 1], &Volume)) goto done;
    for (int k = 0; k < Volume[36]; ++k) {
      if (!ReadPhysDiskPage0(Ctl, Volume[40 + 4 * k + 3], &Disk)) goto done;
      // The target id is byte 4 and the disk number byte 7; both are taken before the page is
      // freed. The RAID action needs the number, not the id.
      int Hit = Disk[4] == Id;
      uint8_t Num = Disk[7];
      free(Disk);
      Disk = NULL;
      if (!Hit) continue;
      // A striped volume has no other copy of a member's data, so its disks are not switched.
      if (Volume[7] == MPI_RAID_VOL_TYPE_IS) {
        fprintf(stderr, "zandu: Cannot bring a physdisk in IS volume Offline/Online!\n");
        goto done;
      }
      *PhysDiskNum = Num;
      Result = 1;
      goto done;
    }
    free(Volume);
    Volume = NULL;
  }
  // Reached when no volume holds the id. The result is failure either way; this pass just tells a
  // spare from an unknown disk. The count is at byte 8, and 4-byte entries start at 12 with the
  // disk number first.
  if (!ReadIocPage5(Ctl, &Ioc5)) goto done;
  for (int j = 0; j < Ioc5[8]; ++j) {
    if (!ReadPhysDiskPage0(Ctl, Ioc5[12 + 4 * j], &Disk)) goto done;
    int Hit = Disk[4] == Id;
    free(Disk);
    Disk = NULL;
    if (Hit) {
      fprintf(stderr, "zandu: Cannot make a HOTSPARE disk Offline/Online!\n");
      goto done;
    }
  }
  fprintf(stderr, "zandu: Couldn't find disk in a volume with SCSI Id: %d!\n", Id);
done:
  free(Ioc5);
  free(Disk);
  free(Volume);
  free(Ioc2);
  return Result;
}

int PhysDiskAction(ControllerInfo* PtrControllerInfo, uint8_t PhysDiskNum, uint8_t Action) {
  uint32_t Bytes = 0;
  // The action carries a physical disk page in which just the IOC number is set here; PhysDiskNum
  // names the disk in the request. The page is freed whether or not the action worked.
  uint8_t* Page = NewConfigPage(PtrControllerInfo, MPI_CONFIG_PAGETYPE_RAID_PHYSDISK, 0, 12, &Bytes);
  if (!Page) return 0;
  Page[6] = IocNumberOf(PtrControllerInfo);
  int Ok = MptRaidAction(PtrControllerInfo, Action, PhysDiskNum, 0, 0, 0, Page, Bytes, 1);
  free(Page);
  return Ok;
}

static int OnlineOffline(ControllerInfo* Ctl, int argc, char** argv, int Online) {
  if (argc != 4) {
    fprintf(stderr, "%s\n", Online ? kSetOnlineUsage : kSetOfflineUsage);
    return 1;
  }
  uint8_t Id = 0, Num = 0;
  // Text to target id, id to disk number, number to action: each step needs the one before, and
  // the chain stops at the first that fails.
  if (ParseDiskTarget(Ctl, argv[3], &Id) && FindVolumePhysDisk(Ctl, Id, &Num) &&
      PhysDiskAction(Ctl, Num, Online ? MPI_RAID_ACTION_PHYSDISK_ONLINE : MPI_RAID_ACTION_PHYSDISK_OFFLINE)) {
    printf(Online ? "zandu: Setonline command successful.\n" : "zandu: Setoffline command successful.\n");
    return 0;
  }
  printf(Online ? "zandu: Setonline command failed.\n" : "zandu: Setoffline command failed.\n");
  return 1;
}

int SetOnlineCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv) {
  return OnlineOffline(PtrControllerInfo, argc, argv, 1);
}

int SetOfflineCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv) {
  return OnlineOffline(PtrControllerInfo, argc, argv, 0);
}

// --- REBUILD ------------------------------------------------------------------------

static int RestartResync(ControllerInfo* Ctl, uint8_t Id) {
  // Forces a resync by taking the volume's second member offline and bringing it back. The checks
  // come first, because the volume is without that copy in between.
  uint8_t *Ioc2 = NULL, *Volume = NULL;
  int Result = 0, Index = -1;
  if (!ReadIocPage2(Ctl, &Ioc2)) goto done;
  for (int i = 0; i < Ioc2[8] && Index < 0; ++i)
    if (Ioc2[12 + 8 * i] == Id) Index = i;
  if (Index < 0) {
    fprintf(stderr, "zandu: Volume ID (%d) specified does not exist!\n", Id);
    goto done;
  }
  {
    const uint8_t* Entry = Ioc2 + 12 + 8 * Index;
    // The types are IS 0, IME 1 and IM 2, so just 1 and 2 pass.
    if (Entry[4] == MPI_RAID_VOL_TYPE_IS || Entry[4] > MPI_RAID_VOL_TYPE_IM) {
      fprintf(stderr, "zandu: Volume ID (%d) specified is not of type IM or IME!\n", Id);
      goto done;
    }
    if (!ReadRaidVolPage0(Ctl, Entry[0], Entry[1], &Volume)) goto done;
    // While a resync runs the copies do not match yet, so no member is taken out.
    if (Volume[8] & MPI_RAIDVOL0_STATUS_FLAG_RESYNC_IN_PROGRESS) {
      fprintf(stderr, "zandu: Volume is Resyncing! Cannot start rebuild at this time.\n");
      goto done;
    }
    free(Volume);
    Volume = NULL;
    // The second member is the one switched, so there must be at least two. Its entry starts at
    // byte 44 and its disk number is byte 47.
    if (!ReadRaidVolPage0(Ctl, Entry[0], Entry[1], &Volume) || Volume[36] < 2) goto done;
    uint8_t Num = Volume[40 + 4 + 3];
    // The order matters: the online request is sent only after the offline one worked, and the
    // result is 1 only when both did.
    Result = MptRaidAction(Ctl, MPI_RAID_ACTION_PHYSDISK_OFFLINE, Num, 0, 0, 0, NULL, 0, 0) &&
             MptRaidAction(Ctl, MPI_RAID_ACTION_PHYSDISK_ONLINE, Num, 0, 0, 0, NULL, 0, 0);
  }
done:
  free(Volume);
  free(Ioc2);
  return Result;
}

int RebuildCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv) {
  ControllerInfo* Ctl = PtrControllerInfo;
  if (argc != 4) {
    fprintf(stderr, "%s\n", kRebuildUsage);
    return 1;
  }
  unsigned long Value = 0;
  unsigned Targets = ZanduTargetCount(Ctl);
  if (!ZanduParseNumber(argv[3], &Value) || (Value & 0xFF) > Targets) {
    fprintf(stderr, "zandu: bad Volume ID \"%s\"! Must be between 0 and %d inclusively.\n", argv[3], (int)Targets);
    fflush(stdout);
    fflush(stderr);
    exit(1);
  }
  if (RestartResync(Ctl, (uint8_t)Value)) {
    printf("zandu: Rebuild command successful.\n");
    return 0;
  }
  printf("zandu: Rebuild command failed.\n");
  return 1;
}
