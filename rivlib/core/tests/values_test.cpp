// Addresses, results and byte blocks as callers use them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "RivValues.h"

namespace {

// Captures what a debug printer writes to a FILE as a string. The object travels as void* so that
// one helper serves Addr, Ret and Buffer, and each test's captureless lambda casts it back. The
// stream must be closed before text and size are read, since closing flushes and finalises them;
// the buffer then belongs to the caller and is freed here.
std::string printed(void (*fn)(const void*, FILE*), const void* obj) {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  fn(obj, f);
  std::fclose(f);
  std::string s(text, size);
  std::free(text);
  return s;
}

constexpr uint32_t N = RIV_NOT_SET;

// The ids are in setter order: adapter, array, logical drive, channel, device, chunk. Kind 6 is
// the invalid one: {0, N, N, N, 2, N} gives it because a device is set without its channel,
// whereas a channel without a device is kind 4, with or without a chunk.
TEST(AddrTest, KindFollowsTheIdsThatAreSet) {
  struct Case {
    uint32_t ids[6];
    int kind;
  } cases[] = {
      {{0, N, N, N, N, N}, 0}, {{0, 1, N, N, N, N}, 1}, {{0, N, 2, N, N, N}, 2}, {{0, N, N, 1, 2, N}, 3},
      {{0, N, N, 1, 2, 5}, 5}, {{0, N, N, 1, N, N}, 4}, {{0, N, N, 1, N, 7}, 4}, {{0, N, 2, N, N, 1}, 5},
      {{N, N, N, N, N, 1}, 6}, {{0, 1, 2, 3, 4, 5}, 6}, {{0, 1, N, N, N, 3}, 6}, {{0, N, 2, 3, N, N}, 6},
      {{0, N, N, N, N, 3}, 6}, {{N, N, N, N, N, N}, 6}, {{0, N, N, N, 2, N}, 6},
  };
  for (const Case& c : cases) {
    Addr a;
    a.setAdapterID(c.ids[0]);
    a.setArrayID(c.ids[1]);
    a.setLogicalDriveID(c.ids[2]);
    a.setChannelID(c.ids[3]);
    a.setDeviceID(c.ids[4]);
    a.setChunkID(c.ids[5]);
    EXPECT_EQ(a.getType(), c.kind) << c.ids[0] << " " << c.ids[1] << " " << c.ids[2] << " " << c.ids[3] << " "
                                   << c.ids[4] << " " << c.ids[5];
    EXPECT_EQ(a.isValid(), c.kind != 6);
  }
}

TEST(AddrTest, EqualityComparesAllSixIdsAndUnsetOnlyEqualsUnset) {
  Addr five(1, 2, 3, 4, 5);
  EXPECT_EQ(five.getChunkID(), N);
  Addr withChunk = five;
  // Zero is a set id, so chunk 0 must differ from the unset chunk that the five-argument
  // constructor leaves.
  withChunk.setChunkID(0);
  EXPECT_NE(five, withChunk);
  EXPECT_EQ(five, Addr(1, 2, 3, 4, 5));
  address plain{1, 2, 3, 4, 5};
  EXPECT_EQ(Addr(plain), five);
  EXPECT_EQ(Addr(7).getType(), 0);
  Addr cleared = five;
  cleared.clear();
  EXPECT_EQ(cleared, Addr());
}

TEST(AddrTest, CollectionEqualityDependsOnOrder) {
  Addr a(1), b(2);
  AddrCollection ab, ba;
  ab.addAddr(a);
  ab.addAddr(b);
  ba.addAddr(b);
  ba.addAddr(a);
  EXPECT_NE(ab, ba);
  AddrCollection copy(ab);
  EXPECT_EQ(copy, ab);
  EXPECT_EQ(copy.getAddrCount(), 2u);
  EXPECT_EQ(copy.getAddr(1), b);
}

TEST(AddrTest, DebugPrintsTheFixedBlock) {
  const Addr logical(0, N, 2, N, N);
  const std::string out = printed([](const void* o, FILE* f) { static_cast<const Addr*>(o)->debug(f); }, &logical);
  const std::string dashes(49, '-');
  // Unset ids print as the plain number 2147483647, and the block has no chunk line.
  EXPECT_EQ(out, dashes +
                     "\nType                =LOGICAL\ngetAdapterID()      =0\ngetArrayID()        =2147483647\n"
                     "getLogicalDriveID() =2\ngetChannelID()      =2147483647\ngetDeviceID()       =2147483647\n" +
                     dashes + "\n");
}

TEST(RetTest, CodeConstructorLeavesThirteenZeroFields) {
  Ret r(-12);
  EXPECT_EQ(r.getReturn(), -12);
  EXPECT_EQ(r, Ret(-12));
  Ret zero;
  zero.setReturn(-12);
  // Equality covers the other fields too, so this shows that the code constructor leaves them as
  // the default constructor does.
  EXPECT_EQ(r, zero);
  r.setSenseKey(3);
  EXPECT_NE(r, Ret(-12));
  r.clear();
  EXPECT_EQ(r, Ret());
}

TEST(RetTest, DebugKeepsItsSpelling) {
  Ret r(-5);
  r.setRetryNumber(2);
  const std::string out = printed([](const void* o, FILE* f) { static_cast<const Ret*>(o)->debug(f); }, &r);
  EXPECT_NE(out.find("   GetRetryNumber()=Ox2\n"), std::string::npos);
  // The code prints as its 32-bit two's complement pattern: -5 becomes 0xfffffffb.
  EXPECT_NE(out.find("   GetReturnCode()=0xfffffffb\n"), std::string::npos);
  // The closing rule is a space, 62 dashes and a newline, 64 characters, so a match at size - 64
  // proves that it ends the output.
  EXPECT_EQ(out.rfind(" " + std::string(62, '-') + "\n"), out.size() - 64);
}

TEST(BufferTest, AllocKeepsOrDropsContent) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  Buffer b(4, bytes);
  b.Alloc(8, true);
  ASSERT_EQ(b.getSize(), 8u);
  EXPECT_EQ(b.getByte(3), 4);
  // Index 8 is one past the end of the 8 bytes and reads as 0.
  EXPECT_EQ(b.getByte(8), 0);
  b.Alloc(2, true);
  EXPECT_EQ(b.getSize(), 2u);
  EXPECT_EQ(b.getByte(1), 2);
  EXPECT_EQ(b.Alloc(0, true), nullptr);
  EXPECT_EQ(b.getSize(), 0u);
  EXPECT_EQ(b.Ptr(), nullptr);
  EXPECT_EQ(b, Buffer());
}

TEST(BufferTest, AssignmentFromEmptyLeavesTargetEmpty) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  Buffer target(4, bytes);
  target = Buffer();
  EXPECT_EQ(target.getSize(), 0u);
  EXPECT_EQ(target.getAddr(), nullptr);
  Buffer source(4, bytes);
  target = source;
  EXPECT_EQ(target, source);
  // Equal content at different addresses: assignment copies the bytes instead of sharing the
  // block.
  EXPECT_NE(target.CPtr(), source.CPtr());
  Buffer copy(Buffer(0, bytes));
  EXPECT_EQ(copy.Size(), 0u);
}

// Bytes 1, 2, 3, 4 print as 04030201, and the text column runs in the same order, so the lone 0x41
// puts its A last. Absent bytes show as dashes, and an empty buffer still prints one row.
TEST(BufferTest, PrintShowsWordsMostSignificantByteFirst) {
  const uint8_t bytes[5] = {1, 2, 3, 4, 0x41};
  const Buffer b(5, bytes), empty;
  EXPECT_EQ(printed([](const void* o, FILE* f) { static_cast<const Buffer*>(o)->Print(f); }, &b),
            "0000: 04030201 :     \n0004: ------41 :    A\n");
  EXPECT_EQ(printed([](const void* o, FILE* f) { static_cast<const Buffer*>(o)->Print(f); }, &empty),
            "0000: -------- :     \n");
}

}  // namespace
