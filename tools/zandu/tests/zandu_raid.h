// Controllers for the commands that change the configuration, and a look at
// what the simulated controller holds afterwards.
#pragma once

#include "sim/mpt_family.h"
#include "zandu_fixture.h"

namespace zandutest {

inline json Disk(int id, json extra = json::object()) {
  json d = {{"id", id}};
  for (auto it = extra.begin(); it != extra.end(); ++it) d[it.key()] = it.value();
  return d;
}

// A controller: parallel SCSI (0x0030) or SAS (0x0054) with disks 0..count-1.
inline json Controller(bool sas, int disks, json extra = json::object()) {
  json targets = json::array();
  for (int i = 0; i < disks; ++i) targets.push_back(Disk(i));
  json c = {{"ioc", 0}, {"device_id", sas ? "0x0054" : "0x0030"}, {"targets", targets}};
  for (auto it = extra.begin(); it != extra.end(); ++it) c[it.key()] = it.value();
  return c;
}

// One RAID action as the controller was sent it.
struct Action {
  int action, phys_disk, volume, word;
  bool operator==(const Action& o) const {
    return action == o.action && phys_disk == o.phys_disk && volume == o.volume && word == o.word;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Action& a) {
  return os << "{" << a.action << "," << a.phys_disk << "," << a.volume << "," << a.word << "}";
}

class RaidTest : public ZanduTest {
 protected:
  bool Boot(const json& controller) { return m_Sim.Boot(Scenario(json::array({controller}))); }
  simmpt::Ioc& Ioc() { return *m_Sim.Family<simmpt::MptFamily>("mpt")->model().ioc(0); }
  // The RAID actions the controller was sent, in order.
  std::vector<Action> RaidActions() {
    std::vector<Action> out;
    for (auto& rec : m_Sim.System().ioctl_log()) {
      if (rec.code != MPTCOMMAND) continue;
      const uint8_t* f = rec.request.data() + offsetof(mpt_ioctl_command, MF);
      if (f[MPI_FRAME_FUNCTION] != MPI_FUNCTION_RAID_ACTION) continue;
      out.push_back(
          {f[0], f[MPI_RAID_PHYS_DISK_NUM], f[MPI_RAID_VOLUME_ID], int(mpt_get32(f, MPI_RAID_ACTION_DATA_WORD))});
    }
    return out;
  }
  // How many SCSI commands of this opcode went out.
  int ScsiCount(int opcode) {
    int n = 0;
    for (auto& rec : m_Sim.System().ioctl_log()) {
      if (rec.code != MPTCOMMAND) continue;
      const uint8_t* f = rec.request.data() + offsetof(mpt_ioctl_command, MF);
      if ((f[MPI_FRAME_FUNCTION] == MPI_FUNCTION_SCSI_IO_REQUEST ||
           f[MPI_FRAME_FUNCTION] == MPI_FUNCTION_RAID_SCSI_IO_PASSTHROUGH) &&
          f[MPI_SCSIIO_CDB] == opcode)
        ++n;
    }
    return n;
  }
};

}  // namespace zandutest
