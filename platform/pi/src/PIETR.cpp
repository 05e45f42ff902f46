// Estimated time remaining of a drive activity.
//
// The rate is taken over the kept samples (oldest to newest), so a long
// activity is estimated from its whole recent history rather than from the
// jitter between two polls.
#include <cstdio>

#include "pi/PIRecords.h"

namespace PI {

CETR::CETR() : m_ObjectID(0), m_Flag(0), m_StartTime(0), m_Estimate(UNKNOWN) {}

CETR::CETR(unsigned long long objectId, unsigned long long now)
    : m_ObjectID(objectId), m_Flag(0), m_StartTime(now), m_Estimate(UNKNOWN) {}

void CETR::Compute(int progress, unsigned long long now) {
  if (progress < 0 || progress > 100) return;
  if (!m_Progress.empty() && (progress < m_Progress.back() || now < m_SampleTimes.back())) {
    // The activity started again (or the clock went back): old samples lie.
    m_Progress.clear();
    m_SampleTimes.clear();
    m_Estimate = UNKNOWN;
  }
  if (!m_Progress.empty() && progress == m_Progress.back() && now == m_SampleTimes.back()) return;
  m_Progress.push_back(progress);
  m_SampleTimes.push_back(now);
  if (m_Progress.size() > MAX_SAMPLES) {
    m_Progress.erase(m_Progress.begin());
    m_SampleTimes.erase(m_SampleTimes.begin());
  }
  if (progress >= 100) {
    m_Estimate = 0;
    return;
  }
  const int done = progress - m_Progress.front();
  const unsigned long long elapsed = now - m_SampleTimes.front();
  if (done <= 0 || elapsed == 0) return;  // no rate yet: keep what we had
  // Remaining ms = elapsed * (100 - progress) / done; both factors are small
  // enough (elapsed < 2^57 in practice) that the product does not overflow
  // for any realistic activity; clamp anyway.
  const unsigned long long left = 100ULL - unsigned(progress);
  unsigned long long ms;
  if (elapsed > (~0ULL / 128)) {
    ms = ~0ULL - 1;
  } else {
    ms = elapsed * left / unsigned(done);
  }
  m_Estimate = (ms + 500) / 1000;
}

std::string CETR::FormatSeconds(unsigned long long seconds) {
  if (seconds == 0) return "";
  if (seconds >= 100ULL * 3600) return "> 99:59:59";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
  return buf;
}

void CETR::GetETR(std::string& text) const { text = GetETR(); }

std::string CETR::GetETR() const { return m_Estimate == UNKNOWN ? std::string() : FormatSeconds(m_Estimate); }

bool CETR::operator==(const CETR& o) const {
  return m_ObjectID == o.m_ObjectID && m_Flag == o.m_Flag && m_StartTime == o.m_StartTime &&
         m_Estimate == o.m_Estimate && m_Progress == o.m_Progress && m_SampleTimes == o.m_SampleTimes;
}

}  // namespace PI
