// The Vorm family of the simulator core: the model behind the stand-in of
// the vendor library libvormlib.so. The stand-in (C linkage, built outside
// build/lib so the plain-name load can only find it when this family made
// it resident) hands every call to the model of the installed system.
//
// Scenario section "vormlib" (every key optional):
//   {"library": "present" | "none" | "no_version",   // which stand-in is made resident
//    "version": {"first": "3", "second": "20.01"},   // texts of GetDllVersion
//    "adapters": [{"controller_type": "0x0438", "firmware": "1.02", "max_channels": 2,
//                  "max_drives": 15, "rebuild_rate": 30, "byte_74": 0,
//                  "extended_info": {"80": "0x12"},   // raw bytes over the built record
//                  "notifications": [3, 10]}],        // queued for PollVormLib
//    "faults": [{"entry": "VormLibCommand", "code": "0x68", "adapter": 0,
//                "raw_command": 200, "sub_command": 5,
//                "kind": "status" | "short" | "corrupt", "status": "0x100",
//                "after": 0, "persistent": false, "keep": 8, "offset": 0, "length": 4}]}
// Numbers may be written as decimal or hex text; unknown keys are refused.
//
// Every call is logged (entry point, code, adapter, parameters, length,
// request and reply bytes, status, simulated time). The model notes when two
// calls are inside it at once (max_concurrent()), which the library never
// allows its callers to do.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "sim/core.h"
#include "vormlib/vormlib.h"

#define SIMVORMLIB_API __attribute__((visibility("default")))

namespace simvormlib {

struct SIMVORMLIB_API VormAdapter {
  uint32_t controller_type = 0x0438;
  std::string firmware = "1.02";
  uint8_t max_channels = 2;
  uint32_t max_drives = 15;
  uint16_t rebuild_rate = 30;
  uint8_t byte_74 = 0;
  std::vector<std::pair<size_t, uint8_t>> extended_bytes;  // raw overrides
  std::deque<uint32_t> notifications;
};

struct SIMVORMLIB_API VormRequest {
  std::string entry;  // "InitVormLib", "VormLibCommand", "PollVormLib", "GetDllVersion"
  int code = -1, adapter = -1, param1 = 0, param2 = 0, length = 0;
  uint32_t raw_command = 0, sub_command = 0;  // command 0x7D only
  std::vector<uint8_t> request, reply;
  int status = 0;
  int64_t time_ms = 0;
};

struct SIMVORMLIB_API VormFault {
  enum class Kind { Status, Short, Corrupt };
  std::string entry;  // empty: any entry point
  std::optional<int> code, adapter;
  std::optional<uint32_t> raw_command, sub_command;
  Kind kind = Kind::Status;
  int status = 1;  // Status: what the caller gets (the handler is not run)
  unsigned after = 0;
  bool persistent = false;
  size_t keep = 0;                       // Short: reply bytes kept, the rest zeroed
  size_t offset = 0, length = SIZE_MAX;  // Corrupt: reply bytes inverted
};

class SIMVORMLIB_API VormModel {
 public:
  VormModel() = default;
  // Adapters, version texts and faults from a scenario section.
  void load(const sim::Section& section);

  // The four entry points.
  int init();
  int command(int code, int adapter, int p1, int p2, int length, void* data);
  int poll(int adapter, void* notification);
  void version(void* record);

  void set_clock(sim::Clock* clock) { clock_ = clock; }
  // State (guarded by the model's lock; copies out).
  std::vector<VormRequest> log() const;
  void clear_log();
  int add_fault(const VormFault& f);
  void clear_faults();
  void queue_notification(int adapter, uint32_t number);
  size_t adapter_count() const;
  void set_adapters(std::vector<VormAdapter> adapters);
  int max_concurrent() const;
  // Each command then takes a little real time, so that calls made at the
  // same time would overlap inside the model.
  void set_slow(bool on) { slow_ = on; }
  // The 512-byte page the raw command 200/5 reads for a drive (positions of
  // its running operations); zeros until set.
  void set_drive_page(int adapter, int channel, int target, const std::vector<uint8_t>& page);
  // Built GET_EXTENDED_ADAPTER_INFO record of an adapter.
  std::vector<uint8_t> extended_info(size_t adapter) const;

  std::string version_first = "3";
  std::string version_second = "20.01";

 private:
  struct Armed {
    VormFault f;
    unsigned seen = 0;
    bool spent = false;
  };
  // The fault that applies to this call, if any (counts matching calls).
  std::optional<VormFault> match(const VormRequest& r);
  int handle(VormRequest& r, void* data);
  int raw(VormRequest& r, VormRawCommand& cmd);
  void finish(VormRequest& r, const std::optional<VormFault>& f, void* reply, size_t n);
  int64_t now() const;

  mutable std::mutex mutex_;
  std::vector<VormAdapter> adapters_;
  std::vector<VormRequest> log_;
  std::vector<Armed> faults_;
  std::map<std::tuple<int, int, int>, std::vector<uint8_t>> drive_pages_;
  sim::Clock* clock_ = nullptr;
  int inside_ = 0, max_inside_ = 0;
  bool slow_ = false;
};

class SIMVORMLIB_API VormFamily : public sim::Family {
 public:
  VormFamily(sim::System& sys, const nlohmann::json& section);
  ~VormFamily() override;
  VormModel& model() { return *model_; }
  // Which stand-in was made resident ("present", "none", "no_version").
  const std::string& library() const { return library_; }
  // Full path of a stand-in build ("present" or "no_version").
  static std::string stand_in_path(const std::string& variant);
  // Lets go of the stand-in this family made resident (tests that look
  // whether the plug-in gave its own hold back).
  void release_library();

 private:
  std::shared_ptr<VormModel> model_;
  std::string library_ = "present";
  void* handle_ = nullptr;
};

// The model the stand-in serves: the "vormlib" family of the installed
// system, or null when there is none.
SIMVORMLIB_API std::shared_ptr<VormModel> current_model();

}  // namespace simvormlib
