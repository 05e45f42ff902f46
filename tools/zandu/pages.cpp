// Shared by the commands that change the configuration: pages read whole and
// checked against the entries they claim, new pages to send, the command
// line's numbers and the confirmation questions.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "zandu.h"

// Checks the length of pages before handing them out, so that callers can index the fixed part and
// the counted entries directly. PagesRead refuses a page shorter than its fixed part, and
// PagesReadList then tests the entry count found inside that part; the page readers mostly supply
// type, address and sizes to these two. On success the caller owns the page and must free it,
// while on failure the pointer is null and freeing it does nothing. The remaining functions
// prepare a page for writing, parse and confirm user input, and classify a disk from its inquiry
// data.
static int PagesRead(ControllerInfo* Ctl, uint8_t Type, uint8_t Number, uint32_t Address, uint32_t Need, uint8_t** Page,
                     uint32_t* Bytes) {
  *Page = NULL;
  *Bytes = 0;
  if (!MptConfigReadPage(Ctl, MPI_CONFIG_ACTION_PAGE_READ_CURRENT, Type, Number, Address, Page, Bytes)) return 0;
  if (*Bytes < Need) {
    free(*Page);
    *Page = NULL;
    return 0;
  }
  return 1;
}

// The page when it holds Fixed bytes and Count entries of Entry bytes.
static int PagesReadList(ControllerInfo* Ctl, uint8_t Type, uint8_t Number, uint32_t Address, uint32_t Fixed,
                         uint32_t CountAt, uint32_t Entry, uint8_t** Page) {
  uint32_t Bytes = 0;
  if (!PagesRead(Ctl, Type, Number, Address, Fixed, Page, &Bytes)) return 0;
  // With 12 fixed bytes and 8 per entry, a count of 2 needs 28 bytes, so a 24-byte page is
  // refused.
  if (Fixed + Entry * (*Page)[CountAt] > Bytes) {
    free(*Page);
    *Page = NULL;
    return 0;
  }
  return 1;
}

int ReadIocPage2(ControllerInfo* Ctl, uint8_t** Page) {
  return PagesReadList(Ctl, MPI_CONFIG_PAGETYPE_IOC, 2, 0, 12, 8, 8, Page);
}

int ReadIocPage3(ControllerInfo* Ctl, uint8_t** Page) {
  return PagesReadList(Ctl, MPI_CONFIG_PAGETYPE_IOC, 3, 0, 8, 4, 4, Page);
}

int ReadIocPage5(ControllerInfo* Ctl, uint8_t** Page) {
  return PagesReadList(Ctl, MPI_CONFIG_PAGETYPE_IOC, 5, 0, 12, 8, 4, Page);
}

int ReadRaidVolPage0(ControllerInfo* Ctl, uint8_t VolumeID, uint8_t VolumeBus, uint8_t** Page) {
  // The address holds the volume ID in the low byte and the bus above it: ID 3 on bus 1 gives
  // 0x103.
  return PagesReadList(Ctl, MPI_CONFIG_PAGETYPE_RAID_VOLUME, 0, (uint32_t)VolumeID | ((uint32_t)VolumeBus << 8), 40, 36,
                       4, Page);
}

int ReadRaidVolPage1(ControllerInfo* Ctl, uint8_t VolumeID, uint8_t VolumeBus, uint8_t** Page) {
  uint32_t Bytes = 0;
  return PagesRead(Ctl, MPI_CONFIG_PAGETYPE_RAID_VOLUME, 1, (uint32_t)VolumeID | ((uint32_t)VolumeBus << 8), 72, Page,
                   &Bytes);
}

int ReadPhysDiskPage0(ControllerInfo* Ctl, uint8_t PhysDiskNum, uint8_t** Page) {
  uint32_t Bytes = 0;
  return PagesRead(Ctl, MPI_CONFIG_PAGETYPE_RAID_PHYSDISK, 0, PhysDiskNum, 12, Page, &Bytes);
}

int ReadSasDevicePage0(ControllerInfo* Ctl, uint32_t PageAddress, uint8_t** Page) {
  uint32_t Bytes = 0;
  *Page = NULL;
  if (!MptConfigReadExtendedPage(Ctl, MPI_CONFIG_ACTION_PAGE_READ_CURRENT, MPI_CONFIG_EXTPAGETYPE_SAS_DEVICE, 0,
                                 PageAddress, Page, &Bytes))
    return 0;
  // The extended read bypasses PagesRead, so the length check is made here. UpdateBootDevice
  // relies on it when it reads eight bytes at offset 12.
  if (Bytes < 32) {
    free(*Page);
    *Page = NULL;
    return 0;
  }
  return 1;
}

int ReadBiosPage2(ControllerInfo* Ctl, uint8_t** Page) {
  uint32_t Bytes = 0;
  return PagesRead(Ctl, MPI_CONFIG_PAGETYPE_BIOS, 2, 0, 40, Page, &Bytes);
}

uint8_t* NewConfigPage(ControllerInfo* Ctl, uint8_t PageType, uint8_t PageNumber, uint32_t MinBytes, uint32_t* Bytes) {
  uint8_t Header[4];
  if (!MptConfigPageHeader(Ctl, PageType, PageNumber, Header)) return NULL;
  uint32_t Size = (uint32_t)Header[1] * 4;
  // Rounds up to whole 32-bit words: 70 becomes 73, then 72.
  if (Size < MinBytes) Size = (MinBytes + 3) & ~3u;
  // The page length field is one byte of 32-bit words.
  if (Size > 255 * 4) return NULL;
  uint8_t* Page = (uint8_t*)calloc(1, Size);
  if (!Page) return NULL;
  memcpy(Page, Header, 4);
  // The size may have grown past the header's length, and MptConfigWritePage takes its transfer
  // size from this byte.
  Page[1] = (uint8_t)(Size / 4);
  if (Bytes) *Bytes = Size;
  return Page;
}

int ZanduParseNumber(const char* Text, unsigned long* Value) {
  char* End = NULL;
  // strtoul sets errno on overflow but does not clear it on success. Base 0 accepts "0x10" as 16
  // and "010" as 8; "-1" wraps to the largest value, so callers have to check the range.
  errno = 0;
  *Value = strtoul(Text, &End, 0);
  return errno == 0 && End != Text && *End == '\0';
}

void ZanduLowerCase(char* Text) {
  // The cast matters because tolower is undefined for negative values other than EOF.
  for (; *Text; ++Text) *Text = (char)tolower((unsigned char)*Text);
}

static int PagesAnswer(const char* First, const char* Second) {
  char Line[80];
  fflush(stdout);
  if (!fgets(Line, sizeof Line, stdin)) return 0;
  // fgets keeps the newline, so the whole line must match: "YES " or a last line without a newline
  // is refused, as is end of input.
  return strcmp(Line, First) == 0 || strcmp(Line, Second) == 0;
}

// The two questions want opposite answers, YES to proceed and then NO to not abort, so repeating
// one answer does not get through.
int ZanduConfirm(const char* Intro, const char* Question) {
  printf("%s%s", Intro, Question);
  if (!PagesAnswer("YES\n", "yes\n")) {
    fprintf(stderr, "zandu: you must answer \"YES\" or \"yes\" to proceed; operation aborted!\n");
    return 0;
  }
  printf(
      "\nWARNING: This is you last chance to abort this operation. Do you wish\n"
      "         to abort (YES/NO)? ");
  if (!PagesAnswer("NO\n", "no\n")) {
    fprintf(stderr, "zandu: you must answer \"NO\" or \"no\" to proceed; operation aborted!\n");
    return 0;
  }
  return 1;
}

int ZanduIsFixedDisk(const uint8_t* Inquiry) {
  // Byte 0 is compared whole, so a nonzero qualifier in its top three bits also excludes the
  // device. Bit 0x80 of byte 1 marks removable media.
  return (Inquiry[0] == 0x00 || Inquiry[0] == 0x0E) && !(Inquiry[1] & 0x80);
}
