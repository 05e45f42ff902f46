// Feeds arbitrary "host:port" texts to the spy client's connect argument
// reader: the host part must come back whole (or cut to its field) and
// terminated, the port as the digits say, and a refused argument must leave
// a terminated error text that fits its field. When the seam carries
// connect, every argument is taken through it to a refusing stand-in that
// checks the address the client built.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hwio/hwio.h"
#include "spy/spyclient.h"

namespace {

struct Expect {
  in_addr_t addr;
  int port;
  bool called;
} g_expect;

int RefuseConnect(int, const struct sockaddr* addr, socklen_t len) {
  if (len != sizeof(sockaddr_in) || addr->sa_family != AF_INET) std::abort();
  const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(addr);
  if (in->sin_addr.s_addr != g_expect.addr || ntohs(in->sin_port) != g_expect.port) std::abort();
  g_expect.called = true;
  errno = ECONNREFUSED;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool hooked = hwio::set_fn("connect", &RefuseConnect);
  const std::string arg(reinterpret_cast<const char*>(data), size);  // cut at a NUL, as a C caller's text is

  char host[SPY_HOST_MAX + 1];
  std::memset(host, 'Z', sizeof host);
  int port = -1;
  GetSpyHostNameAndPort(arg.c_str(), host, &port);
  if (host[SPY_HOST_MAX] != 'Z' || std::memchr(host, 0, SPY_HOST_MAX) == nullptr) std::abort();
  const char* text = arg.c_str();
  const char* colon = std::strchr(text, ':');
  const size_t hostLen = colon ? size_t(colon - text) : std::strlen(text);
  const size_t kept = hostLen < SPY_HOST_MAX - 1 ? hostLen : SPY_HOST_MAX - 1;
  if (std::strlen(host) != kept || std::memcmp(host, text, kept) != 0) std::abort();
  if (!colon && port != 0) std::abort();
  if (colon) {
    // Plain digits that fit are the port itself.
    const char* p = colon + 1;
    size_t digits = std::strspn(p, "0123456789");
    if (digits > 0 && digits < 6 && p[digits] == '\0' && port != std::atoi(p)) std::abort();
  }

  const std::string effectiveHost = host[0] ? host : "127.0.0.1";
  const bool hostOk = inet_addr(effectiveHost.c_str()) != INADDR_NONE;
  const int effectivePort = port == 0 ? SPY_DEFAULT_PORT : port;
  const bool portOk = effectivePort > 0 && effectivePort <= 0xFFFF;
  if (!hooked && hostOk && portOk) return 0;  // it would really connect

  g_expect = Expect{inet_addr(effectiveHost.c_str()), effectivePort, false};
  Communication.socket = -1;
  CommunicateStartup(&Communication, SPY_CLIENT_KIND, arg.c_str());
  if (std::memchr(Communication.error, 0, sizeof Communication.error) == nullptr) std::abort();
  if (!hostOk && std::strncmp(Communication.error, "Invalid host name '", 19) != 0) std::abort();
  if (hostOk && !portOk && std::strncmp(Communication.error, "Invalid port '", 14) != 0) std::abort();
  if (hostOk && portOk && (!g_expect.called || Communication.socket != -1 || Communication.error[0] == 0)) std::abort();
  if (!(hostOk && portOk) && g_expect.called) std::abort();
  return 0;
}
