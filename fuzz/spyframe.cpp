// Feeds arbitrary server replies to the spy client: the first input byte
// picks a request function, the rest is what the "server" sends back before
// it hangs up. Every answer form and the frame reader see hostile bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "spy/spyclient.h"

namespace {

// Made once and kept for the life of the process: -1 means no listener yet, and each input
// connects to the same port.
int g_listen = -1;
std::string g_address;

void listenOnce() {
  if (g_listen >= 0) return;
  g_listen = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port 0, so the kernel picks a free one; getsockname reads it
  // back for the client's connect text.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(g_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(g_listen, 4) != 0) abort();
  socklen_t len = sizeof a;
  getsockname(g_listen, reinterpret_cast<sockaddr*>(&a), &len);
  g_address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

void ask(uint8_t which) {
  char text[SPY_TEXT_MAX];
  char small[SPY_CAPACITY_TEXT_MAX];
  int list[SPY_DRIVE_LIST_MAX];
  uint8_t image[SPY_CONFIG_SIZE];
  uint8_t request[SPY_CONFIG_REQUEST_SIZE] = {};
  SpyEventRecord event;
  int a, b, c;
  unsigned short major, minor;
  unsigned build;
  uint8_t data[64] = {};
  // The remainder spreads all 256 byte values over the cases: 38 gives 18, the register pair, and
  // 39 gives 19, the default.
  switch (which % 20) {
    case 0: spy__get_LogicalDriveName(0, text); break;
    case 1: free(spy__get_SerialNumber(1, nullptr)); break;
    case 2: spy__get_LogicalDriveCapacity(0, small); break;
    case 3: spy__get_PhysicalDrives(0, list); break;
    case 4: spy__get_Controllers(0, list); break;
    case 5:
      // Two requests share one reply stream, so the second starts on whatever bytes the first left
      // unread.
      spy__get_PercantageComplete(0);
      spy__IsRebuildingGoingOn(0);
      break;
    case 6: spy__get_Config(image); break;
    case 7: spy__get_next_Config(request, image, 1); break;
    case 8: spy_get_event(0, &event); break;
    case 9: spy__get_DriveErrorRecord(0, 0); break;
    case 10: spy__BiosFlash(0, sizeof data, data); break;
    case 11: spy__get_RomVersionNum(0, &major, &minor, &build); break;
    case 12: spy__get_LastOperationStatus(0, &a, &b, &c); break;
    case 13:
      spy__IsMenuAllowed(0);
      spy__get_OSDriveId(0);
      break;
    case 14: spy__get_MaxTargetPerChannel(0, 0, &a); break;
    case 15: spy__get_ModelNum(0, &a); break;
    case 16: spy__get_Revision(text); break;
    case 17: spy__get_PhysicalDrives_n(0, list, 3); break;
    case 18:
      RegisterClient(2);
      UnRegisterClient();
      break;
    default:
      spy__get_LogicalDrivesNumber();
      spy__get_DriveStatusNum(0);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One thread plays both ends and writes the whole reply before the client reads, so it must fit
  // the socket buffers or write would block forever.
  if (size == 0 || size > 65536) return 0;
  listenOnce();
  // The connect can finish before accept is called because the kernel completes it in the listen
  // backlog.
  CommunicateStartup(&Communication, SPY_CLIENT_KIND, g_address.c_str());
  if (Communication.error[0]) abort();
  int server = accept(g_listen, nullptr, nullptr);
  if (server < 0) abort();
  const uint8_t* reply = data + 1;
  size_t left = size - 1;
  while (left > 0) {
    ssize_t n = write(server, reply, left);
    if (n <= 0) break;
    reply += n;
    left -= static_cast<size_t>(n);
  }
  // Only the sending side is closed: the client meets end of stream after the last reply byte
  // instead of waiting, while its request, which is never read here, still has an open socket to
  // go to.
  shutdown(server, SHUT_WR);
  ask(data[0]);
  close(server);
  // A request may have left the socket at -1 already; resetting it keeps a stale descriptor from
  // reaching the next input.
  if (Communication.socket >= 0) close(Communication.socket);
  Communication.socket = -1;
  return 0;
}
