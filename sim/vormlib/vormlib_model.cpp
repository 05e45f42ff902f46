// The Vorm vendor library's model: adapters, version texts, notification
// queues, the request log and fault plans.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "sim/vormlib_family.h"
#include "vormlib/vormlib.h"

namespace simvormlib {

namespace {

// The status of a call that names no adapter of the library.
constexpr int kNoAdapter = 0x0B;
// The status of a command the model does not know.
constexpr int kUnknownCommand = 0x01;

const std::vector<std::string> kAdapterKeys = {"controller_type", "firmware", "max_channels",  "max_drives",
                                               "rebuild_rate",    "byte_74",  "extended_info", "notifications"};
const std::vector<std::string> kFaultKeys = {"entry",  "code",  "adapter",    "raw_command", "sub_command", "kind",
                                             "status", "after", "persistent", "keep",        "offset",      "length"};

// Bytes of the caller's buffer a command takes and gives back.
size_t data_bytes(int length, const void* data) { return data != nullptr && length > 0 ? size_t(length) : 0; }

}  // namespace

void VormModel::load(const sim::Section& sec) {
  std::lock_guard<std::mutex> lk(mutex_);
  sim::Section v = sec.object("version");
  v.keys({"first", "second"});
  version_first = v.text("first", version_first);
  version_second = v.text("second", version_second);
  adapters_.clear();
  for (const sim::Section& a : sec.objects("adapters")) {
    a.keys(kAdapterKeys);
    VormAdapter ad;
    ad.controller_type = uint32_t(a.number("controller_type", ad.controller_type));
    ad.firmware = a.text("firmware", ad.firmware);
    if (ad.firmware.size() > 4) a.fail("firmware", "at most four characters");
    ad.max_channels = uint8_t(a.number("max_channels", ad.max_channels, 255));
    ad.max_drives = uint32_t(a.number("max_drives", ad.max_drives));
    ad.rebuild_rate = uint16_t(a.number("rebuild_rate", ad.rebuild_rate, 0xFFFF));
    ad.byte_74 = uint8_t(a.number("byte_74", ad.byte_74, 255));
    if (a.has("extended_info")) {
      sim::Section x = a.object("extended_info");
      for (auto it = a.get("extended_info")->begin(); it != a.get("extended_info")->end(); ++it) {
        uint64_t at =
            sim::Section::number_at(nlohmann::json(it.key()), x.key_path(it.key()), VORM_EXTENDED_INFO_SIZE - 1);
        ad.extended_bytes.emplace_back(size_t(at), uint8_t(x.number(it.key(), 0, 255)));
      }
    }
    for (uint64_t n : a.numbers("notifications", UINT32_MAX)) ad.notifications.push_back(uint32_t(n));
    adapters_.push_back(std::move(ad));
  }
  if (adapters_.size() > 255) sec.fail("adapters", "at most 255 adapters");
  for (const sim::Section& f : sec.objects("faults")) {
    f.keys(kFaultKeys);
    VormFault fault;
    size_t entry = f.choice("entry", {"", "InitVormLib", "VormLibCommand", "PollVormLib", "GetDllVersion"}, 0);
    static const char* const names[] = {"", "InitVormLib", "VormLibCommand", "PollVormLib", "GetDllVersion"};
    fault.entry = names[entry];
    if (f.has("code")) fault.code = int(f.number("code", 0, 255));
    if (f.has("adapter")) fault.adapter = int(f.number("adapter", 0, 255));
    if (f.has("raw_command")) fault.raw_command = uint32_t(f.number("raw_command", 0));
    if (f.has("sub_command")) fault.sub_command = uint32_t(f.number("sub_command", 0));
    fault.kind = VormFault::Kind(f.choice("kind", {"status", "short", "corrupt"}, 0));
    fault.status = int(f.number("status", 1));
    fault.after = unsigned(f.number("after", 0));
    fault.persistent = f.flag("persistent", false);
    fault.keep = size_t(f.number("keep", 0));
    fault.offset = size_t(f.number("offset", 0));
    fault.length = size_t(f.number("length", UINT32_MAX));
    faults_.push_back({fault, 0, false});
  }
}

int64_t VormModel::now() const { return clock_ != nullptr ? clock_->now_ms() : 0; }

std::optional<VormFault> VormModel::match(const VormRequest& r) {
  for (Armed& a : faults_) {
    const VormFault& f = a.f;
    if (a.spent) continue;
    if (!f.entry.empty() && f.entry != r.entry) continue;
    if (f.code && *f.code != r.code) continue;
    if (f.adapter && *f.adapter != r.adapter) continue;
    if (f.raw_command && (r.code != VORM_ISSUE_VORMLIB_PASSTHRU || *f.raw_command != r.raw_command)) continue;
    if (f.sub_command && (r.code != VORM_ISSUE_VORMLIB_PASSTHRU || *f.sub_command != r.sub_command)) continue;
    if (a.seen++ < f.after) continue;
    if (!f.persistent) a.spent = true;
    return f;
  }
  return std::nullopt;
}

void VormModel::finish(VormRequest& r, const std::optional<VormFault>& f, void* reply, size_t n) {
  if (reply != nullptr && n > 0 && f) {
    uint8_t* b = static_cast<uint8_t*>(reply);
    if (f->kind == VormFault::Kind::Short && f->keep < n) memset(b + f->keep, 0, n - f->keep);
    if (f->kind == VormFault::Kind::Corrupt && f->offset < n) {
      size_t end = f->length > n - f->offset ? n : f->offset + f->length;
      for (size_t i = f->offset; i < end; ++i) b[i] = uint8_t(~b[i]);
    }
  }
  if (reply != nullptr && n > 0) r.reply.assign(static_cast<uint8_t*>(reply), static_cast<uint8_t*>(reply) + n);
  r.time_ms = now();
  log_.push_back(r);
  if (log_.size() > 20000) log_.erase(log_.begin(), log_.begin() + 10000);
}

int VormModel::init() {
  std::lock_guard<std::mutex> lk(mutex_);
  VormRequest r;
  r.entry = "InitVormLib";
  std::optional<VormFault> f = match(r);
  r.status = f && f->kind == VormFault::Kind::Status ? f->status : int(adapters_.size());
  finish(r, std::nullopt, nullptr, 0);
  return r.status;
}

void VormModel::version(void* record) {
  std::lock_guard<std::mutex> lk(mutex_);
  VormRequest r;
  r.entry = "GetDllVersion";
  std::optional<VormFault> f = match(r);
  if (record == nullptr) return finish(r, f, nullptr, 0);
  if (f && f->kind == VormFault::Kind::Status) return finish(r, f, nullptr, 0);
  VormVersion* v = static_cast<VormVersion*>(record);
  memset(v, 0, sizeof(*v));
  snprintf(v->first, sizeof(v->first), "%s", version_first.c_str());
  snprintf(v->second, sizeof(v->second), "%s", version_second.c_str());
  finish(r, f, record, sizeof(VormVersion));
}

int VormModel::poll(int adapter, void* notification) {
  std::lock_guard<std::mutex> lk(mutex_);
  VormRequest r;
  r.entry = "PollVormLib";
  r.adapter = adapter;
  r.length = int(sizeof(VormNotification));
  std::optional<VormFault> f = match(r);
  if (f && f->kind == VormFault::Kind::Status) {
    r.status = f->status;
    finish(r, std::nullopt, nullptr, 0);
    return r.status;
  }
  if (adapter < 0 || size_t(adapter) >= adapters_.size() || notification == nullptr) {
    r.status = kNoAdapter;
    finish(r, std::nullopt, nullptr, 0);
    return r.status;
  }
  VormNotification n;
  memset(&n, 0, sizeof(n));
  std::deque<uint32_t>& q = adapters_[size_t(adapter)].notifications;
  if (!q.empty()) {
    n.number = q.front();
    q.pop_front();
  }
  memcpy(notification, &n, sizeof(n));
  r.status = 0;
  finish(r, f, notification, sizeof(n));
  return 0;
}

std::vector<uint8_t> VormModel::extended_info(size_t adapter) const {
  std::vector<uint8_t> b(VORM_EXTENDED_INFO_SIZE, 0);
  if (adapter >= adapters_.size()) return b;
  const VormAdapter& a = adapters_[adapter];
  vormlib::PutU32(b.data(), 0, a.controller_type);
  for (size_t i = 0; i < 4 && i < a.firmware.size(); ++i) b[4 + i] = uint8_t(a.firmware[i]);
  vormlib::PutU16(b.data(), 72, a.rebuild_rate);
  b[74] = a.byte_74;
  b[75] = a.max_channels;
  vormlib::PutU32(b.data(), 76, a.max_drives);
  for (const auto& x : a.extended_bytes) b[x.first] = x.second;
  return b;
}

void VormModel::set_drive_page(int adapter, int channel, int target, const std::vector<uint8_t>& page) {
  std::lock_guard<std::mutex> lk(mutex_);
  std::vector<uint8_t>& p = drive_pages_[std::make_tuple(adapter, channel, target)];
  p.assign(512, 0);
  std::copy(page.begin(), page.begin() + std::min<size_t>(page.size(), 512), p.begin());
}

int VormModel::raw(VormRequest& r, VormRawCommand& cmd) {
  uint8_t* data = static_cast<uint8_t*>(cmd.data);
  if (cmd.command == 200 && cmd.subCommand == 5) {
    if (data == nullptr || cmd.dataLength < 512) return kUnknownCommand;
    auto it = drive_pages_.find(std::make_tuple(r.adapter, int(cmd.params[0]), int(cmd.params[1])));
    memset(data, 0, 512);
    if (it != drive_pages_.end()) memcpy(data, it->second.data(), 512);
    return 0;
  }
  return kUnknownCommand;
}

int VormModel::handle(VormRequest& r, void* data) {
  if (r.adapter < 0 || size_t(r.adapter) >= adapters_.size()) return kNoAdapter;
  switch (r.code) {
    case VORM_ISSUE_VORMLIB_PASSTHRU:
      if (data == nullptr) return kUnknownCommand;
      return raw(r, *static_cast<VormRawCommand*>(data));
    case VORM_GET_EXTENDED_ADAPTER_INFO: {
      if (data == nullptr || r.length < VORM_EXTENDED_INFO_SIZE) return kUnknownCommand;
      std::vector<uint8_t> b = extended_info(size_t(r.adapter));
      memcpy(data, b.data(), b.size());
      return 0;
    }
    case VORM_QUIET_BEEP: return 0;
    default: return kUnknownCommand;
  }
}

int VormModel::command(int code, int adapter, int p1, int p2, int length, void* data) {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (++inside_ > max_inside_) max_inside_ = inside_;
  }
  if (slow_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard<std::mutex> lk(mutex_);
  VormRequest r;
  r.entry = "VormLibCommand";
  r.code = code;
  r.adapter = adapter;
  r.param1 = p1;
  r.param2 = p2;
  r.length = length;
  // The raw command record carries its own data area.
  void* reply = data;
  size_t n = data_bytes(length, data);
  if (code == VORM_ISSUE_VORMLIB_PASSTHRU && data != nullptr) {
    const VormRawCommand* raw = static_cast<const VormRawCommand*>(data);
    r.raw_command = raw->command;
    r.sub_command = raw->subCommand;
    r.request.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + sizeof(VormRawCommand));
    reply = raw->data;
    n = raw->data != nullptr ? raw->dataLength : 0;
    if (raw->direction == 2 && n > 0)
      r.request.insert(r.request.end(), static_cast<uint8_t*>(raw->data), static_cast<uint8_t*>(raw->data) + n);
  } else if (n > 0) {
    r.request.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
  }
  std::optional<VormFault> f = match(r);
  if (f && f->kind == VormFault::Kind::Status) {
    r.status = f->status;
    finish(r, std::nullopt, nullptr, 0);
  } else {
    r.status = handle(r, data);
    finish(r, f, r.status == 0 ? reply : nullptr, r.status == 0 ? n : 0);
  }
  --inside_;
  return r.status;
}

std::vector<VormRequest> VormModel::log() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return log_;
}

void VormModel::clear_log() {
  std::lock_guard<std::mutex> lk(mutex_);
  log_.clear();
}

int VormModel::add_fault(const VormFault& f) {
  std::lock_guard<std::mutex> lk(mutex_);
  faults_.push_back({f, 0, false});
  return int(faults_.size()) - 1;
}

void VormModel::clear_faults() {
  std::lock_guard<std::mutex> lk(mutex_);
  faults_.clear();
}

void VormModel::queue_notification(int adapter, uint32_t number) {
  std::lock_guard<std::mutex> lk(mutex_);
  if (adapter >= 0 && size_t(adapter) < adapters_.size()) adapters_[size_t(adapter)].notifications.push_back(number);
}

size_t VormModel::adapter_count() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return adapters_.size();
}

void VormModel::set_adapters(std::vector<VormAdapter> adapters) {
  std::lock_guard<std::mutex> lk(mutex_);
  adapters_ = std::move(adapters);
}

int VormModel::max_concurrent() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return max_inside_;
}

}  // namespace simvormlib
