// The device-node table. A node is an empty placeholder file in the sandbox
// (so directory listings, access() and flock() behave) plus an entry that
// gives it its type and numbers; the device behind it is looked up by those
// numbers when the node is opened, as the kernel does.
#include "internal.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;

namespace sim {

Device::~Device() = default;
int Device::open(DeviceCall&) { return 0; }
void Device::close(DeviceCall&) {}
ssize_t Device::read(void*, size_t, DeviceCall&) { return -EINVAL; }
ssize_t Device::write(const void*, size_t, DeviceCall&) { return -EINVAL; }

void DeviceCall::request(const void* p, size_t n) {
  request_bytes = p ? n : 0;
  // Only the request log keeps the copy: a system that keeps no records
  // spares every request its copy.
  if (p && n && sys.log_limit() != 0) {
    auto b = static_cast<const uint8_t*>(p);
    request_data.assign(b, b + n);
  } else {
    request_data.clear();
  }
}

void DeviceCall::reply(void* p, size_t n) {
  reply_ptr = p;
  reply_bytes = p ? n : 0;
}

void System::Impl::make_node_locked(const std::string& real, NodeInfo n) {
  std::error_code ec;
  fs::create_directories(fs::path(real).parent_path(), ec);
  fs::remove_all(real, ec);
  int fd = ::open(real.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0660);
  if (fd < 0) throw std::runtime_error("cannot make node " + real);
  ::close(fd);
  nodes[real] = n;
}

void System::add_device(const std::string& path, unsigned major, unsigned minor, std::shared_ptr<Device> dev,
                        NodeState state, bool block) {
  bind_device(major, minor, std::move(dev), block);
  switch (state) {
    case NodeState::Present: make_node(path, major, minor, block); break;
    case NodeState::Missing: remove(path); break;
    case NodeState::WrongMajor: {
      unsigned other = major;
      {
        std::lock_guard<std::mutex> lk(d->mu);
        auto taken = [&](unsigned m) {
          for (auto& kv : d->devices)
            if (kv.first.first == block && ::major(kv.first.second) == m) return true;
          return false;
        };
        do other = (other + 1) % 4096;
        while (taken(other));
      }
      make_node(path, other, minor, block);
      break;
    }
    case NodeState::RegularFile:
      remove(path);
      write_file(path, "");
      break;
  }
}

void System::bind_device(unsigned major, unsigned minor, std::shared_ptr<Device> dev, bool block) {
  if (!dev) throw std::invalid_argument("bind_device: no device");
  std::lock_guard<std::mutex> lk(d->mu);
  // Two drivers on one number would make whichever bound last answer for both.
  if (!d->devices.emplace(std::make_pair(block, makedev(major, minor)), std::move(dev)).second)
    throw std::invalid_argument(std::string(block ? "block" : "character") + " device " + std::to_string(major) + ":" +
                                std::to_string(minor) + " is already bound");
}

void System::unbind_device(unsigned major, unsigned minor, bool block) {
  std::lock_guard<std::mutex> lk(d->mu);
  d->devices.erase({block, makedev(major, minor)});
}

void System::make_node(const std::string& path, unsigned major, unsigned minor, bool block) {
  std::string real = d->host_path(path);
  std::lock_guard<std::mutex> lk(d->mu);
  d->forget_nodes_under(real);
  d->make_node_locked(real, NodeInfo{makedev(major, minor), block});
}

std::optional<System::NodeInfo> System::node(const std::string& path) const {
  std::string real = d->host_path(path);
  std::lock_guard<std::mutex> lk(d->mu);
  auto it = d->nodes.find(real);
  if (it == d->nodes.end()) return std::nullopt;
  return it->second;
}

size_t System::open_device_fds() const {
  std::lock_guard<std::mutex> lk(d->mu);
  return d->fds.size();
}

namespace {
int signal_owner(pid_t owner) {
  // A negative owner names a process group, as with F_SETOWN.
  if (owner == 0) return 0;
  return ::kill(owner, SIGIO) == 0 ? 1 : 0;
}
}  // namespace

int System::raise_sigio(const std::string& path) {
  std::string real = d->host_path(path);
  std::vector<pid_t> owners;
  {
    std::lock_guard<std::mutex> lk(d->mu);
    for (auto& kv : d->fds)
      if (kv.second.real == real && kv.second.async) owners.push_back(kv.second.owner);
  }
  int sent = 0;
  for (pid_t o : owners) sent += signal_owner(o);
  return sent;
}

int System::raise_sigio(const Device* dev) {
  std::vector<pid_t> owners;
  {
    std::lock_guard<std::mutex> lk(d->mu);
    for (auto& kv : d->fds)
      if (kv.second.dev.get() == dev && kv.second.async) owners.push_back(kv.second.owner);
  }
  int sent = 0;
  for (pid_t o : owners) sent += signal_owner(o);
  return sent;
}

}  // namespace sim
