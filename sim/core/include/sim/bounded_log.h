// The logs a simulator keeps of what it was asked (requests, frames, commands)
// hold only the latest records, so a long run costs bounded memory; the
// scenario's "log_limit" sets how many.
#pragma once

#include <cstddef>
#include <utility>

namespace sim {

constexpr size_t kDefaultLogLimit = 10000;

// Drops the oldest records beyond limit (a deque, or a vector whose records
// come rarely).
template <typename Log>
void log_trim(Log& log, size_t limit) {
  if (log.size() > limit) log.erase(log.begin(), log.begin() + std::ptrdiff_t(log.size() - limit));
}

// Appends rec, keeping the latest limit records (none when limit is 0).
template <typename Log, typename R>
void log_append(Log& log, R&& rec, size_t limit) {
  if (limit == 0) {
    log.clear();
    return;
  }
  log_trim(log, limit - 1);
  log.push_back(std::forward<R>(rec));
}

}  // namespace sim
