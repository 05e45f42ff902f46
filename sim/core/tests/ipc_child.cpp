// One simulated system that makes a shared-memory segment and a semaphore
// set under a fixed System V key, marks both with its tag, says "ready",
// waits for a line on standard input and checks that both still carry its
// tag. Two of these side by side must not meet. Exit status 0 = passed.
//   simcore_ipc_child KEY TAG
#include "sim/core.h"

#include "hwio/hwio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  key_t key = key_t(std::strtol(argv[1], nullptr, 0));
  int tag = std::atoi(argv[2]);
  int shm = -1, sem = -1;
  {
    auto sys = std::make_unique<sim::System>();
    sim::Installed installed(*sys);
    shm = hwio::shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0600);
    if (shm < 0) return 10;
    void* at = hwio::shmat(shm, nullptr, 0);
    if (at == HWIO_SHMAT_FAILED) return 11;
    auto* ring = static_cast<int*>(at);
    ring[0] = tag;
    sem = hwio::semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (sem < 0) return 12;
    if (hwio::semctl(sem, 0, SETVAL, intptr_t(tag)) != 0) return 13;
    // The machine's own key stays untouched.
    if (::shmget(key, 0, 0) >= 0 || ::semget(key, 0, 0) >= 0) return 14;
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 15;
    if (ring[0] != tag) return 16;
    if (hwio::semctl(sem, 0, GETVAL) != tag) return 17;
    // The same key finds the same objects again.
    if (hwio::shmget(key, 0, 0) != shm || hwio::semget(key, 0, 0) != sem) return 18;
    hwio::shmdt(at);
  }
  // Gone with the system.
  struct shmid_ds sds;
  struct semid_ds mds;
  if (::shmctl(shm, IPC_STAT, &sds) == 0) return 19;
  if (::semctl(sem, 0, IPC_STAT, &mds) == 0) return 20;
  return 0;
}
