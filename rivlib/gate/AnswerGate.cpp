#include "AnswerGate.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "hwio/hwio.h"

namespace rivgate {

Arg::Arg(void* block, size_t size) : m_Block(block), m_Size(block ? size : 0) {}

Arg Arg::Word(uintptr_t value) {
  Arg a;
  a.m_Block = reinterpret_cast<void*>(value);
  a.m_Word = true;
  return a;
}

Arg& Arg::Points(size_t offset, size_t size, size_t width) {
  if (m_Links < kMaxLinks && (width == 4 || width == 8) && offset + width <= m_Size)
    m_Link[m_Links++] = Link{offset, size, width};
  return *this;
}

namespace {

// One ioctl on the line's thread. The driver is given `copy`, never the
// caller's memory: the request is the line's as much as its caller's, and
// may outlive the caller's wait.
struct GateRequest : reqline::Request {
  int fd = -1;
  unsigned long code = 0;
  void* arg = nullptr;  // what the driver is given
  unsigned char* copy = nullptr;
  std::atomic<bool> sent{false};
  // The controller's count of requests left with the driver.
  std::shared_ptr<std::atomic<int>> left;

  ~GateRequest() override { delete[] copy; }
  int Send() override {
    sent = true;
    return hwio::ioctl(fd, code, arg);
  }
  void Late(int, int) override {
    if (left) --*left;
  }
};

// The copy of the caller's argument the driver is given: the block, then
// each buffer named from it that lies outside it; the addresses in the
// copied block name the copies.
bool MakeCopy(const Arg& a, GateRequest& r) {
  if (a.word() || !a.block()) {
    r.arg = a.block();
    return true;
  }
  const auto* block = static_cast<const unsigned char*>(a.block());
  uintptr_t at[Arg::kMaxLinks] = {};
  bool inside[Arg::kMaxLinks] = {};
  size_t total = a.size();
  for (int i = 0; i < a.links(); ++i) {
    const Arg::Link& l = a.link(i);
    if (l.width == 8) {
      uint64_t v;
      std::memcpy(&v, block + l.offset, 8);
      at[i] = uintptr_t(v);
    } else {
      uint32_t v;
      std::memcpy(&v, block + l.offset, 4);
      at[i] = uintptr_t(v);
    }
    const uintptr_t b = reinterpret_cast<uintptr_t>(block);
    inside[i] = at[i] >= b && at[i] - b <= a.size() && l.size <= a.size() - (at[i] - b);
    if (at[i] && !inside[i]) total += l.size;
  }
  r.copy = new (std::nothrow) unsigned char[total ? total : 1];
  if (!r.copy) return false;
  std::memcpy(r.copy, block, a.size());
  size_t next = a.size();
  for (int i = 0; i < a.links(); ++i) {
    const Arg::Link& l = a.link(i);
    if (!at[i]) continue;
    unsigned char* to;
    if (inside[i]) {
      to = r.copy + (at[i] - reinterpret_cast<uintptr_t>(block));
    } else {
      to = r.copy + next;
      std::memcpy(to, reinterpret_cast<const void*>(at[i]), l.size);
      next += l.size;
    }
    if (l.width == 8) {
      const uint64_t v = uint64_t(reinterpret_cast<uintptr_t>(to));
      std::memcpy(r.copy + l.offset, &v, 8);
    } else {
      const uint32_t v = uint32_t(reinterpret_cast<uintptr_t>(to));
      std::memcpy(r.copy + l.offset, &v, 4);
    }
  }
  r.arg = r.copy;
  return true;
}

// The answer into the caller's memory: the block with its own addresses,
// and the buffers they name.
void CopyBack(const Arg& a, const GateRequest& r) {
  if (a.word() || !a.block()) return;
  auto* block = static_cast<unsigned char*>(a.block());
  unsigned char fields[Arg::kMaxLinks][8];
  for (int i = 0; i < a.links(); ++i) std::memcpy(fields[i], block + a.link(i).offset, a.link(i).width);
  std::memcpy(block, r.copy, a.size());
  size_t next = a.size();
  for (int i = 0; i < a.links(); ++i) {
    const Arg::Link& l = a.link(i);
    std::memcpy(block + l.offset, fields[i], l.width);
    uintptr_t at = 0;
    if (l.width == 8) {
      uint64_t v;
      std::memcpy(&v, fields[i], 8);
      at = uintptr_t(v);
    } else {
      uint32_t v;
      std::memcpy(&v, fields[i], 4);
      at = uintptr_t(v);
    }
    const uintptr_t b = reinterpret_cast<uintptr_t>(block);
    const bool inside = at >= b && at - b <= a.size() && l.size <= a.size() - (at - b);
    if (!at || inside) continue;
    std::memcpy(reinterpret_cast<void*>(at), r.copy + next, l.size);
    next += l.size;
  }
}

// The lines, by controller: made at the first use, freed once none is open
// (Reset, or the last Release), so that an unloaded library leaves nothing on
// the heap. A line's thread left with a driver holds nothing of it.
struct Lines {
  struct Open {
    std::string name;
    std::shared_ptr<reqline::Line> line;
    unsigned holders = 0;
    std::shared_ptr<std::atomic<int>> left = std::make_shared<std::atomic<int>>(0);
  };
  std::vector<Open> open;
};
std::mutex g_LinesLock;
Lines* g_Lines = nullptr;

// The table (g_LinesLock held), made when there is none.
Lines& LinesLocked() {
  if (!g_Lines) g_Lines = new Lines;
  return *g_Lines;
}

// Frees the table once no line is open (g_LinesLock held).
void FreeWhenEmpty() {
  if (g_Lines && g_Lines->open.empty()) {
    delete g_Lines;
    g_Lines = nullptr;
  }
}

reqline::Rules GateRules() {
  reqline::Rules rules;
  rules.noAnswerMs = kNoAnswerMs;
  return rules;
}

// The controller's entry (g_LinesLock held), made when there is none.
Lines::Open& EntryOf(Lines& lines, const char* controller) {
  for (Lines::Open& o : lines.open)
    if (o.name == controller) return o;
  lines.open.push_back(
      {controller, std::make_shared<reqline::Line>(controller, GateRules()), 0, std::make_shared<std::atomic<int>>(0)});
  return lines.open.back();
}

std::shared_ptr<reqline::Line> LineOf(const char* controller, std::shared_ptr<std::atomic<int>>* left = nullptr) {
  std::lock_guard<std::mutex> hold(g_LinesLock);
  Lines& lines = LinesLocked();
  Lines::Open& o = EntryOf(lines, controller);
  if (left) *left = o.left;
  return o.line;
}

std::atomic<bool> g_Stopped{false};

thread_local WaitBudget* t_budget __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local Aside* t_aside __attribute__((tls_model("initial-exec"))) = nullptr;

}  // namespace

WaitBudget::WaitBudget(int64_t perControllerMs) : m_Outer(t_budget), m_Ms(perControllerMs) {
  if (!m_Outer) t_budget = this;
}
WaitBudget::~WaitBudget() {
  if (!m_Outer) t_budget = nullptr;
}

const WaitBudget* WaitBudget::Current() { return t_budget; }

bool WaitBudget::Exhausted(const char* controller) const {
  if (m_Outer) return m_Outer->Exhausted(controller);
  for (int i = 0; i < m_Count; ++i)
    if (controller && std::strncmp(m_Spent[i].name, controller, sizeof m_Spent[i].name) == 0)
      return m_Spent[i].ms >= m_Ms;
  return false;
}

int WaitBudget::ExhaustedControllers() const {
  if (m_Outer) return m_Outer->ExhaustedControllers();
  int n = 0;
  for (int i = 0; i < m_Count; ++i) n += m_Spent[i].ms >= m_Ms;
  return n;
}

Aside::Aside(std::recursive_mutex& lock, const std::atomic<bool>& stop, const char* controller)
    : m_Outer(t_aside), m_Lock(lock), m_Stop(stop) {
  std::snprintf(m_Controller, sizeof m_Controller, "%s", controller ? controller : "");
  t_aside = this;
}
Aside::~Aside() { t_aside = m_Outer; }
bool Aside::Stopping() { return t_aside && t_aside->m_Stop.load(); }

int Ioctl(const char* controller, int fd, unsigned long code, const Arg& arg, int64_t timeMs) {
  if (!controller) controller = "";
  if (g_Stopped.load() || Aside::Stopping()) {
    errno = EIO;
    return -1;
  }
  // Under a budget: what this controller's long waits have taken.
  WaitBudget::Spent* spent = nullptr;
  if (WaitBudget* b = t_budget) {
    for (int i = 0; i < b->m_Count && !spent; ++i)
      if (std::strncmp(b->m_Spent[i].name, controller, sizeof b->m_Spent[i].name) == 0) spent = &b->m_Spent[i];
    if (!spent && b->m_Count < WaitBudget::kControllers) {
      spent = &b->m_Spent[b->m_Count++];
      std::snprintf(spent->name, sizeof spent->name, "%s", controller);
      spent->ms = 0;
    }
    if (spent && spent->ms >= b->m_Ms) {
      errno = EIO;
      return -1;
    }
  }
  auto request = std::make_shared<GateRequest>();
  if (!MakeCopy(arg, *request)) {
    errno = ENOMEM;
    return -1;
  }
  request->fd = fd;
  request->code = code;
  request->timeMs = timeMs;
  std::shared_ptr<std::atomic<int>> left;
  const std::shared_ptr<reqline::Line> line = LineOf(controller, &left);
  // A line made after a Stop closed the others is one it never closes.
  if (g_Stopped.load()) {
    errno = EIO;
    return -1;
  }
  // A read aside lets the library's callers go on while it waits.
  Aside* aside =
      t_aside && std::strncmp(t_aside->m_Controller, controller, sizeof t_aside->m_Controller) == 0 ? t_aside : nullptr;
  // A controller that has not answered a request its caller gave up on is
  // not asked another by a caller whose wait is bounded: it would spend that
  // wait behind it. A read aside is there to wait; a caller that waits as
  // long as its request may take (a change) is answered as the controller
  // answers it, after the request ahead of it.
  const bool bounded = spent || reqline::Patience::Current() >= 0;
  if (*left > 0 && !aside && bounded) {
    errno = EIO;
    return -1;
  }
  request->left = left;
  if (aside) aside->m_Lock.unlock();
  reqline::Outcome outcome;
  if (spent) {
    const int64_t start = hwio::steady_ms();
    reqline::Patience patience(std::max(t_budget->m_Ms - spent->ms, kPromptMs));
    outcome = line->Ask(request);
    // A prompt answer costs nothing, or a big controller's read on a slow
    // machine would be cut short for the number of its requests.
    const int64_t waited = hwio::steady_ms() - start;
    if (waited > kPromptMs || outcome == reqline::Outcome::NotYet) spent->ms += waited;
  } else {
    outcome = line->Ask(request);
  }
  if (aside) aside->m_Lock.lock();
  if (outcome != reqline::Outcome::Answered) {
    if (outcome == reqline::Outcome::NotYet && request->sent) ++*left;
    errno = EIO;
    return -1;
  }
  CopyBack(arg, *request);
  errno = request->err;
  return request->rc;
}

void SetProbe(const char* controller, Probe probe, int arg) {
  if (!controller || !probe) return;
  const std::string name = controller;
  LineOf(controller)->SetProbe([probe, name, arg] { probe(name.c_str(), arg); });
}

void Hold(const char* controller) {
  if (!controller) return;
  std::lock_guard<std::mutex> hold(g_LinesLock);
  Lines& lines = LinesLocked();
  ++EntryOf(lines, controller).holders;
}

void Release(const char* controller) {
  if (!controller) return;
  std::shared_ptr<reqline::Line> closing;
  {
    std::lock_guard<std::mutex> hold(g_LinesLock);
    Lines& lines = LinesLocked();
    for (auto it = lines.open.begin(); it != lines.open.end(); ++it) {
      if (it->name != controller || it->holders == 0) continue;
      // A controller silent, or with a request left with its driver, keeps
      // its line: a handle opened on it again would otherwise send its
      // requests to a controller known not to answer, each waiting out the
      // driver's time-out.
      if (--it->holders == 0 && *it->left == 0 && !it->line->Silent()) {
        closing = it->line;
        lines.open.erase(it);
      }
      break;
    }
    FreeWhenEmpty();
  }
  if (closing) closing->Close();
}

bool Silent(const char* controller) {
  std::lock_guard<std::mutex> hold(g_LinesLock);
  if (!g_Lines) return false;
  for (const Lines::Open& o : g_Lines->open)
    if (controller && o.name == controller) return o.line->Silent();
  return false;
}

namespace {
void CloseAll() {
  std::vector<Lines::Open> closing;
  {
    std::lock_guard<std::mutex> hold(g_LinesLock);
    Lines& lines = LinesLocked();
    closing.swap(lines.open);
    FreeWhenEmpty();
  }
  for (Lines::Open& o : closing) o.line->Close();
}
}  // namespace

void Reset() {
  CloseAll();
  g_Stopped = false;
}

void Stop() {
  g_Stopped = true;
  CloseAll();
}

}  // namespace rivgate
