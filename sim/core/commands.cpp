// Special files whose writes are commands, and the timed actions of a
// scenario. A command file is an ordinary file in the sandbox (so reads,
// stat and listings behave) whose write descriptors are served like a
// device: the bytes of each write() go to the handler.
#include "internal.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace sim {

namespace {
// One is made for each descriptor opened for writing. It holds its own copy of the handler, so a
// descriptor that is already open keeps its handler after remove_command_file() or a second
// add_command_file() on the path.
class CommandDevice : public Device {
 public:
  CommandDevice(System& sys, std::string path, CommandFn fn) : sys_(sys), path_(std::move(path)), fn_(std::move(fn)) {}
  int ioctl(unsigned long, void*, DeviceCall&) override { return -ENOTTY; }
  ssize_t read(void* buf, size_t len, DeviceCall& call) override {
    ssize_t r = ::read(call.fd, buf, len);
    return r < 0 ? -errno : r;
  }
  ssize_t write(const void* buf, size_t len, DeviceCall&) override {
    // A null buffer is refused only with a length; a write of 0 bytes still reaches the handler,
    // as an empty string.
    if (!buf && len) return -EFAULT;
    std::string data(static_cast<const char*>(buf), len);
    // Runs before I.mu is taken, so the handler may itself call System methods that take that
    // lock, such as clear_command_log().
    ssize_t r = fn_(data);
    CommandRecord rec;
    rec.path = path_;
    rec.data = std::move(data);
    rec.result = r;
    rec.time_ms = sys_.clock().now_ms();
    System::Impl& I = sys_.impl();
    std::lock_guard<std::mutex> lk(I.mu);
    log_append(I.command_log, std::move(rec), I.log_limit);
    return r;
  }

 private:
  System& sys_;
  std::string path_;
  CommandFn fn_;
};
}  // namespace

void System::add_command_file(const std::string& path, CommandFn fn) {
  if (!fn) throw std::invalid_argument("add_command_file: no handler");
  std::string real = d->host_path(path);
  if (!exists(path)) write_file(path, "");
  std::lock_guard<std::mutex> lk(d->mu);
  // Keyed by the real path, which is what open_command_file() looks up.
  d->command_files[real] = Impl::CommandFile{normalize_path(path), std::move(fn)};
}

void System::remove_command_file(const std::string& path) {
  std::string real = d->host_path(path);
  std::lock_guard<std::mutex> lk(d->mu);
  d->command_files.erase(real);
}

std::vector<CommandRecord> System::command_log() const {
  std::lock_guard<std::mutex> lk(d->mu);
  return std::vector<CommandRecord>(d->command_log.begin(), d->command_log.end());
}

void System::clear_command_log() {
  std::lock_guard<std::mutex> lk(d->mu);
  d->command_log.clear();
}

// Returns the descriptor, -1 when the real open fails, or -2 when the path is no command file or
// is opened only for reading.
int System::Impl::open_command_file(const std::string& path, const std::string& real, int flags) {
  std::shared_ptr<Device> dev;
  {
    std::lock_guard<std::mutex> lk(mu);
    auto it = command_files.find(real);
    if (it == command_files.end()) return -2;
    if ((flags & O_ACCMODE) == O_RDONLY) return -2;  // reading is reading the file
    dev = std::make_shared<CommandDevice>(*self, it->second.path, it->second.fn);
  }
  // Read-only underneath: nothing the writer does reaches the text.
  int fd = ::open(real.c_str(), O_RDONLY | (flags & (O_CLOEXEC | O_NONBLOCK)));
  if (fd < 0) return -1;
  OpenDevice od;
  od.path = normalize_path(path);
  od.real = real;
  od.node = NodeInfo{0, false};
  od.dev = std::move(dev);
  // The caller's own flags are kept here because the descriptor underneath is read-only whatever
  // was asked for.
  od.flags = flags;
  std::lock_guard<std::mutex> lk(mu);
  fds[fd] = std::move(od);
  return fd;
}

// --- Timed actions -------------------------------------------------------------------

void System::schedule(int64_t at_ms, std::function<void()> fn) {
  if (!fn) throw std::invalid_argument("schedule: nothing to run");
  if (at_ms < 0) at_ms = 0;
  int64_t now = d->clock.now_ms();
  bool hook = false;
  {
    std::lock_guard<std::mutex> lk(d->timed_mu);
    // due is absolute, on the now_ms() scale that tick callbacks also get; seq settles ties.
    d->timed.push_back(Impl::Timed{now + at_ms, d->timed_seq++, std::move(fn)});
    hook = !d->timed_hooked;
    d->timed_hooked = true;
  }
  // Only the first call registers the tick callback, and does so after timed_mu is released.
  if (hook) {
    Impl* I = d.get();
    d->clock.on_tick([I](int64_t t, int64_t) { I->run_due(t); });
  }
}

size_t System::pending_actions() const {
  std::lock_guard<std::mutex> lk(d->timed_mu);
  return d->timed.size();
}

// Searches afresh after each action, so one that an action adds already due runs in this same
// call.
void System::Impl::run_due(int64_t now) {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lk(timed_mu);
      // With now 40 and (due, seq) of (50, 0), (30, 2) and (30, 1), this picks (30, 1), then (30,
      // 2), and leaves (50, 0).
      auto first = timed.end();
      for (auto it = timed.begin(); it != timed.end(); ++it)
        if (it->due <= now &&
            (first == timed.end() || it->due < first->due || (it->due == first->due && it->seq < first->seq)))
          first = it;
      if (first == timed.end()) return;
      fn = std::move(first->fn);
      // Taken out before it runs, so a nested tick round cannot run it twice.
      timed.erase(first);
    }
    fn();
  }
}

}  // namespace sim
