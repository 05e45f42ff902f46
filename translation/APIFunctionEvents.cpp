// The event calls of the translation object: poll one adapter, fetch and
// convert its events, and hold back the events of an adapter that is not
// registered, or not numbered, yet until the wrapper's next scan has
// registered and numbered it.
#include "APIFunction.h"

namespace API_TRANSLATION_LAYER {

namespace {
const int kFailure = 20000;
}  // namespace

int APIFunction::GetResolvedAdapterEvents(int adapter, std::vector<PI::CEvent>& events) {
  events.clear();
  if (m_pLegacyPlugin == nullptr) return kFailure;
  QUORPLUGIN::CIdentificationInfo id;
  id.AdapterID = adapter;
  unsigned int count = 0;
  const int polled = GetPIErrorCode(m_pLegacyPlugin->AdapterPoll(id, count));
  if (polled != 0) return polled;
  if (count == 0) return 0;

  // A failing fetch is not reported: whatever it delivered is converted.
  VCWrap::TVector<QUORPLUGIN::CEventInfo> records;
  m_pLegacyPlugin->AdapterGetEvents(id, records);
  events.clear();

  // An adapter the host has not numbered yet is named by the plug-in with
  // its index, which may be another adapter's number: its events wait, as
  // those of an unregistered adapter do, for the scan that numbers it.
  const bool unnumbered = AdapterUnnumbered(adapter);
  int result = 0;
  for (QUORPLUGIN::CEventInfo& record : records) {
    if (unnumbered) {
      m_vecUnresolvedEvents.push_back(record);
      continue;
    }
    PI::CEvent event;
    result = GetCEvent(event, record);
    if (result == 0) {
      events.push_back(event);
    } else {
      m_vecUnresolvedEvents.push_back(record);
    }
  }
  return result;
}

bool APIFunction::HasUnresolvedEvents() { return !m_vecUnresolvedEvents.empty(); }

void APIFunction::ResetUnresolvedEvents() { m_vecUnresolvedEvents.clear(); }

// Each held-back event gets one more try; it reaches the host either way,
// so nothing is lost and nothing waits forever.
int APIFunction::GetUnresolvedAdapterEvents(std::vector<PI::CEvent>& events) {
  if (m_vecUnresolvedEvents.empty()) return 0;
  events.clear();
  int result = 0;
  for (QUORPLUGIN::CEventInfo& record : m_vecUnresolvedEvents) {
    PI::CEvent event;
    result = GetCEvent(event, record);
    events.push_back(event);
  }
  ResetUnresolvedEvents();
  return result;
}

}  // namespace API_TRANSLATION_LAYER
