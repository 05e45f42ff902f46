// The sandbox: where the fixed system paths of a simulated system live, and
// the file helpers families and tests use to fill it. These helpers call the
// C library directly, never the seam, so that faults armed on the seam do not
// hit the simulator's own housekeeping.
#include "internal.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace sim {

namespace {
const char* const kPrefixes[] = {"/dev", "/proc", "/sys", "/etc", "/var/lock", "/var/log", "/tmp"};

// The source and build trees stay real wherever they are, /tmp included (a
// fresh clone may sit there): tests hand fixtures and configuration folders to
// code under simulation by their paths in the tree.
const char* const kTreeDirs[] = {VZ_SIM_SOURCE_DIR, VZ_SIM_BINARY_DIR};

void write_real(const std::string& real, const std::string& text, bool append) {
  fs::path p(real);
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) throw std::runtime_error("cannot create folder for " + real + ": " + ec.message());
  std::ofstream out(real, append ? std::ios::binary | std::ios::app : std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + real + ": " + std::strerror(errno));
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + real);
}
}  // namespace

bool path_under(const std::string& path, const std::string& prefix) {
  return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
         (path.size() == prefix.size() || path[prefix.size()] == '/');
}

namespace {
bool in_tree(const std::string& normalized) {
  for (const char* dir : kTreeDirs)
    if (path_under(normalized, dir)) return true;
  return false;
}
}  // namespace

std::string normalize_path(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out;
  for (auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

std::string System::Impl::resolve(const std::string& path) const {
  if (path.empty() || path[0] != '/') return path;
  std::string n = normalize_path(path);
  if (path_under(n, root) || in_tree(n)) return n;
  for (const char* prefix : kPrefixes)
    if (path_under(n, prefix)) return root + n;
  return path;
}

bool System::Impl::mapped(const std::string& path) const {
  if (path.empty() || path[0] != '/') return false;
  std::string n = normalize_path(path);
  if (path_under(n, root)) return true;
  if (in_tree(n)) return false;
  for (const char* prefix : kPrefixes)
    if (path_under(n, prefix)) return true;
  return false;
}

std::string System::Impl::host_path(const std::string& path) const {
  if (path.empty() || path[0] != '/') throw std::invalid_argument("not an absolute path: " + path);
  std::string n = normalize_path(path);
  if (path_under(n, root)) return n;
  return n == "/" ? root : root + n;
}

const std::string& System::sandbox() const { return d->root; }
std::string System::resolve(const std::string& path) const { return d->resolve(path); }
std::string System::host_path(const std::string& path) const { return d->host_path(path); }

void System::write_file(const std::string& path, const std::string& text) {
  write_real(d->host_path(path), text, false);
}

void System::append_file(const std::string& path, const std::string& text) {
  write_real(d->host_path(path), text, true);
}

std::string System::read_file(const std::string& path) const {
  std::string real = d->host_path(path);
  std::ifstream in(real, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + real + ": " + std::strerror(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool System::exists(const std::string& path) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(d->host_path(path), ec));
}

void System::make_dir(const std::string& path) {
  std::error_code ec;
  fs::create_directories(d->host_path(path), ec);
  if (ec) throw std::runtime_error("cannot create " + d->host_path(path) + ": " + ec.message());
}

void System::remove(const std::string& path) {
  std::string real = d->host_path(path);
  if (real == d->root) throw std::invalid_argument("cannot remove the sandbox root");
  std::error_code ec;
  fs::remove_all(real, ec);
  std::lock_guard<std::mutex> lk(d->mu);
  d->forget_nodes_under(real);
}

void System::Impl::forget_nodes_under(const std::string& real) {
  for (auto it = nodes.begin(); it != nodes.end();) it = path_under(it->first, real) ? nodes.erase(it) : std::next(it);
}

}  // namespace sim
