// Controller event records of the simulated adapters: any 328-byte record
// (kind, expanded group and subtype, words and texts at byte offsets) sent
// on the AIF channel as a raw event (AIF command 3), from tests or from the
// scenario.
//
// Scenario key "events" of an adapter: records every AIF reader finds
// queued when it opens, in order:
//   "events": [{"kind": "0x10000000", "group": 3, "subtype": 4,
//               "words": {"20": 1, "32": 2}, "texts": {"40": "text"}}]
#include <cstring>
#include <nlohmann/json.hpp>

#include "fsa_services.h"

namespace simfsa {

std::array<uint8_t, 328> ReadEventRecord(const sim::Section& e) {
  e.keys({"kind", "group", "subtype", "words", "texts"});
  std::array<uint8_t, 328> r{};
  auto put = [&r](size_t at, uint32_t v) { std::memcpy(r.data() + at, &v, 4); };
  put(0, uint32_t(e.number("kind", 0, UINT32_MAX)));
  if (e.has("group")) put(12, uint32_t(e.number("group", 0, UINT32_MAX)));
  if (e.has("subtype")) put(16, uint32_t(e.number("subtype", 0, UINT32_MAX)));
  if (const nlohmann::json* words = e.get("words")) {
    if (!words->is_object()) e.fail("words", "expected an object of byte offsets");
    for (auto it = words->begin(); it != words->end(); ++it) {
      const uint64_t at = sim::Section::number_at(it.key(), e.key_path("words"), r.size() - 4);
      put(size_t(at), uint32_t(sim::Section::number_at(it.value(), e.key_path("words." + it.key()), UINT32_MAX)));
    }
  }
  if (const nlohmann::json* texts = e.get("texts")) {
    if (!texts->is_object()) e.fail("texts", "expected an object of byte offsets");
    for (auto it = texts->begin(); it != texts->end(); ++it) {
      const uint64_t at = sim::Section::number_at(it.key(), e.key_path("texts"), r.size() - 1);
      if (!it.value().is_string()) e.fail("texts." + it.key(), "expected a text");
      const std::string t = it.value().get<std::string>();
      std::memcpy(r.data() + at, t.data(), std::min(t.size(), r.size() - size_t(at)));
    }
  }
  return r;
}

void ReadAdapterEvents(const sim::Section& adapter, std::vector<std::array<uint8_t, 328>>& out) {
  for (const sim::Section& e : adapter.objects("events")) out.push_back(ReadEventRecord(e));
}

std::array<uint8_t, 512> EventAifBlock(const std::array<uint8_t, 328>& record) {
  std::array<uint8_t, 512> fib{};
  aacabi::FibHeader h{};
  h.XferState = 1;
  h.Command = aacabi::kCmdAifRequest;
  h.StructType = 1;
  h.Size = uint16_t(44 + 320);
  h.SenderSize = 512;
  std::memcpy(fib.data(), &h, sizeof h);
  const uint32_t command = 3;
  std::memcpy(fib.data() + 32, &command, 4);
  // The kind at 40, the details (record bytes 8 on) at 44.
  std::memcpy(fib.data() + 40, record.data(), 4);
  std::memcpy(fib.data() + 44, record.data() + 8, 320);
  return fib;
}

size_t FsaModel::inject_event(unsigned adapter, const std::array<uint8_t, 328>& record) {
  return inject_aif_block(adapter, EventAifBlock(record));
}

}  // namespace simfsa
