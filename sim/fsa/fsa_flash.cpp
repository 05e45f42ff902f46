// Flash and BIOS of the simulated controllers, answering the flash
// pass-through (device-level sub-command 82): a 236-byte block of offset,
// count, function and 224 data bytes. Functions: 17 the PCI identity, 73848
// and 73928 read flash and BIOS, 73818 and 73837 start a transfer of the
// given size, 73779 writes a block of it and 73830 completes it.
//
// The "flash" object of an adapter's "settings" (every key optional):
//   {"vendor": "0x9005", "device": "0x0285", "subsystem_vendor": "0x9005",
//    "subsystem": "0x0290", "flash_bytes": 2097152, "bios_bytes": 65536,
//    "build": 7000, "oem": 1, "fail_write_block": -1}
// The flash holds a byte pattern with a flash directory at 4096 (build word,
// one OEM component at 8192 whose word at 156 is the OEM id); "oem" -1 leaves
// the component out. "fail_write_block" n refuses the n-th block of every
// transfer.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "fsa_services.h"

namespace simfsa {
namespace {

const char kFfSignature[] = "*** ZENDRIX FLASH DIRECTORY *** ";

// An image of the byte pattern uint8_t(i * mul + add), its first bytes kept
// (where the flash directory sits) and the rest made up when read, since a
// scenario's megabytes are seldom read and never all; a completed transfer
// replaces it with the bytes written.
struct FfImage {
  size_t size = 0;
  uint8_t mul = 0, add = 0;
  std::vector<uint8_t> head;
  std::vector<uint8_t> written;
  bool replaced = false;

  FfImage() = default;
  FfImage(size_t bytes, uint8_t m, uint8_t a, size_t kept) : size(bytes), mul(m), add(a) {
    head.resize(std::min(bytes, kept));
    for (size_t i = 0; i < head.size(); ++i) head[i] = uint8_t(i * mul + add);
  }
  void read(size_t offset, size_t count, uint8_t* out) const {
    if (replaced) {
      std::memcpy(out, written.data() + offset, count);
      return;
    }
    for (size_t i = offset; i < offset + count; ++i) *out++ = i < head.size() ? head[i] : uint8_t(i * mul + add);
  }
  void replace(std::vector<uint8_t> bytes) {
    written = std::move(bytes);
    size = written.size();
    head.clear();
    replaced = true;
  }
};

// The flash directory and the OEM component: the bytes up to the OEM id.
constexpr size_t kFfDirectoryEnd = 8192 + 160;

struct FfAdapter {
  uint32_t ids[2] = {0x02859005, 0x02909005};
  FfImage flash, bios;
  std::vector<uint8_t> staging;
  bool stagingBios = false;
  uint32_t blocks = 0;
  int64_t failBlock = -1;
};
struct FfState {
  std::mutex mu;
  std::vector<FfAdapter> adapters;
};

uint32_t FfU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void FfPut32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

FfAdapter FfRead(const sim::Section& s) {
  s.keys({"vendor", "device", "subsystem_vendor", "subsystem", "flash_bytes", "bios_bytes", "build", "oem",
          "fail_write_block"});
  FfAdapter a;
  a.ids[0] = uint32_t(s.number("vendor", 0x9005, 0xFFFF)) | uint32_t(s.number("device", 0x0285, 0xFFFF)) << 16;
  a.ids[1] = uint32_t(s.number("subsystem_vendor", 0x9005, 0xFFFF)) | uint32_t(s.number("subsystem", 0x0290, 0xFFFF))
                                                                          << 16;
  a.flash = FfImage(size_t(s.number("flash_bytes", 2097152, 8u << 20)), 31, 7, kFfDirectoryEnd);
  a.bios = FfImage(size_t(s.number("bios_bytes", 65536, 1u << 20)), 13, 1, 0);
  const int64_t oem = s.integer("oem", 1, -1, 255);
  if (a.flash.size >= kFfDirectoryEnd) {
    uint8_t* d = a.flash.head.data() + 4096;
    std::memset(d, 0, 144 + 64);
    std::memcpy(d, kFfSignature, 32);
    FfPut32(d + 44, uint32_t(s.number("build", 7000)));
    if (oem >= 0) {
      FfPut32(d + 116, 1);
      FfPut32(d + 144, 0x5001);
      FfPut32(d + 148, 8192);
      a.flash.head[8192 + 156] = uint8_t(oem);
      a.flash.head[8192 + 157] = 0;
    }
  }
  a.failBlock = s.integer("fail_write_block", -1, -1, INT32_MAX);
  return a;
}

uint32_t FfAnswer(FfAdapter& a, uint8_t* b) {
  const uint32_t offset = FfU32(b), count = FfU32(b + 4), function = FfU32(b + 8);
  uint8_t* data = b + 12;
  switch (function) {
    case 17:
      FfPut32(data, a.ids[0]);
      FfPut32(data + 4, a.ids[1]);
      return 0;
    case 73848:
    case 73928: {
      const FfImage& from = function == 73848 ? a.flash : a.bios;
      if (count > 224) return 1;
      std::memset(data, 0, 224);
      if (offset < from.size) from.read(offset, std::min<size_t>(count, from.size - offset), data);
      return 0;
    }
    case 73818:
    case 73837:
      a.staging.assign(count, 0);
      a.stagingBios = function == 73837;
      a.blocks = 0;
      return 0;
    case 73779:
      if (a.failBlock >= 0 && int64_t(a.blocks++) == a.failBlock) return 1;
      if (count > 224 || uint64_t(offset) + count > a.staging.size()) return 1;
      std::memcpy(a.staging.data() + offset, data, count);
      return 0;
    case 73830:
      (a.stagingBios ? a.bios : a.flash).replace(std::move(a.staging));
      a.staging.clear();
      return 0;
    default: return 1;
  }
}

}  // namespace

void AddFlashModel(FsaModel& m, const std::vector<nlohmann::json>& sections) {
  auto st = std::make_shared<FfState>();
  for (unsigned i = 0; i < sections.size(); ++i) {
    const nlohmann::json wrapped = {{"flash", sections[i]}};
    sim::Section top(wrapped, "scenario: families.fsa.adapters[" + std::to_string(i) + "].settings");
    st->adapters.push_back(FfRead(top.object("flash")));
  }
  m.register_scsi(82, [st](unsigned a, uint8_t* data, size_t room) -> uint32_t {
    std::lock_guard<std::mutex> lk(st->mu);
    if (a >= st->adapters.size() || room < 236) return 31;
    return FfAnswer(st->adapters[a], data);
  });
}

}  // namespace simfsa
