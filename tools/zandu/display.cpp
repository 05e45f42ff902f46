// DISPLAY: the fixed-layout report of one controller, its IR volumes, the
// devices on its target ids and, on SAS, its enclosures. Labels and the value
// column (44) are read by zandu.check.
#include <ctype.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "zandu.h"

#define FRAME "------------------------------------------------------------------------\n"

static const char kDisplayUsage[] = ZANDU_BANNER
    "\n"
    "  zandu <controller #> DISPLAY [filename]\n"
    "    where <controller #> is:\n"
    "      Number between 0 and 255\n"
    "    and optional argument [filename] is any valid filename\n"
    "      to store output of DISPLAY cmd. Eg.dispData.txt\n";

// Shared by the whole report: Out writes here as well as to standard output. NULL means no copy.
// DisplayCommand opens and closes it.
static FILE* gCopy = NULL;

// One piece of the report: standard output and the copy file.
static void Out(const char* Format, ...) {
  va_list Args;
  va_start(Args, Format);
  vprintf(Format, Args);
  va_end(Args);
  if (gCopy) {
    // vprintf has used up Args, so the list must be started again before the second pass.
    va_start(Args, Format);
    int Written = vfprintf(gCopy, Format, Args);
    va_end(Args);
    // Flushing after each piece brings a full disk to light here. The error is reported and
    // cleared, and the report carries on.
    if (Written < 0 || fflush(gCopy) != 0) {
      perror("Error when writing in file");
      clearerr(gCopy);
    }
  }
}

static void Section(const char* Title) { Out(FRAME "%s\n" FRAME, Title); }

// A page read that also refuses a page shorter than the fields it must hold.
static int ReadPage(ControllerInfo* Ctl, uint8_t Type, uint8_t Number, uint32_t Address, uint32_t Need, uint8_t** Page,
                    uint32_t* Bytes) {
  *Page = NULL;
  // On success the caller owns *Page and must free it.
  if (!MptConfigReadPage(Ctl, MPI_CONFIG_ACTION_PAGE_READ_CURRENT, Type, Number, Address, Page, Bytes)) return 0;
  // Callers index fixed offsets without checks of their own, so Need must cover the highest byte
  // they read.
  if (*Bytes < Need) {
    free(*Page);
    *Page = NULL;
    return 0;
  }
  return 1;
}

// Same contract as ReadPage, for extended pages. The page number is fixed at 0, so only type and
// address choose the page.
static int ReadExtPage(ControllerInfo* Ctl, uint8_t Type, uint32_t Address, uint32_t Need, uint8_t** Page,
                       uint32_t* Bytes) {
  *Page = NULL;
  if (!MptConfigReadExtendedPage(Ctl, MPI_CONFIG_ACTION_PAGE_READ_CURRENT, Type, 0, Address, Page, Bytes)) return 0;
  if (*Bytes < Need) {
    free(*Page);
    *Page = NULL;
    return 0;
  }
  return 1;
}

// IOC page 2 with every active volume entry inside the page.
static int ReadIoc2(ControllerInfo* Ctl, uint8_t** Page) {
  uint32_t Bytes = 0;
  if (!ReadPage(Ctl, MPI_CONFIG_PAGETYPE_IOC, 2, 0, 12, Page, &Bytes)) return 0;
  // The count is in byte 8 and entries of 8 bytes start at byte 12, so three volumes need 12 + 24
  // = 36 bytes.
  if (12u + 8u * (*Page)[8] > Bytes) {
    free(*Page);
    *Page = NULL;
    return 0;
  }
  return 1;
}

// RAID volume page 0 with every member inside the page.
static int ReadVolume0(ControllerInfo* Ctl, uint8_t VolumeID, uint8_t VolumeBus, uint8_t** Page) {
  uint32_t Bytes = 0;
  // The address holds the ID in its low byte and the bus in the next: ID 5 on bus 1 gives 0x105.
  if (!ReadPage(Ctl, MPI_CONFIG_PAGETYPE_RAID_VOLUME, 0, (uint32_t)VolumeID | ((uint32_t)VolumeBus << 8), 40, Page,
                &Bytes))
    return 0;
  // Members take 4 bytes each from byte 40, with the count in byte 36: two members need 48 bytes.
  if (40u + 4u * (*Page)[36] > Bytes) {
    free(*Page);
    *Page = NULL;
    return 0;
  }
  return 1;
}

// 120 bytes reach the last field used from this page, the SMART ASCQ in byte 119.
static int ReadPhysDisk0(ControllerInfo* Ctl, uint8_t PhysDiskNum, uint8_t** Page) {
  uint32_t Bytes = 0;
  return ReadPage(Ctl, MPI_CONFIG_PAGETYPE_RAID_PHYSDISK, 0, PhysDiskNum, 120, Page, &Bytes);
}

// Looks the device up by target ID instead of by handle. 32 bytes cover the flag word at 28 that
// tells SATA from SAS.
static int ReadSasDevice0(ControllerInfo* Ctl, uint8_t Target, uint8_t** Page) {
  uint32_t Bytes = 0;
  return ReadExtPage(Ctl, MPI_CONFIG_EXTPAGETYPE_SAS_DEVICE, MPI_SAS_DEVICE_PGAD_FORM_BUS_TARGET_ID + Target, 32, Page,
                     &Bytes);
}

static int ReadEnclosure0(ControllerInfo* Ctl, uint32_t Handle, uint8_t** Page) {
  uint32_t Bytes = 0;
  return ReadExtPage(Ctl, MPI_CONFIG_EXTPAGETYPE_ENCLOSURE, Handle, 30, Page, &Bytes);
}

// Walks the enclosure pages, using each handle found as the address of the next read, until a read
// fails. Returns the count. The caller frees *Handles, which stays NULL when nothing was found.
int GetEnclosureHandles(ControllerInfo* PtrControllerInfo, uint16_t** Handles) {
  int Count = 0, Capacity = 0;
  uint32_t Address = MPI_SAS_HANDLE_WALK_START;
  uint8_t* Page = NULL;
  *Handles = NULL;
  while (ReadEnclosure0(PtrControllerInfo, Address, &Page)) {
    uint16_t Handle = mpt_get16(Page, 22);
    free(Page);
    // A handle that does not move on would walk forever.
    if (Address != MPI_SAS_HANDLE_WALK_START && Handle <= Address) break;
    if (Count == Capacity) {
      int NewCapacity = Capacity ? Capacity * 2 : 8;
      // The result goes to Grown first, so if memory runs out the old array survives and the
      // handles gathered so far are still returned.
      uint16_t* Grown = (uint16_t*)realloc(*Handles, sizeof(uint16_t) * NewCapacity);
      if (!Grown) break;
      *Handles = Grown;
      Capacity = NewCapacity;
    }
    (*Handles)[Count++] = Handle;
    Address = Handle;
  }
  return Count;
}

// Prints through Out, so gCopy decides whether a copy is written. Pages that can't be read only
// cost their own lines, except IOC page 2, whose failure returns 0.
int DisplayControllerInfo(ControllerInfo* PtrControllerInfo, FILE* Copy) {
  ControllerInfo* Ctl = PtrControllerInfo;
  uint8_t* Page = NULL;
  uint32_t Bytes = 0;
  (void)Copy;
  Section("Controller information");
  if (Ctl->Kind == ZANDU_KIND_SAS)
    Out("  Controller type                         : %s\n", ZanduModelName(Ctl->DeviceId));
  else
    Out("  Controller type                         : VZ-MPT 1020/1030\n");
  // If this page can't be read, the BIOS, firmware, channel and initiator lines are all left out
  // and the report goes on.
  if (ReadPage(Ctl, MPI_CONFIG_PAGETYPE_IO_UNIT, 2, 0, 12, &Page, &Bytes)) {
    const uint8_t* Fw = Ctl->IocFacts + MPI_IOCFACTS_FW_VERSION;
    // The low byte is stored first, so the bytes print from last to first: 0, 5, 26, 6 at offsets
    // 8 to 11 give 6.26.05.00.
    Out("  BIOS version                            : %d.%02d.%02d.%02d\n", Page[11], Page[10], Page[9], Page[8]);
    Out("  Firmware version                        : %d.%02d.%02d.%02d\n", Fw[3], Fw[2], Fw[1], Fw[0]);
    free(Page);
    if (Ctl->Kind == ZANDU_KIND_SAS) {
      Out("  SCSI channel description                : 1 Serial Attached SCSI\n"
          "  Initiator IDs (SCSI ID)                 : %d\n",
          mpt_get16(Ctl->PortFacts, MPI_PORTFACTS_PORT_SCSI_ID));
    } else {
      Out("  SCSI channel description                : 1 parallel SCSI wide\n");
      if (ReadPage(Ctl, MPI_CONFIG_PAGETYPE_SCSI_PORT, 2, 0, 12, &Page, &Bytes)) {
        Out("  Initiator IDs (SCSI ID)                 : %d\n", mpt_get32(Page, 8) & 0x0F);
        free(Page);
      }
    }
  }
  Out("  Maximum physical devices                : %d\n", mpt_get16(Ctl->PortFacts, MPI_PORTFACTS_MAX_DEVICES) - 1);
  Out("  Concurrent commands supported           : %d\n", mpt_get16(Ctl->IocFacts, MPI_IOCFACTS_GLOBAL_CREDITS));
  if (ReadPage(Ctl, MPI_CONFIG_PAGETYPE_IOC, 1, 0, 14, &Page, &Bytes)) {
    // 255 stands for a slot number that isn't known.
    if (Page[13] == 255)
      Out("  Slot                                    : Unknown\n");
    else
      Out("  Slot                                    : %d\n", Page[13]);
    free(Page);
  }
  Out("  Bus                                     : %d\n", Ctl->PciBus);
  // PciDevFn keeps the function in its low three bits and the device above them: 0x0A is device 1,
  // function 2.
  Out("  Device                                  : %d\n", Ctl->PciDevFn >> 3);
  Out("  Function                                : %d\n", Ctl->PciDevFn & 7);
  if (!ReadIoc2(Ctl, &Page)) return 0;
  // Any one of the low three flag bits is enough for RAID support.
  if (mpt_get32(Page, 4) & 0x7)
    Out("  RAID Support                            : Yes\n");
  else
    Out("  RAID Support                            : No\n");
  free(Page);
  return 1;
}

// Prints one block per active volume. Ioc2 must stay allocated through the loop, because Entry
// points into it. A volume page that can't be read ends the section with 0.
static int DisplayVolumes(ControllerInfo* Ctl) {
  uint8_t *Ioc2 = NULL, *Ioc3 = NULL, *Volume = NULL, *Disk = NULL;
  uint32_t Bytes = 0;
  Section("IR Volume information");
  if (!ReadIoc2(Ctl, &Ioc2)) return 0;
  // Page 3 is only checked, not printed. Its count in byte 4 is looked at only once the read has
  // succeeded.
  if (!ReadPage(Ctl, MPI_CONFIG_PAGETYPE_IOC, 3, 0, 8, &Ioc3, &Bytes) || 8u + 4u * Ioc3[4] > Bytes) {
    free(Ioc2);
    free(Ioc3);
    return 0;
  }
  free(Ioc3);
  for (int i = 0; i < Ioc2[8]; ++i) {
    const uint8_t* Entry = Ioc2 + 12 + 8 * i;
    Out("IR volume %d\n", i + 1);
    if (!ReadVolume0(Ctl, Entry[0], Entry[1], &Volume)) {
      free(Ioc2);
      return 0;
    }
    Out("  Volume ID                               : %d\n", Entry[0]);
    // Either source can mark the volume inactive: the status flags in its own page or the flags in
    // its IOC page 2 entry.
    int Inactive = (Volume[8] & MPI_RAIDVOL0_STATUS_FLAG_VOLUME_INACTIVE) || (Entry[5] & 0x08);
    Out("  Status of volume                        : ");
    // No line end here, as the state follows on the same line: "Inactive, Degraded (DGD)".
    if (Inactive) Out("Inactive, ");
    switch (Volume[9]) {
      case 0: Out("Okay (OKY)\n"); break;
      case 1: Out("Degraded (DGD)\n"); break;
      case 2: Out("Failed (FLD)\n"); break;
      case 3: Out("Missing (MIS)\n"); break;
      default: Out("Unknown\n");
    }
    Out("  RAID level                              : ");
    switch (Entry[4]) {
      case 0: Out("0\n"); break;
      case 1: Out("1E\n"); break;
      case 2: Out("1\n"); break;
      default: Out("unknown\n");
    }
    // The field is the last block, hence the + 1, done in 64 bits so that 0xFFFFFFFF can't wrap to
    // 0. 2048 sectors make one MB: 2097151 gives 1024.
    Out("  Size (in MB)                            : %d\n", (int)(((uint64_t)mpt_get32(Volume, 16) + 1) / 2048));
    if (!Inactive && Volume[36] > 0) {
      Out("  Physical hard disks (SCSI ID)           :");
      for (int k = 0; k < Volume[36]; ++k) {
        // Byte 3 of a member entry is its physical disk number, and the disk page turns that into
        // a SCSI ID. An unreadable disk is just left out of the list.
        if (ReadPhysDisk0(Ctl, Volume[40 + 4 * k + 3], &Disk)) {
          Out(" %d", Disk[4]);
          free(Disk);
        }
      }
      Out("\n");
    }
    free(Volume);
  }
  free(Ioc2);
  return 1;
}

// Is target t a physical disk of this IOC (in a volume, else a hot spare)?
// 1 found, 0 not, -1 a page could not be read.
static int FindPhysDisk(ControllerInfo* Ctl, uint8_t Target, uint8_t* PhysDiskNum, int* InInactive) {
  uint8_t *Ioc2 = NULL, *Volume = NULL, *Disk = NULL, *Ioc5 = NULL;
  uint32_t Bytes = 0;
  int Found = 0;
  *InInactive = 0;
  if (!ReadIoc2(Ctl, &Ioc2)) return -1;
  // Testing Found in the loop conditions, rather than breaking out, lets the current pass free its
  // pages before both loops stop.
  for (int i = 0; i < Ioc2[8] && !Found; ++i) {
    const uint8_t* Entry = Ioc2 + 12 + 8 * i;
    if (!ReadVolume0(Ctl, Entry[0], Entry[1], &Volume)) {
      free(Ioc2);
      return -1;
    }
    int Inactive = (Volume[8] & MPI_RAIDVOL0_STATUS_FLAG_VOLUME_INACTIVE) || (Entry[5] & 0x08);
    for (int k = 0; k < Volume[36] && !Found; ++k) {
      uint8_t Num = Volume[40 + 4 * k + 3];
      if (!ReadPhysDisk0(Ctl, Num, &Disk)) {
        free(Volume);
        free(Ioc2);
        return -1;
      }
      // All three must match: the same ID on another bus or under another IOC is a different disk.
      if (Disk[4] == Target && Disk[5] == 0 && Disk[6] == (uint8_t)Ctl->IocFacts[MPI_IOCFACTS_IOC_NUMBER]) {
        Found = 1;
        *PhysDiskNum = Num;
        *InInactive = Inactive;
      }
      free(Disk);
    }
    free(Volume);
  }
  free(Ioc2);
  if (Found) return 1;
  // Not in a volume, so look among the hot spares in IOC page 5: count in byte 8, 4 bytes each
  // from byte 12. *InInactive stays 0 for a spare.
  if (!ReadPage(Ctl, MPI_CONFIG_PAGETYPE_IOC, 5, 0, 12, &Ioc5, &Bytes) || 12u + 4u * Ioc5[8] > Bytes) {
    free(Ioc5);
    return -1;
  }
  for (int j = 0; j < Ioc5[8] && !Found; ++j) {
    uint8_t Num = Ioc5[12 + 4 * j];
    if (!ReadPhysDisk0(Ctl, Num, &Disk)) {
      free(Ioc5);
      return -1;
    }
    if (Disk[4] == Target && Disk[5] == 0 && Disk[6] == (uint8_t)Ctl->IocFacts[MPI_IOCFACTS_IOC_NUMBER]) {
      Found = 1;
      *PhysDiskNum = Num;
    }
    free(Disk);
  }
  free(Ioc5);
  return Found;
}

// Maps the first INQUIRY byte to a name. Type 14 is shown as a hard disk too, and DisplayDevices
// treats it as one.
static const char* DeviceTypeName(uint8_t Peripheral, int Removable) {
  static const char* const kNames[16] = {"Hard disk",
                                         "Sequential access device",
                                         "Printer",
                                         "Processor device",
                                         "Write-once device",
                                         "CD-ROM",
                                         "Scanner",
                                         "Optical memory device",
                                         "Medium changer",
                                         "Communications device",
                                         "Graphics arts pre-press device",
                                         "Graphics arts pre-press device",
                                         "Storage array controller",
                                         "Enclosure services device",
                                         "Hard disk",
                                         "Optical card reader/writer"};
  // The whole byte is passed in, so values beyond the table can arrive and must be stopped before
  // the lookup.
  if (Peripheral > 15) return "unknown device";
  if (Peripheral == 0 && Removable) return "removable Hard disk";
  return kNames[Peripheral];
}

// The fields have a fixed width and no terminating zero, so they can't be printed with %s. Zero
// bytes are skipped and spaces kept.
static void PrintBytes(const char* Label, const uint8_t* Bytes, int Count) {
  Out("%s", Label);
  for (int i = 0; i < Count; ++i)
    if (Bytes[i]) Out("%c", Bytes[i]);
  Out("\n");
}

// Goes through the target IDs. Volume members and hot spares are described from their disk page,
// volumes are skipped, and other targets are asked by INQUIRY. Once Handles is filled, each return
// has to free it.
static int DisplayDevices(ControllerInfo* Ctl) {
  uint8_t* Page = NULL;
  uint32_t Bytes = 0;
  uint16_t* Handles = NULL;
  int HandleCount = 0;
  int LastOk = 1;
  Section("Physical device information");
  if (Ctl->Kind == ZANDU_KIND_SAS) {
    Out("Initiator at SCSI ID %d\n", mpt_get16(Ctl->PortFacts, MPI_PORTFACTS_PORT_SCSI_ID));
    // Gathered once, before the loop. A handle's index is the enclosure number printed, and it
    // matches DisplayEnclosures because both walk in the same order.
    HandleCount = GetEnclosureHandles(Ctl, &Handles);
  } else {
    if (!ReadPage(Ctl, MPI_CONFIG_PAGETYPE_SCSI_PORT, 2, 0, 12, &Page, &Bytes)) return 0;
    Out("Initiator at SCSI ID %d\n", mpt_get32(Page, 8) & 0x0F);
    free(Page);
  }
  unsigned Targets = (uint8_t)ZanduTargetCount(Ctl);
  for (unsigned t = 0; t < Targets; ++t) {
    uint8_t Inquiry[52];
    uint8_t Num = 0;
    int InInactive = 0, NotReady = 0;
    // The zeros matter for member disks: only bytes 8 to 35 are filled in for them, so byte 0
    // reads as hard disk and byte 1 as not removable.
    memset(Inquiry, 0, sizeof Inquiry);
    int Found = FindPhysDisk(Ctl, (uint8_t)t, &Num, &InInactive);
    if (Found < 0) {
      free(Handles);
      return 0;
    }
    uint8_t* Disk = NULL;
    if (Found) {
      // FindPhysDisk has freed its copy, so the page is read again. Disk is kept to the end of the
      // pass for the state and SMART fields, and is NULL when Found is 0.
      if (!ReadPhysDisk0(Ctl, Num, &Disk)) {
        free(Handles);
        return 0;
      }
      // Vendor (8), model (16) and revision (4) make 28 bytes, put where INQUIRY data has them, so
      // the printing below serves both sources.
      memcpy(Inquiry + 8, Disk + 40, 28);
    } else {
      // A volume also takes up a target ID, but it already appears in the volume section, so its
      // ID is passed over here.
      uint8_t* Ioc2 = NULL;
      if (!ReadIoc2(Ctl, &Ioc2)) {
        free(Handles);
        return 0;
      }
      int IsVolume = 0;
      for (int i = 0; i < Ioc2[8]; ++i)
        if (Ioc2[12 + 8 * i] == t) IsVolume = 1;
      free(Ioc2);
      if (IsVolume) continue;
      int r = MptScsiInquiry(Ctl, ZANDU_KIND_SCSI, (uint8_t)t, 0, Inquiry, sizeof Inquiry, 1);
      // -2 means nothing answers at this ID, so go on to the next. 0 ends the report, while -3
      // still lists the device as not ready.
      if (r == -2) continue;
      if (r == 0) {
        free(Handles);
        return 0;
      }
      if (r == -3) NotReady = 1;
    }
    uint8_t Peripheral = Inquiry[0];
    int Removable = (Inquiry[1] & 0x80) != 0;
    // Only these types get a capacity and a size line. A removable type 0 device doesn't count as
    // a disk here.
    int IsDisk = (Peripheral == 0 && !Removable) || Peripheral == 14;
    Out("Target on ID #%d\n  Device is a %s\n", t, DeviceTypeName(Peripheral, Removable));
    // If this page can't be read, the enclosure and slot lines are left out and the device is
    // still shown.
    if (Ctl->Kind == ZANDU_KIND_SAS && ReadSasDevice0(Ctl, (uint8_t)t, &Page)) {
      uint16_t Enclosure = mpt_get16(Page, 10);
      for (int k = 0; k < HandleCount; ++k)
        if (Handles[k] == Enclosure) {
          Out("  Enclosure #                             : %d\n", k);
          break;
        }
      Out("  Slot #                                  : %d\n", mpt_get16(Page, 8));
      free(Page);
    }
    Out("  SCSI ID                                 : %d\n", t);
    int CapacityKnown = 0;
    uint32_t Blocks = 0, BlockSize = 0;
    if (IsDisk) {
      // A member's size comes from its disk page, counted in 512-byte blocks, so no READ CAPACITY
      // is sent to it.
      if (Found) {
        Blocks = mpt_get32(Disk, 104);
        BlockSize = 512;
        CapacityKnown = 1;
      } else if (!NotReady) {
        int r = MptScsiReadCapacity(Ctl, ZANDU_KIND_SCSI, (uint8_t)t, 0, &Blocks, &BlockSize, 1);
        if (r == 1) CapacityKnown = 1;
        if (r == -3) NotReady = 1;
      }
    }
    // A disk whose capacity failed for a reason other than not ready gets neither a state nor a
    // size line.
    if (!IsDisk || CapacityKnown || NotReady) {
      Out("  State                                   : ");
      if (Found) {
        switch (Disk[101]) {
          case 1: Out("Missing (MIS)\n"); break;
          case 2: Out("Not Compatible (NCOMP)\n"); break;
          case 3: Out("Failed (FLD)\n"); break;
          case 5: Out("Offline Requested (OFLR)\n"); break;
          case 6: Out("Failed Requested (FLDR)\n"); break;
          case 255: Out("Offline Unknown (OFLU)\n"); break;
          case 0:
          case 4:
            // For states 0 and 4 the order of tests decides: a hot spare is named as such before
            // its sync state is looked at.
            if (Disk[10] != 0)
              Out("Hot Spare (HSP)\n");
            else if (Disk[100] == 1)
              Out("Out of Sync (OSY)\n");
            else
              Out("Online (ONL)\n");
            break;
          default: Out("Unknown!\n");
        }
      } else if (Peripheral != 0 && Peripheral != 14) {
        Out("Standby (SBY)\n");
      } else if (CapacityKnown && !NotReady && BlockSize == 512 && !Removable) {
        // Ready needs a fixed disk with 512-byte blocks that has answered. One with 520-byte
        // blocks, or one not ready, is shown as Available.
        Out("Ready (RDY)\n");
      } else {
        Out("Available (AVL)\n");
      }
    }
    if (IsDisk && CapacityKnown && !NotReady) {
      // The product needs 64 bits: 143374650 blocks of 512 bytes give 70007 MB. The escaped
      // question marks below keep the compiler from reading a trigraph.
      if (BlockSize == 512 || BlockSize == 1024 || BlockSize == 2048)
        Out("  Size (in MB)/(in sectors)               : %u/%u\n", (unsigned)((uint64_t)Blocks * BlockSize / 1048576),
            Blocks);
      else
        Out("  Size (in MB)/(in sectors)               : \?\?\?/\?\?\?\n");
    }
    // These lines must come before the INQUIRY for the serial number, which overwrites the buffer.
    PrintBytes("  Manufacturer                            : ", Inquiry + 8, 8);
    PrintBytes("  Model Number                            : ", Inquiry + 16, 16);
    PrintBytes("  Firmware Revision                       : ", Inquiry + 32, 4);
    // Set afresh for each device, so the return value follows the last one shown.
    LastOk = 1;
    if (!Found) {
      int r = MptScsiInquiry(Ctl, ZANDU_KIND_SCSI, (uint8_t)t, 0, Inquiry, sizeof Inquiry, 1);
      LastOk = r == 1 || r == -3;
    } else if (!InInactive) {
      // A member is hidden from plain SCSI requests. This kind selects RAID pass-through, which
      // takes the physical disk number in place of the target ID. Members of an inactive volume
      // aren't asked.
      int r = MptScsiInquiry(Ctl, ZANDU_KIND_SAS, Num, 0, Inquiry, sizeof Inquiry, 1);
      LastOk = r == 1 || r == -3;
    }
    Out("  Serial No                               : ");
    // The serial number is taken from bytes 36 to 47. Only letters and digits are printed, which
    // drops the padding.
    if (LastOk && (!Found || !InInactive))
      for (int i = 36; i < 48; ++i)
        if (isalnum(Inquiry[i])) Out("%c", Inquiry[i]);
    Out("\n");
    if (Ctl->Kind == ZANDU_KIND_SAS) {
      if (!ReadSasDevice0(Ctl, (uint8_t)t, &Page)) {
        Out("  Drive Type                              : Unknown\n");
        LastOk = 0;
      } else {
        if (mpt_get32(Page, 28) & 0x80)
          Out("  Drive Type                              : SATA\n");
        else
          Out("  Drive Type                              : SAS\n");
        free(Page);
        // On SAS the outcome of this page read replaces that of the INQUIRY.
        LastOk = 1;
      }
    } else {
      Out("  Drive Type                              : SCSI\n");
    }
    // Found is tested first because Disk is NULL for other targets. Without errors the SMART lines
    // are left out.
    if (Found && mpt_get16(Disk, 116) != 0) {
      Out("  SMART Error Count                       : %d\n", mpt_get16(Disk, 116));
      Out("  SMART ASC                               : %xh\n", Disk[118]);
      Out("  SMART ASCQ                              : %xh\n", Disk[119]);
    }
    free(Disk);
  }
  free(Handles);
  return LastOk;
}

// Repeats the walk of GetEnclosureHandles, but here a handle that doesn't move on fails the
// section instead of just ending the walk.
static int DisplayEnclosures(ControllerInfo* Ctl) {
  uint8_t* Page = NULL;
  uint32_t Address = MPI_SAS_HANDLE_WALK_START;
  int Count = 0;
  Section("Enclosure information");
  while (ReadEnclosure0(Ctl, Address, &Page)) {
    uint16_t Handle = mpt_get16(Page, 22);
    if (Address != MPI_SAS_HANDLE_WALK_START && Handle <= Address) {
      free(Page);
      return 0;
    }
    uint64_t Id = mpt_get64(Page, 12);
    Out("Enclosure#                                : %d\n", Count++);
    // Printed as two 32-bit halves, high half first: 0x0123456789ABCDEF gives 01234567:89abcdef.
    Out("  Logical ID                              : %08x:%08x\n", (unsigned)(Id >> 32), (unsigned)Id);
    Out("  Numslots                                : %d\n", mpt_get16(Page, 24));
    Out("  StartSlot                               : %d\n", mpt_get16(Page, 26));
    Out("  Start TargetID                          : %d\n", Page[28]);
    Out("  Start Bus                               : %d\n", Page[29]);
    free(Page);
    Address = Handle;
  }
  // The loop ends on a failed read, and the reply of that read tells why: an invalid page is the
  // normal end of the list. No other command may be sent in between, as it would replace the
  // reply.
  if (MptReplyIocStatus(Ctl) != MPI_IOCSTATUS_CONFIG_INVALID_PAGE) return 0;
  if (Count == 0) Out("\nEnclosure Not Present\n");
  return 1;
}

// Returns 0 when all sections were printed, 1 on wrong usage or when a section failed.
int DisplayCommand(ControllerInfo* PtrControllerInfo, int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "%s\n", kDisplayUsage);
    return 1;
  }
  gCopy = NULL;
  if (argc == 4) {
    // An existing file is overwritten. If it can't be opened, the report still goes to standard
    // output.
    gCopy = fopen(argv[3], "w");
    if (!gCopy) printf("WARNING : Unable to open the specified file for logging\n");
  }
  // The banner goes to the copy alone and the next message to standard output alone, so neither
  // uses Out.
  if (gCopy) fprintf(gCopy, "%s\n", ZANDU_BANNER);
  printf("Read configuration has been initiated for controller %s\n", argv[1]);
  // The first section that fails stops those after it. The closing frame is then missing, which
  // marks the report as incomplete.
  int Ok = DisplayControllerInfo(PtrControllerInfo, gCopy) && DisplayVolumes(PtrControllerInfo) &&
           DisplayDevices(PtrControllerInfo) &&
           (PtrControllerInfo->Kind != ZANDU_KIND_SAS || DisplayEnclosures(PtrControllerInfo));
  if (Ok) Out(FRAME "\n");
  if (gCopy) fclose(gCopy);
  // Out tests this pointer, so it must not keep pointing to a closed file.
  gCopy = NULL;
  fflush(stdout);
  return Ok ? 0 : 1;
}
