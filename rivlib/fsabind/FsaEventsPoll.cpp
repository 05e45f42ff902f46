#include <cstring>
#include <vector>

#include "FsaAdapterC.h"
#include "FsaEvents.h"
#include "RivlibC.h"
#include "fsa/aif.h"
#include "hwio/hwio.h"

namespace {
FsaGetEvents::PollFn gFsaEventPoll = &FsaPollForEvent;
}

void FsaGetEvents::setPollFunction(PollFn fn) { gFsaEventPoll = fn != nullptr ? fn : &FsaPollForEvent; }

int FsaGetEvents::fsaEventToXML(const FsaAdapterC* controller, const tag_FSA_EVENT& record, ApiParameterWriter& result,
                                ApiParameterWriter& error, long date) {
  const uint32_t id = controller != nullptr ? static_cast<uint32_t>(controller->getControllerID()) : 0;
  return fsaEventToXML(id, record, result, error, date);
}

int FsaGetEvents::getEvents(ApiParameterWriter& result, ApiParameterWriter& error) {
  StorObjectC* owner = getObject();
  if (owner == nullptr || !owner->isInstanceOf("FsaController")) {
    error.writeBadParam("Could not find FsaController Object", 0);
    return -2;
  }
  auto* controller = static_cast<FsaAdapterC*>(owner);
  const auto* system = dynamic_cast<const SystemC*>(controller->getParent());
  if (system == nullptr || system->getRivlib() == nullptr) {
    error.writeBadParam("Could not find FsaRivlib Object", 0);
    return -2;
  }
  VStream& s = result.getStream();
  s.Put("<eventlog>\n");

  // Records drained earlier whose text did not reach the caller come first;
  // a record is dropped only once its line is in the caller's buffer.
  std::vector<tag_FSA_EVENT> carried;
  carried.swap(controller->pendingEvents);
  size_t delivered = 0;
  bool overflow = s.overflowed();
  auto deliver = [&](const tag_FSA_EVENT& record) {
    if (overflow) return false;
    if (fsaEventToXML(controller, record, result, error, 0) == 0) ++delivered;
    overflow = s.overflowed();
    return !overflow;
  };
  size_t next = 0;
  while (next < carried.size() && deliver(carried[next])) ++next;

  FSA_STATUS status = FSA_STATUS(336);
  if (!overflow) {
    for (;;) {
      tag_FSA_EVENT record{};
      status = gFsaEventPoll(controller->getFsaHandle(), sizeof record, &record, 0);
      if (status == 1) {
        controller->takeFirstPoll();
        carried.push_back(record);
        if (!deliver(record)) break;
        ++next;
        continue;
      }
      // A new handle's channel may not have caught up yet: wait once.
      if (status == 336 && controller->takeFirstPoll()) {
        hwio::sleep_ms(1000);
        continue;
      }
      break;
    }
  }
  if (overflow) {
    // The text does not fit: every record of this call stays pending, in
    // order, for the next call (the root answers -14).
    for (size_t i = 0; i < carried.size(); ++i)
      if (std::strcmp(fsaEventKindName(carried[i].type), "UNKNOWN") != 0)
        controller->pendingEvents.push_back(carried[i]);
    return 0;
  }
  s.Put("</eventlog>\n");
  if (status == 1 || status == 336) return 0;
  error.writeApiError("FsaPollForEvent(x,x,x)", static_cast<long>(status));
  // Events drained before the failure are delivered.
  return delivered != 0 || !carried.empty() ? 0 : -5;
}
