// The command line: controller selection, set-up and the command table.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "hwio/hwio.h"
#include "zandu.h"

// Turns one command line into one run against one MPT controller: the controller is picked by
// number, set up, identified as parallel SCSI or SAS, and then handed to a command handler found
// by name. A single ControllerInfo carries the open control handle, the identity and the request
// buffers from step to step, so opening, set-up and the IOC page 0 read must succeed in that order
// before a handler runs. Every failure after opening releases the handle and the structure
// together. The exit status is 2 when no controller could be opened, 1 for other failures ahead of
// the handler, and otherwise the handler's own.
#define MPT_CTL_PATH "/dev/mptctl"
// Highest ioc number probed. The scan runs from 0 to 254 inclusive, so the entry table needs one
// more slot than this.
#define MAX_IOC_NUMBER 254

static const char kUsage[] = ZANDU_BANNER
    "\n"
    "  zandu <controller #> <command> <parameters> ...\n"
    "    where <controller #> is:\n"
    "      Number between 0 and 255\n"
    "    where <command> is:\n"
    "      CREATE     - create an IR volume\n"
    "      DEFAULTS   - set controller configuration to factory defaults\n"
    "      DISPLAY    - display controller, volume and physical device info\n"
    "      FORMAT     - perform a low-level format of a SCSI hard disk drive\n"
    "      HOTSPARE   - make drive a hot spare\n"
    "      REBUILD    - start resyncing drives in volume without requiring a "
    "reboot\n"
    "      STATUS     - display current volume status info\n"
    "      SETOFFLINE - bring a physical disk offline (in IM/IME volumes)\n"
    "      SETONLINE  - bring a physical disk online\n"
    "    where <parameters> are:\n"
    "      Command specific values; enter \"zandu <controller #> <command>\"\n"
    "      to get command specific help\n";

typedef int (*CommandHandler)(ControllerInfo*, int, char**);

typedef struct Command {
  const char* Word;
  CommandHandler Handler;
} Command;

// The command table; it ends with an empty row.
static const Command kCommands[] = {
    {"create", CreateCommand},     {"defaults", DefaultsCommand},     {"display", DisplayCommand},
    {"format", FormatCommand},     {"hotspare", HotspareCommand},     {"status", StatusCommand},
    {"setoffline", SetOfflineCommand}, {"setonline", SetOnlineCommand}, {"rebuild", RebuildCommand},
    {NULL, NULL},
};

// Compared with the full 16-bit device id from IOC page 0; an id that is not listed here is
// treated as parallel SCSI.
static const uint16_t kSasDeviceIds[] = {0x0050, 0x0054, 0x0056, 0x0058, 0x005A, 0x005C, 0x005E, 0x0062};

// Keyed by the low byte of the device id, which is what ControllerInfo keeps: 0x0054 is looked up
// as 0x54.
static const struct {
  uint8_t Id;
  const char* Name;
} kModels[] = {
    {0x30, "VZ-MPT 1030 (parallel SCSI)"}, {0x50, "VZ-MPT 1064 (SAS)"},  {0x54, "VZ-MPT 1068 (SAS)"},
    {0x56, "VZ-MPT 1064E (SAS)"},          {0x58, "VZ-MPT 1068E (SAS)"}, {0x5A, "VZ-MPT 1066E (SAS)"},
    {0x5C, "VZ-MPT 1064A (SAS)"},          {0x5E, "VZ-MPT 1066 (SAS)"},  {0x62, "VZ-MPT 1078 (SAS)"},
};

void ZanduAssertFail(const char* expr, const char* file, int line, const char* func) {
  fprintf(stderr, "zandu: %s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
  fflush(stderr);
  abort();
}

const char* ZanduModelName(uint8_t DeviceId) {
  for (size_t i = 0; i < sizeof kModels / sizeof kModels[0]; ++i)
    if (kModels[i].Id == DeviceId) return kModels[i].Name;
  return "UNKNOWN";
}

// Integer division, with a bus count of 0 replaced by 1 so that it cannot divide by zero: 256
// devices on 2 buses give 128, and 256 with no bus reported stay 256.
unsigned ZanduTargetCount(const ControllerInfo* Ctl) {
  unsigned MaxDevices = mpt_get16(Ctl->PortFacts, MPI_PORTFACTS_MAX_DEVICES);
  unsigned MaxBuses = Ctl->IocFacts[MPI_IOCFACTS_MAX_BUSES];
  return MaxDevices / (MaxBuses ? MaxBuses : 1);
}

// Leaves the control handle open; CloseController is the one to use once a controller has been
// opened. Null is accepted, and so are buffers that were never allocated, because calloc left them
// null.
void FreeControllerInfo(ControllerInfo* PtrControllerInfo) {
  if (!PtrControllerInfo) return;
  free(PtrControllerInfo->Request.Reply);
  free(PtrControllerInfo->Request.Sense);
  free(PtrControllerInfo->Request.Block);
  free(PtrControllerInfo);
}

// Only a missing node is worth creating, so any other open error goes straight back to the caller.
// If the new node cannot be opened either, it is removed again, leaving the file system as it was
// found.
static int OpenControlDevice(void) {
  int Handle = hwio::open(MPT_CTL_PATH, O_RDWR);
  if (Handle >= 0 || errno != ENOENT) return Handle;
  if (hwio::mknod(MPT_CTL_PATH, S_IFCHR | 0600, makedev(MPT_CTL_MAJOR, MPT_CTL_MINOR)) != 0) return -1;
  Handle = hwio::open(MPT_CTL_PATH, O_RDWR);
  if (Handle < 0) hwio::unlink(MPT_CTL_PATH);
  return Handle;
}

// On success the handle passes to the new ControllerInfo and 1 is returned. Every other path
// closes the handle if it was opened, leaves the output pointer null and returns 0.
int OpenController(unsigned ControllerNumber, ControllerInfo** PtrPtrControllerInfo) {
  struct Entry {
    uint8_t Bus, DevFn;
    int IocNumber;
  } Entries[MAX_IOC_NUMBER + 1];
  int Count = 0;
  *PtrPtrControllerInfo = NULL;

  int Handle = OpenControlDevice();
  if (Handle < 0) {
    fprintf(stderr, "zandu: couldn't open /dev/mptctl!\n");
    fprintf(stderr, "zandu: make sure the mptctl driver is loaded!\n");
  } else {
    for (int Ioc = 0; Ioc <= MAX_IOC_NUMBER; ++Ioc) {
      struct mpt_ioctl_iocinfo Info;
      memset(&Info, 0, sizeof Info);
      Info.hdr.iocnum = (unsigned)Ioc;
      Info.hdr.port = 0;
      Info.hdr.maxDataSize = sizeof Info;
      // The first number that does not answer ends the scan, so the entries are contiguous and
      // Count is also the next ioc number to try.
      if (hwio::ioctl(Handle, MPTIOCINFO, &Info) != 0) break;
      Entries[Count].Bus = (uint8_t)(Info.pciInfo >> 8);
      // pciInfo holds the device in bits 0-4, the function in bits 5-7 and the bus from bit 8,
      // while DevFn wants the device above the function. For 0x0243 the bus is 2, the device 3 and
      // the function 2, giving DevFn 0x1A.
      Entries[Count].DevFn = (uint8_t)(((Info.pciInfo & 0x1F) << 3) | ((Info.pciInfo >> 5) & 0x07));
      Entries[Count].IocNumber = Ioc;
      ++Count;
    }
    if (Count == 0) {
      fprintf(stderr, "zandu: no controllers found!\n");
    } else if (ControllerNumber >= (unsigned)Count) {
      // Number 255 passes the check in ZanduMain but always ends here, as at most 255 entries
      // exist and the last index is 254.
      fprintf(stderr, "zandu: controller not found!\n");
    } else {
      ControllerInfo* Ctl = (ControllerInfo*)calloc(1, sizeof(ControllerInfo));
      if (Ctl) {
        Ctl->ControlHandle = Handle;
        Ctl->IocNumber = Entries[ControllerNumber].IocNumber;
        Ctl->PciBus = Entries[ControllerNumber].Bus;
        Ctl->PciDevFn = Entries[ControllerNumber].DevFn;
        *PtrPtrControllerInfo = Ctl;
        return 1;
      }
    }
    hwio::close(Handle);
  }
  fprintf(stderr, "zandu: couldn't get controller information!\n");
  return 0;
}

// The handle has to be closed first, since it is stored in the structure that is then freed.
static void CloseController(ControllerInfo* Ctl) {
  if (Ctl && Ctl->ControlHandle >= 0) hwio::close(Ctl->ControlHandle);
  FreeControllerInfo(Ctl);
}

int ZanduMain(int argc, char** argv) {
  if (argc < 3) {
    if (argc == 2) fprintf(stderr, "zandu: too few command line parameters!\n");
    fprintf(stderr, "%s\n", kUsage);
    return 1;
  }
  char* End = NULL;
  errno = 0;
  // Base 0 accepts decimal, hex and octal, so "010" selects controller 8. The test below also
  // refuses empty text, trailing characters and overflow.
  unsigned long Number = strtoul(argv[1], &End, 0);
  if (errno != 0 || End == argv[1] || *End != '\0' || Number > 255) {
    fprintf(stderr, "zandu: bad controller number \"%s\"!\n", argv[1]);
    return 1;
  }
  ControllerInfo* Ctl = NULL;
  if (OpenController((unsigned)Number, &Ctl) != 1) {
    FreeControllerInfo(Ctl);
    return 2;
  }
  if (!MptSetupIoc(Ctl)) {
    CloseController(Ctl);
    return 1;
  }
  uint8_t* Ioc0 = NULL;
  uint32_t Ioc0Bytes = 0;
  // The device id is read from bytes 14 and 15, so a page under 16 bytes is refused even when the
  // read itself succeeded.
  if (!MptConfigReadPage(Ctl, MPI_CONFIG_ACTION_PAGE_READ_CURRENT, MPI_CONFIG_PAGETYPE_IOC, 0, 0, &Ioc0, &Ioc0Bytes) ||
      Ioc0Bytes < 16) {
    free(Ioc0);
    CloseController(Ctl);
    return 1;
  }
  uint16_t DeviceId = mpt_get16(Ioc0, 14);
  Ctl->Kind = ZANDU_KIND_SCSI;
  for (size_t i = 0; i < sizeof kSasDeviceIds / sizeof kSasDeviceIds[0]; ++i)
    if (kSasDeviceIds[i] == DeviceId) Ctl->Kind = ZANDU_KIND_SAS;
  // Narrowed only after the SAS comparison above, which needs all 16 bits.
  Ctl->DeviceId = (uint8_t)DeviceId;

  // Lowercased in place, which makes command names case-insensitive and means that handlers see
  // the changed argv[2] too.
  for (char* p = argv[2]; *p; ++p) *p = (char)tolower((unsigned char)*p);
  const Command* Found = NULL;
  for (const Command* c = kCommands; c->Word; ++c)
    if (strcmp(c->Word, argv[2]) == 0) Found = c;
  // Commands are checked only after the controller is open and set up, so a misspelt command on an
  // absent controller reports the controller and exits with 2.
  if (!Found) {
    fprintf(stderr, "zandu: unknown command \"%s\"!\n", argv[2]);
    fprintf(stderr, "%s\n", kUsage);
    free(Ioc0);
    CloseController(Ctl);
    return 1;
  }
  printf("%s\n", ZANDU_BANNER);
  // Flushed so that the banner comes out before anything the handler writes to stderr, even when
  // stdout is a pipe or a file.
  fflush(stdout);
  int Status = Found->Handler(Ctl, argc, argv);
  fflush(stdout);
  if (Status != 0) fprintf(stderr, "zandu: command failed; program status = %#x!\n", (unsigned)Status);
  CloseController(Ctl);
  free(Ioc0);
  return Status;
}
