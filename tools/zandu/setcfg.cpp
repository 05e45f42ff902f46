// Returning a controller to no volumes, physical disks or hot spares, and
// keeping the BIOS boot device pointing at something that still exists.
#include <stdlib.h>
#include <string.h>

#include "zandu.h"

// Takes a controller's RAID configuration apart in a fixed order: volumes from IOC page 2, then
// the physical disks left in page 3, then the entries of page 5. Before a volume goes, its boot
// device entry (SAS) and the boot sector of one mirror member are dealt with, since both steps
// read pages that describe the existing volume. UpdateBootDevice also serves volume and hot spare
// creation; it compares the boot device in BIOS page 2 with disk addresses or the volume's WWID
// and writes only on a match.
#define BOOT_SIGNATURE_AT 440

// The head of RAID volume page 0, for the check that a volume is a mirror.
typedef struct RaidVolPg0Head {
  uint8_t Header[4];
  // All fields are single bytes, so there is no padding and VolumeType lies at offset 7, the byte
  // UpdateBootDevice reads as Volume[7].
  uint8_t VolumeID, VolumeBus, VolumeIOC, VolumeType;
} RaidVolPg0Head;

// Only the first member whose byte 2 equals 2 is treated. If the volume lists none, nothing is
// written and the result is still 1.
int InvalidateBootSector(ControllerInfo* PtrControllerInfo, int VolumeId) {
  ControllerInfo* Ctl = PtrControllerInfo;
  uint8_t* Sector = (uint8_t*)malloc(512);
  if (!Sector) {
    fprintf(stderr, "zandu: Couldn't allocate boot sector information buffer!\n");
    return 0;
  }
  uint8_t* Volume = NULL;
  if (!ReadRaidVolPage0(Ctl, (uint8_t)VolumeId, 0, &Volume)) {
    free(Sector);
    return 0;
  }
  const RaidVolPg0Head* ptrRaidVolPg0 = (const RaidVolPg0Head*)Volume;
  ZANDU_ASSERT(ptrRaidVolPg0->VolumeType == (0x02));
  int Result = 1;
  for (int k = 0; k < Volume[36]; ++k) {
    const uint8_t* Member = Volume + 40 + 4 * k;
    if (Member[2] != 2) continue;
    uint8_t* Disk = NULL;
    if (!ReadPhysDiskPage0(Ctl, Member[3], &Disk)) {
      Result = 0;
      break;
    }
    uint8_t PhysDiskNum = Disk[7];
    free(Disk);
    // The hidden member is reached by its physical-disk number.
    if (MptScsiReadWrite(Ctl, 0, 0, PhysDiskNum, 0, 0, 1, Sector, 512, 1) != 1) {
      Result = 0;
      break;
    }
    // Four bytes, 440 to 443, are cleared; the rest is written back as read, including the
    // partition table at 446.
    memset(Sector + BOOT_SIGNATURE_AT, 0, 4);
    if (MptScsiReadWrite(Ctl, 0, 1, PhysDiskNum, 0, 0, 1, Sector, 512, 1) != 1) Result = 0;
    break;
  }
  free(Volume);
  free(Sector);
  return Result;
}

int DeleteAllVolumes(ControllerInfo* PtrControllerInfo) {
  ControllerInfo* Ctl = PtrControllerInfo;
  uint8_t* Page = NULL;
  int Result = 0;
  if (!ReadIocPage2(Ctl, &Page)) goto failed;
  for (int i = 0; i < Page[8]; ++i) {
    const uint8_t* Entry = Page + 12 + 8 * i;
    uint8_t VolumeID = Entry[0], VolumeBus = Entry[1], Type = Entry[4];
    // The result is not used: 0 is returned for a failure but also when the boot device has
    // nothing to do with this volume.
    if (Ctl->Kind == ZANDU_KIND_SAS) UpdateBootDevice(Ctl, BOOT_UPDATE_DELETE, VolumeID);
    if (Type == MPI_RAID_VOL_TYPE_IM) InvalidateBootSector(Ctl, VolumeID);
    // Bit 0: delete the member disks too; bit 1: clear their LBA 0.
    uint32_t Word = Type == MPI_RAID_VOL_TYPE_IM ? 1 : 3;
    if (!MptRaidAction(Ctl, MPI_RAID_ACTION_DELETE_VOLUME, 0, VolumeBus, VolumeID, Word, NULL, 0, 0)) goto failed;
  }
  free(Page);
  // A failed read leaves Page null, which keeps the cleanup at the label from freeing the previous
  // page twice. The list is read only now, after the volumes have taken their member disks with
  // them.
  if (!ReadIocPage3(Ctl, &Page)) goto failed;
  for (int i = 0; i < Page[4]; ++i)
    if (!MptRaidAction(Ctl, MPI_RAID_ACTION_DELETE_PHYSDISK, Page[8 + 4 * i + 3], 0, 0, 0, NULL, 0, 0)) goto failed;
  free(Page);
  if (!ReadIocPage5(Ctl, &Page)) goto failed;
  for (int j = 0; j < Page[8]; ++j)
    if (!MptRaidAction(Ctl, MPI_RAID_ACTION_DELETE_PHYSDISK, Page[12 + 4 * j], 0, 0, 0, NULL, 0, 0)) goto failed;
  free(Page);
  return 1;
failed:
  free(Page);
  fprintf(stderr, "zandu: Couldn't remove existing IR volume!\n");
  return Result;
}

static int BootWrite(ControllerInfo* Ctl, uint8_t* Bios, uint64_t Device) {
  // The boot device takes bytes 32 to 39, the reason ReadBiosPage2 insists on 40 bytes.
  mpt_put64(Bios, 32, Device);
  return MptConfigWritePage(Ctl, MPI_CONFIG_ACTION_PAGE_WRITE_NVRAM, 0, Bios);
}

static uint32_t BootSasAddress(uint8_t Bus, uint8_t Id) {
  // Bus 1, ID 5 adds 261 to the form constant.
  return MPI_SAS_DEVICE_PGAD_FORM_BUS_TARGET_ID + (uint32_t)Bus * 256 + Id;
}

// Returns 1 only if the boot device was rewritten; 0 means either a failure or nothing to change.
int UpdateBootDevice(ControllerInfo* PtrControllerInfo, int Mode, int VolumeId) {
  ControllerInfo* Ctl = PtrControllerInfo;
  uint8_t VolumeID = (uint8_t)VolumeId;
  uint8_t *Bios = NULL, *Ioc3 = NULL, *Volume = NULL, *Page = NULL;
  int Result = 0;
  if (Ctl->Kind != ZANDU_KIND_SAS) return 0;
  if (!ReadBiosPage2(Ctl, &Bios) || !ReadIocPage3(Ctl, &Ioc3)) goto done;
  {
    uint64_t Boot = mpt_get64(Bios, 32);
    // Disk numbers are single bytes, so -1 cannot equal one.
    int BootDisk = -1;
    // A cleared boot device names no disk.
    for (int i = 0; Boot != 0 && i < Ioc3[4]; ++i) {
      const uint8_t* Entry = Ioc3 + 8 + 4 * i;
      if (!ReadSasDevicePage0(Ctl, BootSasAddress(Entry[1], Entry[0]), &Page)) goto done;
      uint64_t Address = mpt_get64(Page, 12);
      free(Page);
      // The cleanup frees Page again, so it is reset after each free.
      Page = NULL;
      if (Address == Boot) {
        BootDisk = Entry[3];
        break;
      }
    }
    // Deletion goes on without a matching disk because the boot device may name the volume itself,
    // which is compared by WWID further down.
    if (BootDisk < 0 && Mode != BOOT_UPDATE_DELETE) goto done;

    if (Mode == BOOT_UPDATE_HOTSPARE) {
      // The new spare belongs to no volume: nothing to read of one.
      for (int i = 0; i < Ioc3[4]; ++i) {
        if (!ReadPhysDiskPage0(Ctl, Ioc3[8 + 4 * i + 3], &Page)) goto done;
        int Spare = Page[7] == BootDisk && Page[10] != 0;
        free(Page);
        Page = NULL;
        if (Spare) {
          Result = BootWrite(Ctl, Bios, 0);
          break;
        }
      }
      goto done;
    }

    if (!ReadRaidVolPage0(Ctl, VolumeID, 0, &Volume)) goto done;
    if (Mode == BOOT_UPDATE_CREATE) {
      for (int k = 0; k < Volume[36]; ++k) {
        const uint8_t* Member = Volume + 40 + 4 * k;
        if (Member[3] != BootDisk) continue;
        // The mirror inherits the boot role only if the boot disk is its member with byte 2 equal
        // to 1. Otherwise zero is written, which clears the boot device.
        uint64_t Device = 0;
        if (Volume[7] == MPI_RAID_VOL_TYPE_IM && Member[2] == 1 && ReadRaidVolPage1(Ctl, VolumeID, 0, &Page))
          Device = mpt_get64(Page, 64);
        Result = BootWrite(Ctl, Bios, Device);
        break;
      }
    } else if (Mode == BOOT_UPDATE_DELETE) {
      if (!ReadRaidVolPage1(Ctl, VolumeID, 0, &Page)) goto done;
      uint64_t Wwid = mpt_get64(Page, 64);
      free(Page);
      Page = NULL;
      if (Boot != Wwid) goto done;
      uint64_t Device = 0;
      // A deleted mirror hands the boot role back to the SAS address of its first such member;
      // other volume types leave no single disk to boot from, so zero is written.
      if (Volume[7] == MPI_RAID_VOL_TYPE_IM) {
        Device = Boot;
        for (int k = 0; k < Volume[36]; ++k) {
          const uint8_t* Member = Volume + 40 + 4 * k;
          if (Member[2] != 1) continue;
          if (!ReadPhysDiskPage0(Ctl, Member[3], &Page)) goto done;
          uint8_t Id = Page[4], Bus = Page[5];
          free(Page);
          Page = NULL;
          if (ReadSasDevicePage0(Ctl, BootSasAddress(Bus, Id), &Page)) Device = mpt_get64(Page, 12);
          break;
        }
      }
      Result = BootWrite(Ctl, Bios, Device);
    }
  }
done:
  free(Page);
  free(Volume);
  free(Ioc3);
  free(Bios);
  return Result;
}
