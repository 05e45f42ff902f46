// The hardware inventory: a snapshot of the machine's PCI devices and the
// lookup of a controller's PCI location by its ids.
//
// The snapshot is read through the OS seam from /sys/bus/pci/devices: each
// entry is named "DDDD:BB:DD.F" (domain, bus, device in hexadecimal, function
// 0-7) and holds the files "vendor" and "device" ("0x8086" and so on).
// Entries that cannot be read or parsed are left out; the snapshot is sorted
// by location, so the n-th match is the same on every run. A listing that
// fails part way gives an empty snapshot, never a partial one.
//
// Id texts: one to four hexadecimal digits, with or without a "0x" prefix,
// either case ("8086", "0x8086", "25b0"). Any other text matches nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tlxx/api.h"

namespace TLXX {

struct CPciDevice {
  uint16_t m_VendorID = 0;
  uint16_t m_DeviceID = 0;
  int m_Domain = 0;
  int m_Bus = 0;
  int m_Device = 0;
  int m_Function = 0;
  std::string m_Location;  // the directory name, "0000:03:00.0"
};

using CPciSnapshot = std::vector<CPciDevice>;

class TLXX_API CConfigManager {
 public:
  // The machine's PCI devices now; empty when none can be read.
  static CPciSnapshot Enumerate();

  // Location of the n-th (from 1) device of the snapshot with these ids.
  // False, with the outputs unchanged, when there is no such device (n past
  // the last match, n < 1, or an id text that is not valid).
  static bool GetLocation(const CPciSnapshot& snapshot, const std::string& vendorID, const std::string& deviceID, int n,
                          int& bus, int& device, int& function);

  // The same for outputs of any integer type (assigned only on success).
  template <class B, class D, class F>
  static bool GetLocation(const CPciSnapshot& snapshot, const std::string& vendorID, const std::string& deviceID, int n,
                          B& bus, D& device, F& function) {
    int b = 0, d = 0, f = 0;
    if (!GetLocation(snapshot, vendorID, deviceID, n, b, d, f)) return false;
    bus = static_cast<B>(b);
    device = static_cast<D>(d);
    function = static_cast<F>(f);
    return true;
  }

  // Address forms; a null output is skipped.
  template <class B, class D, class F>
  static bool GetLocation(const CPciSnapshot& snapshot, const std::string& vendorID, const std::string& deviceID, int n,
                          B* bus, D* device, F* function) {
    int b = 0, d = 0, f = 0;
    if (!GetLocation(snapshot, vendorID, deviceID, n, b, d, f)) return false;
    if (bus) *bus = static_cast<B>(b);
    if (device) *device = static_cast<D>(d);
    if (function) *function = static_cast<F>(f);
    return true;
  }

  // Parses an id text as described above; false when it is not one.
  static bool ParseID(const std::string& text, uint16_t& id);

  // Instance form: keeps the last snapshot.
  CPciSnapshot& Refresh() {
    m_Snapshot = Enumerate();
    return m_Snapshot;
  }
  const CPciSnapshot& Snapshot() const { return m_Snapshot; }

 private:
  CPciSnapshot m_Snapshot;
};

}  // namespace TLXX
