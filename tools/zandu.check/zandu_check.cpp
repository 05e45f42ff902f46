// The report checker. Modes 0 (SMART errors on the disks of one volume) and
// 1 (both disks of a degraded volume present, and where) read the report in
// pieces of at most 79 characters and pick values by label; numbers sit at
// byte 44 of a piece. Modes 10 and 11 turn an answer or a number into an
// exit status.
#include "zandu_check.h"

#include <stdlib.h>
#include <string.h>

#define NOT_SEEN 1000
#define PIECE 80
#define VALUE_COLUMN 44

typedef struct Report {
  int VolumeId;
  int StateSeen;
  int Members[2];
  int Device;  // advanced by each listed device: the first is 0
  int Slot[4];
  int ScsiId[4];
  int Flag[2];
} Report;

// The decimal number at the value column; a piece too short to reach it has
// none.
static long ValueOf(const char* Piece) {
  if (strlen(Piece) <= VALUE_COLUMN) return 0;
  return strtol(Piece + VALUE_COLUMN, NULL, 10);
}

// Two numbers separated by white space at the value column.
static int TwoNumbers(const char* Piece, int* First, int* Second) {
  if (strlen(Piece) <= VALUE_COLUMN) return 0;
  const char* p = Piece + VALUE_COLUMN;
  char* End = NULL;
  long a = strtol(p, &End, 10);
  if (End == p || (*End != ' ' && *End != '\t')) return 0;
  p = End;
  long b = strtol(p, &End, 10);
  if (End == p) return 0;
  *First = (int)a;
  *Second = (int)b;
  return 1;
}

static int Verdict(FILE* Out, const char* Text, int Status) {
  fputs(Text, Out);
  return Status;
}

// Reads the report; a refusal on the way is its exit status, else -1.
static int ReadReport(int Mode, FILE* In, FILE* Out, Report* R) {
  char Piece[PIECE];
  while (fgets(Piece, sizeof Piece, In)) {
    if (strstr(Piece, "  Volume ID")) {
      if (R->VolumeId != NOT_SEEN)
        return Verdict(Out, Mode == 0 ? "ZNDC: Multiple Volumes are found.\n" : "ZNDC: Multiple Volumes are found\n",
                       255);
      R->VolumeId = (int)ValueOf(Piece);
    } else if (strstr(Piece, "  Status of volume")) {
      if (strstr(Piece, Mode == 0 ? "Okay" : "Degraded (DGD)")) R->StateSeen = 1;
    } else if (strstr(Piece, "  Physical hard disks")) {
      if (!TwoNumbers(Piece, &R->Members[0], &R->Members[1]))
        return Verdict(Out, "ZNDC: Number of HDDs on Volume is wrong.\n", 255);
    } else if (strstr(Piece, "Target on ID")) {
      R->Device = (R->Device + 1) % 4;
    } else if (strstr(Piece, "  Slot #")) {
      R->Slot[R->Device] = (int)ValueOf(Piece);
    } else if (strstr(Piece, "  SCSI ID")) {
      R->ScsiId[R->Device] = (int)ValueOf(Piece);
    } else if (Mode == 0 && strstr(Piece, "  SMART Error Count")) {
      if (ValueOf(Piece) != 0 && R->Device < 2) R->Flag[R->Device] = 1;
    } else if (Mode == 1 && strstr(Piece, "  State")) {
      if ((strstr(Piece, "Online") || strstr(Piece, "Out of Sync") || strstr(Piece, "Offline Requeste")) &&
          R->Device < 2)
        R->Flag[R->Device] = 1;
    }
  }
  return -1;
}

static int SmartCheck(FILE* In, FILE* Out) {
  Report R = {NOT_SEEN,
              NOT_SEEN,
              {NOT_SEEN, NOT_SEEN},
              3,
              {NOT_SEEN, NOT_SEEN, NOT_SEEN, NOT_SEEN},
              {NOT_SEEN, NOT_SEEN, NOT_SEEN, NOT_SEEN},
              {NOT_SEEN, NOT_SEEN}};
  int Status = ReadReport(0, In, Out, &R);
  if (Status >= 0) return Status;
  if (R.VolumeId == NOT_SEEN) return Verdict(Out, "ZNDC: No Volume is found\n", 255);
  if (R.StateSeen != 1) return Verdict(Out, "ZNDC: Volume is not Optimal.\n", 255);
  int First = R.Flag[0] == 1, Second = R.Flag[1] == 1;
  // A report without SMART errors gets the count's verdict, as it always has.
  if (R.Device != 1 || (!First && !Second)) return Verdict(Out, "ZNDC: Number of HDDs is wrong. It must be 2.\n", 255);
  if (First && Second) {
    fputs("ZNDC: All HDDs are SMART status.\n", Out);
    return (R.ScsiId[0] + 10) & 0xFF;
  }
  int Device = First ? 0 : 1;
  fprintf(Out, "ZNDC: HDD#%d is SMART status.\n", R.Slot[Device]);
  return R.ScsiId[Device] & 0xFF;
}

static int DegradedCheck(FILE* In, FILE* Out) {
  Report R = {NOT_SEEN,
              NOT_SEEN,
              {NOT_SEEN, NOT_SEEN},
              3,
              {NOT_SEEN, NOT_SEEN, NOT_SEEN, NOT_SEEN},
              {NOT_SEEN, NOT_SEEN, NOT_SEEN, NOT_SEEN},
              {NOT_SEEN, NOT_SEEN}};
  int Status = ReadReport(1, In, Out, &R);
  if (Status >= 0) return Status;
  if (R.VolumeId == NOT_SEEN) return Verdict(Out, "ZNDC: No Volume is found\n", 255);
  if (R.StateSeen != 1) return Verdict(Out, "ZNDC: Volume is not Degraded\n", 255);
  if (R.Device != 1 || R.Flag[0] != 1 || R.Flag[1] != 1)
    return Verdict(Out, "ZNDC: Number of HDDs is wrong. It must be 2.\n", 255);
  for (int m = 0; m < 2; ++m) {
    int Slot = NOT_SEEN;
    for (int d = 0; d < 2; ++d)
      if (R.ScsiId[d] == R.Members[m]) Slot = R.Slot[d];
    if (Slot == NOT_SEEN) return Verdict(Out, "ZNDC: Slot number of a HDD is not found.\n", 255);
  }
  fputs("ZNDC: All HDDs are included in Volume.\n", Out);
  return R.VolumeId & 0xFF;
}

int ZndcRun(int argc, char** argv, FILE* In, FILE* Out) {
  if (argc < 2) return 255;
  long Mode = strtol(argv[1], NULL, 10);
  switch (Mode) {
    case 0:
    case 1:
      if (argc != 2) return Verdict(Out, "ZNDC: Number of arguments is wrong.\n", 255);
      return Mode == 0 ? SmartCheck(In, Out) : DegradedCheck(In, Out);
    case 10: return fgetc(In) == 'Y' ? 0 : 1;
    case 11:
      if (argc < 3) return 255;
      return (int)(((unsigned long)strtol(argv[2], NULL, 10) - 10) & 0xFF);
    default: return 255;
  }
}
