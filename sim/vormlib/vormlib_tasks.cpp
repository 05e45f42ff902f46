// Drive and logical-drive tasks of the simulated vendor library: drive
// state commands, rebuilds, initialisations, consistency checks,
// reconstructions and background initialisations. A task a command starts
// advances with the simulated clock and ends with its state change and a
// notification; one the scenario set stays where it is.
#include <algorithm>
#include <cstring>

#include "sim/vormlib_family.h"

namespace simvormlib {

namespace {

// Simulated time a started task takes.
constexpr int64_t kTaskMs = 60000;
// Notifications of the ends.
constexpr uint32_t kDriveStateChanged = 9;
constexpr uint32_t kBgiChanged = 11;
constexpr uint32_t kInitCompleted = 19;
constexpr uint32_t kCheckCompleted = 23;
constexpr uint32_t kReconstructCompleted = 27;

// Whole percent of kTaskMs gone by, rounded down: 15000 ms gives 25 and 59999 ms still 99, so 100
// means the full time has passed. A clock behind the start gives 0.
uint8_t TaskShare(int64_t start, int64_t now) {
  const int64_t p = (now - start) * 100 / kTaskMs;
  return uint8_t(std::clamp<int64_t>(p, 0, 100));
}

bool HoldsDrive(const VormLogicalDrive& l, unsigned channel, unsigned target) {
  for (const auto& span : l.spans)
    for (const auto& m : span)
      if (m.first == channel && m.second == target) return true;
  return false;
}

}  // namespace

// Brings running tasks up to the present and ends those whose time is over. Stored progress
// changes here and not when it is asked for, so this has to run before a progress command reads
// it.
void VormModel::advance(VormAdapter& a) {
  // Every call comes here; the clock is asked only while a task runs.
  bool running = false;
  for (const VormDrive& d : a.drives) running = running || (d.rebuild_start >= 0 && d.state == 5);
  for (const VormLogicalDrive& l : a.logical_drives) running = running || (l.task_start >= 0 && l.activity != 0);
  if (!running) return;
  const int64_t t = now();
  for (VormDrive& d : a.drives) {
    // Both conditions count: a start of -1 marks a rebuild the scenario set, which must stay put,
    // and a drive that another command took out of state 5 can still carry its old start.
    if (d.rebuild_start < 0 || d.state != 5) continue;
    d.rebuild_progress = TaskShare(d.rebuild_start, t);
    if (d.rebuild_progress < 100) continue;
    // Set before the members are checked below. When two members finish in the same call, the
    // first still sees the other in state 5, and the second one's turn makes the logical drive
    // optimal.
    d.state = 3;
    d.activity = 0;
    d.rebuild_start = -1;
    // A logical drive whose members are all online again is optimal.
    for (VormLogicalDrive& l : a.logical_drives) {
      if (!HoldsDrive(l, d.channel, d.target)) continue;
      bool whole = true;
      for (const auto& span : l.spans)
        for (const auto& m : span) {
          const VormDrive* x = drive_at(a, m.first, m.second);
          // A member that is not among the adapter's drives counts as not online, so the logical
          // drive keeps the state it had.
          if (x == nullptr || x->state != 3) whole = false;
        }
      if (whole) l.state = 2;
    }
    a.notifications.push_back(kDriveStateChanged);
  }
  for (VormLogicalDrive& l : a.logical_drives) {
    if (l.task_start < 0 || l.activity == 0) continue;
    l.progress = TaskShare(l.task_start, t);
    if (l.progress < 100) continue;
    // Kept aside because the activity is cleared before the notification is chosen from it.
    const uint8_t task = l.activity;
    l.activity = 0;
    l.task_start = -1;
    a.notifications.push_back(task == 2   ? kInitCompleted
                              : task == 4 ? kCheckCompleted
                              : task == 8 ? kReconstructCompleted
                                          : kBgiChanged);
  }
}

// True means the command was dealt with here and status holds its result; false leaves status
// untouched and the command to the caller.
bool VormModel::task_command(VormRequest& r, VormAdapter& a, void* data, int& status) {
  // Zero for a null buffer as well as for a length of zero or less, so a check of n also guards
  // the accesses through out.
  const size_t n = data != nullptr && r.length > 0 ? size_t(r.length) : 0;
  uint8_t* out = static_cast<uint8_t*>(data);
  // Clears the whole buffer before the value goes into its start, so no bytes of the request
  // remain behind the answer.
  auto answer = [&](uint32_t value) {
    if (n < 4) return 0x01;
    memset(out, 0, n);
    vormlib::PutU32(out, 0, value);
    return 0;
  };
  // The drive a (bus, unit) command names; on a paired SATA adapter bus c / 2, unit c % 2.
  auto drive = [&]() -> VormDrive* {
    // On a paired adapter bus 1, unit 1 is channel 3, target 0.
    const unsigned bus = unsigned(r.param1), unit = unsigned(r.param2);
    return a.paired ? drive_at(a, bus * 2 + unit, 0) : drive_at(a, bus, unit);
  };
  auto logical = [&]() -> VormLogicalDrive* {
    return r.param1 >= 0 && size_t(r.param1) < a.logical_drives.size() ? &a.logical_drives[size_t(r.param1)] : nullptr;
  };
  // A logical drive has room for one task: starting one replaces the activity, progress and start
  // it held. The start time is what lets advance() move it on.
  auto start = [&](uint8_t task) {
    VormLogicalDrive* l = logical();
    if (l == nullptr) return 0x0B;
    l->activity = task;
    l->progress = 0;
    l->task_start = now();
    return 0;
  };
  // Stops the task only if it is the one running, so aborting a check cannot end an
  // initialisation. No notification is sent for an abort.
  auto stop = [&](uint8_t task) {
    VormLogicalDrive* l = logical();
    if (l == nullptr) return 0x0B;
    if (l->activity != task) return 0x02;
    l->activity = 0;
    l->task_start = -1;
    return 0;
  };
  // A finished task has activity 0, so asking after its end gives 0x02 and not 100.
  auto progress = [&](uint8_t task) {
    VormLogicalDrive* l = logical();
    if (l == nullptr) return 0x0B;
    if (l->activity != task) return 0x02;
    return answer(l->progress);
  };
  switch (r.code) {
    case VORM_REBUILD:
    case VORM_ABORT_REBUILD:
    case VORM_GET_REBUILD_PROG:
    case VORM_FORMAT_DRIVE:
    case VORM_MAKE_ONLINE:
    case VORM_MAKE_OFFLINE:
    case VORM_MAKE_HOTSPARE:
    case VORM_DRIVE_SPINUP:
    case VORM_DRIVE_SPINDOWN:
    case VORM_RESET_ERRCOUNTERS:
    case VORM_MAKE_DEDICATED_HOTSPARE: {
      VormDrive* d = drive();
      if (d == nullptr) {
        status = VORM_STATUS_NO_DEVICE;
        return true;
      }
      // Stands as the result for the commands without a branch below, such as format and spin-up,
      // which succeed and change nothing.
      status = 0;
      if (r.code == VORM_REBUILD) {
        // A rebuild starts from state 4 alone, the state that taking a drive offline or aborting a
        // rebuild leaves.
        if (d->state != 4) {
          status = 0x02;
          return true;
        }
        d->state = 5;
        d->activity = 1;
        d->rebuild_progress = 0;
        d->rebuild_start = now();
      } else if (r.code == VORM_ABORT_REBUILD) {
        if (d->state != 5) {
          status = 0x02;
          return true;
        }
        d->state = 4;
        d->activity = 0;
        d->rebuild_start = -1;
      } else if (r.code == VORM_GET_REBUILD_PROG) {
        status = d->state == 5 ? answer(d->rebuild_progress) : 0x02;
      } else if (r.code == VORM_MAKE_ONLINE) {
        d->state = 3;
      } else if (r.code == VORM_MAKE_OFFLINE) {
        d->state = 4;
        d->activity = 0;
      } else if (r.code == VORM_MAKE_HOTSPARE) {
        d->state = 6;
        d->dedicated = -1;
      } else if (r.code == VORM_MAKE_DEDICATED_HOTSPARE) {
        if (n < 1) {
          status = 0x01;
          return true;
        }
        d->state = 6;
        d->dedicated = out[0];
      }
      return true;
    }
    case VORM_ISSUE_VORMLIB_PASSTHRU: {
      // Release of a spare or unconfigured drive (200/130).
      if (data == nullptr) return false;
      const VormRawCommand* raw = static_cast<const VormRawCommand*>(data);
      // Other raw commands are not answered here, whatever their parameters.
      if (raw->command != 200 || raw->subCommand != 130) return false;
      VormDrive* d = drive_at(a, raw->params[0], raw->params[1]);
      status = d == nullptr ? VORM_STATUS_NO_DEVICE : 0;
      if (d != nullptr) {
        d->state = 0;
        d->dedicated = -1;
      }
      return true;
    }
    // The numbers 2, 4, 8 and 16 are the activity values advance() picks its notification by, so
    // the two places must agree. No case here starts 16; it can be asked about and aborted.
    case VORM_INITIALIZE_DRIVE: status = start(2); return true;
    case VORM_GET_INIT_PROG: status = progress(2); return true;
    case VORM_ABORT_INIT_PROG: status = stop(2); return true;
    case VORM_CHECK_CONSISTANCY: status = start(4); return true;
    case VORM_GET_CONSISTANCY_PROG: status = progress(4); return true;
    case VORM_ABORT_CONSISTANCY: status = stop(4); return true;
    case VORM_GET_RECONST_PROG: status = progress(8); return true;
    case VORM_GET_BGI_PROGRESS: status = progress(16); return true;
    case VORM_ABORT_BGI: status = stop(16); return true;
    case VORM_RECONSTRUCT_DRIVE: {
      if (n < 40) {
        status = 0x01;
        return true;
      }
      // The buffer carries the request and the answer: byte 0 selects the query, byte 1 the
      // logical drive, so both are read before anything is cleared.
      if (out[0] == 3) {
        // Query: the drive being reshaped, 0xFF for none.
        uint8_t running = 0xFF;
        // With several at once the highest index wins: 0 and 2 reshaping answers 2.
        for (size_t k = 0; k < a.logical_drives.size(); ++k)
          if (a.logical_drives[k].activity == 8) running = uint8_t(k);
        memset(out, 0, n);
        out[1] = running;
        status = 0;
        return true;
      }
      if (out[1] >= a.logical_drives.size()) {
        status = 0x0B;
        return true;
      }
      VormLogicalDrive& l = a.logical_drives[out[1]];
      l.activity = 8;
      l.progress = 0;
      l.task_start = now();
      status = 0;
      return true;
    }
    case VORM_DELETE_ANY_LD: {
      if (logical() == nullptr) {
        status = 0x0B;
        return true;
      }
      // A copy, because the member list is still needed after the erase. Logical drives behind the
      // erased one move down by one index.
      const VormLogicalDrive gone = a.logical_drives[size_t(r.param1)];
      a.logical_drives.erase(a.logical_drives.begin() + r.param1);
      for (const auto& span : gone.spans)
        for (const auto& m : span) {
          bool used = false;
          // Looked up after the erase, so the deleted logical drive does not count as a user; a
          // drive that another one still holds keeps its state.
          for (const VormLogicalDrive& l : a.logical_drives) used = used || HoldsDrive(l, m.first, m.second);
          VormDrive* d = drive_at(a, m.first, m.second);
          if (d != nullptr && !used) d->state = 0;
        }
      status = 0;
      return true;
    }
    default: return false;
  }
}

}  // namespace simvormlib
