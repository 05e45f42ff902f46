// The exported record classes' member kinds and their order: the members
// listed here, in this order, make up each record after its host part.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "CYQT7Records.h"

namespace {

using namespace NAMESPACE_piYQT7;

// One letter per member slot, in the order added: w a 32-bit integer, t a
// text, b a byte, l a list of 32-bit integers, ? anything else.
struct Layout {
  std::string kinds;
  template <typename T>
  void add(const T& m) {
    put(&m, sizeof m, alignof(T),
        std::is_integral<T>::value && sizeof(T) == 4 ? 'w'
        : std::is_same<T, unsigned char>::value      ? 'b'
                                                     : '?');
  }
  void add(const Text& m) { put(&m, sizeof m, alignof(Text), 't'); }
  void add(const std::vector<int>& m) { put(&m, sizeof m, alignof(std::vector<int>), 'l'); }
  template <typename T, size_t N>
  void add(const T (&m)[N]) {
    for (const T& e : m) add(e);
  }
  void put(const void* p, size_t size, size_t align, char kind) {
    members.push_back({reinterpret_cast<uintptr_t>(p), size, align});
    kinds += kind;
  }
  // Whether the members added, in that order, fill the record after its host
  // part with nothing but alignment between them: none missing, none moved.
  template <typename Record>
  bool fills(const Record& r) const {
    uintptr_t next = reinterpret_cast<uintptr_t>(&r) + sizeof(PI::CObject);
    for (const Member& m : members) {
      if (m.at != up(next, m.align)) return false;
      next = m.at + m.size;
    }
    return up(next, alignof(Record)) == reinterpret_cast<uintptr_t>(&r) + sizeof(Record);
  }
  static uintptr_t up(uintptr_t at, size_t align) { return (at + align - 1) / align * align; }
  struct Member {
    uintptr_t at;
    size_t size, align;
  };
  std::vector<Member> members;
};

std::string words(size_t n) { return std::string(n, 'w'); }

TEST(Qt7Records, AdapterMembersInTheSharedOrder) {
  static_assert(std::is_same<decltype(CYQT7Adapter::m_Number), int>::value, "a signed 32-bit number leads");
  CYQT7Adapter a;
  Layout l;
  l.add(a.m_Number);
  l.add(a.m_ModelName), l.add(a.m_DisplayName);
  l.add(a.m_NumberChannels), l.add(a.m_IRQ), l.add(a.m_BIOSMemStart), l.add(a.m_BIOSMemRange);
  l.add(a.m_Location), l.add(a.m_PciBus), l.add(a.m_PciDevice), l.add(a.m_PciFunction), l.add(a.m_Reserved1);
  l.add(a.m_DriverVersion), l.add(a.m_Reserved2);
  l.add(a.m_Reserved3);
  l.add(a.m_GigaBoundary), l.add(a.m_Beeper), l.add(a.m_AutoCheck), l.add(a.m_CheckInterval), l.add(a.m_Smart);
  l.add(a.m_Hotspare), l.add(a.m_ExtraSetting), l.add(a.m_WriteCacheDisk), l.add(a.m_WriteMode);
  l.add(a.m_ModeSetting), l.add(a.m_RebuildRate);
  l.add(a.m_MaxPhysicalDrives), l.add(a.m_MaxLogicalDrives), l.add(a.m_Status), l.add(a.m_Reserved4);
  l.add(a.m_StatusReasons);
  EXPECT_EQ(l.kinds,
            "w"
            "tt" +
                words(4) + "t" + words(4) + "t" + words(4) + words(14) + words(11) + words(5) + "l");
  EXPECT_TRUE(l.fills(a));
}

TEST(Qt7Records, PhysicalDriveMembersInTheSharedOrder) {
  static_assert(std::is_same<decltype(CYQT7PhysicalDrive::m_AdapterNumber), int>::value &&
                    std::is_same<decltype(CYQT7PhysicalDrive::m_PortNumber), int>::value &&
                    std::is_same<decltype(CYQT7PhysicalDrive::m_DiskID), int>::value,
                "three signed 32-bit numbers lead");
  CYQT7PhysicalDrive d;
  Layout l;
  l.add(d.m_AdapterNumber), l.add(d.m_PortNumber), l.add(d.m_DiskID);
  l.add(d.m_Location), l.add(d.m_Reserved1);
  l.add(d.m_Vendor), l.add(d.m_Model), l.add(d.m_Name);
  l.add(d.m_Size), l.add(d.m_RawSize), l.add(d.m_Reserved2);
  l.add(d.m_Firmware), l.add(d.m_SerialNumber);
  l.add(d.m_SmartFailed);
  l.add(d.m_State), l.add(d.m_TransferRate), l.add(d.m_Activity), l.add(d.m_Reserved3);
  EXPECT_EQ(l.kinds,
            "www"
            "t" +
                words(4) + "ttt" + words(4) +
                "tt"
                "b" +
                words(4));
  EXPECT_TRUE(l.fills(d));
  EXPECT_EQ(d.m_AdapterNumber, -1);
  EXPECT_EQ(d.m_PortNumber, -1);
  EXPECT_EQ(d.m_DiskID, -1);
}

}  // namespace
