// Feeds arbitrary bytes to the spy server simulator. Input byte 0, bit 0
// set: the rest is a --fault text, which is read or refused with a text,
// and what is read is in range. Bit 0 clear: the rest is a client's byte
// stream, cut into frames as the server cuts it (44-byte header, a payload
// of the length it names, at most a frame's worth), each answered by a model
// of the default system; the header's status word moves the model's clock.
// No answer may exceed a frame's payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/spy_model.h"
#include "sim/spy_server.h"
#include "spy/spyclient.h"

namespace {

uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Fault(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  spysim::Fault f;
  std::string error;
  if (!spysim::faultFromText(text, f, &error)) {
    if (error.empty()) std::abort();
    return;
  }
  if (f.param < -1 || f.times < -1 || f.opcode > 0x7FFFFFFFu) std::abort();
}

void Frames(const uint8_t* data, size_t size) {
  static const spysim::SpyModel kDefault = spysim::defaultModel();
  spysim::SpyModel model = kDefault;
  size_t at = 0;
  while (size - at >= SPY_HEADER_SIZE) {
    const uint8_t* header = data + at;
    const uint32_t opcode = Word(header + 28), length = Word(header + 32), status = Word(header + 36);
    at += SPY_HEADER_SIZE;
    if (length > SPY_PAYLOAD_MAX || length > size - at) break;  // the server hangs up
    model.advance(status & 0xFFFF);
    if (opcode == SPY_REGISTER || opcode == SPY_UNREGISTER) {
      at += length;  // the server's own, not the model's
      continue;
    }
    const spysim::SpyReply reply = model.handle(opcode, length ? data + at : nullptr, length);
    if (reply.payload.size() > SPY_PAYLOAD_MAX) std::abort();
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    Fault(data + 1, size - 1);
  else
    Frames(data + 1, size - 1);
  return 0;
}
