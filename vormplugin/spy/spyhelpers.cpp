// Small helpers exported beside the spy client; the client itself does not
// use them.
#include "spy/spyclient.h"

#include <fcntl.h>
#include <unistd.h>

#include "hwio/hwio.h"

extern "C" {

int IsFileExists(const char* path) {
  if (!path) return 0;
  int fd = hwio::open(path, O_RDONLY);
  if (fd < 0) return 0;
  hwio::close(fd);
  return 1;
}

// Asks the kernel, not a shell command writing into a scratch file of the
// current directory.
int CheckIfRoot(void) { return geteuid() == 0 ? 1 : 0; }

}  // extern "C"
