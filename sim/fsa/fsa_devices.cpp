// The simulated controller's answers to requests on single drives: the
// device-level sub-commands (device search 1, probe information 11 and its
// classic form 5, capacity 6, the Informational Exceptions page 17 and 18,
// task starts 48, SMART errors 67, clear 68 and poll 70, device state 80,
// address word 88,
// device-operation state 96)
// and the raw SCSI commands of a drive self-test (SEND DIAGNOSTIC, REQUEST
// SENSE, LOG SENSE of the self-test page), the SAS phy mode page and the
// diagnostic pages a scenario gives a device ("result_pages").
#include <algorithm>
#include <cstring>

#include "fsa_services.h"
#include "sim/fsa.h"

namespace simfsa {
namespace {

void DevWr(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t DevRd(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t DevBig(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

uint32_t DevHandle(const Adapter& ad, const Disk& k) {
  if (ad.supplement.options2 & 0x200000) return ((k.bus & 0xFF) << 24) | ((k.lun & 0xFF) << 16) | (k.target & 0xFFFF);
  return ((k.bus & 0x3F) << 7) | ((k.lun & 7) << 4) | (k.target & 0xF);
}

const Disk* DevFind(const Adapter& ad, uint32_t object) {
  for (const Disk& k : ad.disks)
    if (DevHandle(ad, k) == object) return &k;
  return nullptr;
}

void DevText(uint8_t* at, size_t n, const std::string& s) {
  std::memset(at, ' ', n);
  std::memcpy(at, s.data(), std::min(n, s.size()));
}

}  // namespace

bool FsaModel::device_request(Adapter& ad, uint32_t object, uint32_t sub, uint8_t* data, size_t room, uint32_t& status,
                              uint32_t& startCode, uint32_t& startObject) {
  switch (sub) {
    case 11:
    case 5: {
      const Disk* k = DevFind(ad, object);
      if ((sub == 11 && ad.services.classicScsi) || !k) {
        status = 72;
        return true;
      }
      size_t n = std::min<size_t>(room, sub == 11 ? 204 : 108);
      std::memset(data, 0, n);
      DevText(data, 8, k->vendor);
      DevText(data + 8, 16, k->model);
      DevText(data + 24, 4, k->revision);
      data[32] = uint8_t(k->target);  // slot
      data[36] = uint8_t(k->type & 0x1F);
      if (k->removable) data[44] |= 0x80;
      if (!k->processor.empty()) DevText(data + 68, 6, k->processor);
      data[80] = uint8_t((k->smart ? 0x1 : 0) | (k->managed ? 0x2 : 0));
      data[92] = uint8_t(k->bus);
      data[96] = uint8_t(k->target);
      data[100] = uint8_t(k->lun);
      if (k->speed) {
        data[104] = 0x21;  // wide transfers, speed valid
        data[106] = uint8_t(std::min<uint32_t>(k->speed, 255));
        data[107] = 1;
      }
      if (sub == 11 && n >= 124) {
        DevWr(data + 108, k->unsupported && n >= 156 ? 5 : 4);
        if (k->unsupported && n >= 156) DevWr(data + 152, k->unsupported);
        DevWr(data + 112, k->speed);
        DevWr(data + 116, 10);                    // SAS
        DevWr(data + 120, k->type == 0 ? 1 : 2);  // firmware kinds: 1 disk, 2 other device
      }
      status = 0;
      return true;
    }
    case 1: {  // device search: the device after an id (mode 2) or the first (mode 1)
      const uint32_t after = DevRd(data + 4), mode = DevRd(data + 8);
      auto key = [](unsigned b, unsigned t, unsigned l) { return uint64_t(b) << 32 | uint64_t(t) << 8 | l; };
      uint64_t from = 0;
      if (mode == 2) {
        const bool wide = ad.supplement.options2 & 0x200000;
        const unsigned b = wide ? after >> 24 : after >> 7 & 0x3F, l = wide ? after >> 16 & 0xFF : after >> 4 & 7,
                       t = wide ? after & 0xFFFF : after & 0xF;
        from = key(b, t, l) + 1;
      } else if (mode != 1) {
        status = 7;
        return true;
      }
      const Disk* best = nullptr;
      for (const Disk& k : ad.disks) {
        const uint64_t at = key(k.bus, k.target, k.lun);
        if (at >= from && (!best || at < key(best->bus, best->target, best->lun))) best = &k;
      }
      status = best ? 0 : 12;
      if (best) DevWr(data, DevHandle(ad, *best));
      return true;
    }
    case 17: {  // MODE SENSE of the Informational Exceptions page
      const Disk* k = DevFind(ad, object);
      if (!k || !k->iePage || (data[0] & 0x3F) != 0x1C) {
        status = k ? 2 : 12;
        return true;
      }
      // Page control 1: the changeable masks; 3: the saved values (the
      // current ones until a save); 0 and 2: the current values.
      const uint32_t control = data[0] >> 6;
      const bool changeable = control == 1, saved = control == 3 && !k->ieWrites.empty();
      std::memset(data, 0, std::min<size_t>(room, 140));
      data[10] = 0x1C;
      data[11] = changeable ? k->ieChangeable : saved ? uint8_t(k->ieSaved[0]) : k->ieFlags;
      data[12] = changeable ? k->ieChangeableMrie : saved ? uint8_t(k->ieSaved[1]) : k->ieMrie;
      const uint32_t interval = changeable ? k->ieChangeableInterval : saved ? k->ieSaved[2] : k->ieInterval;
      const uint32_t report = changeable ? k->ieChangeableReport : saved ? k->ieSaved[3] : k->ieReport;
      for (int i = 0; i < 4; ++i) {
        data[13 + i] = uint8_t(interval >> (24 - 8 * i));
        data[17 + i] = uint8_t(report >> (24 - 8 * i));
      }
      status = 0;
      return true;
    }
    case 18: {  // MODE SELECT of the Informational Exceptions page
      const Disk* k = DevFind(ad, object);
      if (!k || !k->iePage || (data[0] & 0x3F) != 0x1C || data[10] != 0x1C || data[11] != 0x0A) {
        status = k ? 2 : 12;
        return true;
      }
      // Only what the changeable masks allow changes; page control 3 saves
      // the values as well.
      const uint32_t control = data[0] >> 6;
      const uint8_t flags = data[12], mrie = data[13];
      const uint32_t interval = DevBig(data + 14), report = DevBig(data + 18);
      {
        Adapter& a = ad;
        for (Disk& d : a.disks) {
          if (DevHandle(a, d) != object) continue;
          d.ieWrites.push_back(uint8_t(control));
          if (d.ieKeeps) break;
          d.ieFlags = uint8_t((d.ieFlags & ~d.ieChangeable) | (flags & d.ieChangeable));
          d.ieMrie = uint8_t((d.ieMrie & ~d.ieChangeableMrie) | (mrie & d.ieChangeableMrie));
          d.ieInterval = (d.ieInterval & ~d.ieChangeableInterval) | (interval & d.ieChangeableInterval);
          d.ieReport = (d.ieReport & ~d.ieChangeableReport) | (report & d.ieChangeableReport);
          if (control == 3) d.ieSaved = {d.ieFlags, d.ieMrie, d.ieInterval, d.ieReport};
          break;
        }
      }
      status = 0;
      return true;
    }
    case 68:    // clear the drive's SMART state: {1}
    case 70: {  // poll the drive's SMART state now: {7, 0}
      const Disk* k = DevFind(ad, object);
      if (!k || !k->smart) {
        status = k ? 2 : 12;
        return true;
      }
      if (DevRd(data) != (sub == 68 ? 1u : 7u)) {
        status = 7;
        return true;
      }
      {
        Adapter& a = ad;
        for (Disk& d : a.disks) {
          if (DevHandle(a, d) != object) continue;
          if (sub == 70) {
            ++d.smartPolls;
          } else {
            ++d.smartClears;
            if (d.smartErrors > 0) d.smartErrors = 0;
          }
          break;
        }
      }
      status = 0;
      return true;
    }
    case 67: {  // the drive's SMART error count
      const Disk* k = DevFind(ad, object);
      if (!k || k->smartErrors < 0) {
        status = k ? 2 : 12;
        return true;
      }
      std::memset(data, 0, std::min<size_t>(room, 8));
      DevWr(data, uint32_t(k->smartErrors));
      status = 0;
      return true;
    }
    case 88: {  // the device's address word
      const Disk* k = DevFind(ad, object);
      status = k ? 0 : 12;
      if (k) DevWr(data, k->address);
      return true;
    }
    case 6: {
      const Disk* k = DevFind(ad, object);
      if (!k) {
        status = 12;
        return true;
      }
      std::memset(data, 0, std::min<size_t>(room, 24));
      DevWr(data, k->blocks > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(k->blocks));
      DevWr(data + 4, 512);
      status = 0;
      return true;
    }
    case 48: {
      std::array<uint32_t, 3> task = {DevRd(data), DevRd(data + 8), DevRd(data + 12)};
      bool known = false;
      for (const Disk& k : ad.disks) known |= DevHandle(ad, k) == task[2];
      status = known ? 0 : 12;
      if (known) {
        ad.services.taskStarts.push_back(task);
        startCode = JobCodeOfTaskStart(task[0], task[1]);
        startObject = task[2];
      }
      return true;
    }
    case 80: {
      uint32_t request = DevRd(data);
      status = DevFind(ad, object) ? 0 : 12;
      if (status == 0) ad.services.deviceStates.emplace_back(object, request);
      return true;
    }
    case 96:
      if (ad.services.classicScsi) {
        status = 72;
        return true;
      }
      DevWr(data + 4, ad.services.deviceOpState);
      status = 0;
      return true;
  }
  return false;
}

bool FsaModel::diagnostic_srb(const Adapter& ad, const aacabi::SrbRequest& req, uint8_t* data, uint32_t len,
                              aacabi::SrbReply& reply, const Disk* disk) {
  const AdapterServices& s = ad.services;
  auto fail = [&](uint8_t key) {
    reply.srbStatus = 0x04 | 0x80;
    reply.scsiStatus = 2;
    reply.senseSize = 18;
    reply.sense[0] = 0x70;
    reply.sense[2] = key;
    reply.sense[7] = 10;
    reply.sense[12] = 0x24;
  };
  auto give = [&](const uint8_t* bytes, uint32_t n) {
    n = std::min(n, len);
    if (data && n) std::memcpy(data, bytes, n);
    reply.bytesTransferred = n;
    reply.srbStatus = n < len ? 0x12 : 1;
  };
  switch (req.cdb[0]) {
    case 0x1C: {  // RECEIVE DIAGNOSTIC RESULTS of a page the scenario gives
      if (disk == nullptr || (req.cdb[1] & 1) == 0) return false;
      const auto page = disk->resultPages.find(req.cdb[2]);
      if (page == disk->resultPages.end()) return false;
      give(page->second.data(), std::min<uint32_t>(uint32_t(page->second.size()), uint32_t(req.cdb[3] << 8 | req.cdb[4])));
      return true;
    }
    case 0x1D:  // SEND DIAGNOSTIC
      if (s.diagSenseKey)
        fail(uint8_t(s.diagSenseKey));
      else
        reply.srbStatus = 1;
      return true;
    case 0x03: {  // REQUEST SENSE: a running self-test reports its progress
      uint8_t sense[32] = {};
      sense[0] = 0x70;
      sense[7] = 24;
      if (s.diagProgress >= 0) {
        sense[2] = 0x02;
        sense[12] = 0x04;
        sense[13] = 0x09;
        sense[15] = 0x80;
        sense[16] = uint8_t(s.diagProgress >> 8);
        sense[17] = uint8_t(s.diagProgress);
      }
      give(sense, std::min<uint32_t>(req.cdb[4], sizeof sense));
      return true;
    }
    case 0x4D: {  // LOG SENSE, the self-test results page
      if ((req.cdb[2] & 0x3F) != 0x10) return false;
      uint8_t page[256] = {};
      page[0] = 0x10;
      page[3] = 0x14;
      page[5] = 1;
      page[8] = uint8_t(s.diagResult & 0xF);
      page[11] = 1;  // time stamp of the newest entry
      page[20] = s.diagResult ? 0x4 : 0;
      page[21] = s.diagResult ? 0x40 : 0;
      give(page, uint32_t((req.cdb[7] << 8) | req.cdb[8]));
      return true;
    }
    case 0x1A: {  // MODE SENSE(6), the SAS phy control and discover page
      if ((req.cdb[2] & 0x3F) != 0x19 || req.cdb[3] != 1) return false;
      uint8_t out[255] = {};
      out[3] = 8;  // one block descriptor
      out[12] = 0x19 | 0x40;
      out[13] = 1;
      out[19] = uint8_t(s.phys);
      for (uint32_t i = 0; i < s.phys && 20 + 48 * (i + 1) <= sizeof out; ++i) {
        uint8_t* d = out + 20 + 48 * i;
        d[1] = uint8_t(i);  // phy identifier
        // The phy's SAS address at bytes 8-15, big-endian.
        const uint64_t sas = disk != nullptr ? disk->sasAddress(i) : 0x5000000000000000ull + i + 1;
        for (int b = 0; b < 8; ++b) d[8 + b] = uint8_t(sas >> (56 - 8 * b));
      }
      out[0] = uint8_t(std::min<size_t>(sizeof out - 1, 20 + 48 * s.phys - 1));
      give(out, std::min<uint32_t>(req.cdb[4], sizeof out));
      return true;
    }
  }
  return false;
}

}  // namespace simfsa
