/*
 * Builds the tree of one controller by querying it, and answers the adapter's own requests from
 * that tree. TevoAdapter::build hands over to TevoAdapterBuilder, which finds the controller's
 * path, reads its function page and configuration, adds the channels and then walks the units,
 * hanging disks and other devices under channels and logical drives under a TevoConfig. Channels
 * must exist before the walk, since a device whose channel is missing is dropped. The static IOC
 * map must be filled before a build, because each adapter takes its number from it.
 */
#include "model/TevoAdapter.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "AnswerGate.h"
#include "Channel.h"
#include "RivDebug.h"
#include "Writer.h"
#include "commands/CSMICommands.h"
#include "commands/LinuxCommand.h"
#include "commands/WkrArrayCommands.h"
#include "commands/WkrConfigPages.h"
#include "commands/WkrDeviceData.h"
#include "hwio/hwio.h"
#include "model/LDPathUtils.h"
#include "model/LinuxTevoConfigBuilder.h"
#include "model/ShMem.h"
#include "model/TevoChannels.h"
#include "model/TevoDevices.h"
#include "model/TevoEnclosure.h"
#include "model/TevoLogicalDrive.h"
#include "model/TevoSES2Enclosure.h"

// IOC number by adapter id, for ids 0 to 7. LinuxTevoConfigBuilder::buildSystem clears and refills
// it after each successful discovery, before adapters are built; an unset slot and an id out of
// range both read as 0.
int TevoAdapter::adapterIDtoIOCMap[8] = {};

// Placeholder models: the rows name no real product.
const TevoChipRow TevoAdapter::Chips[77] = {
    {0x1DE5, 0x0200, 0x0000, 0x0000, "TEVO RAID Model 01", "tvr01.sys"},
    {0x1DE5, 0x0201, 0x0000, 0x0000, "TEVO RAID Model 02", "tvr02.sys"},
    {0x1DE5, 0x0202, 0x0000, 0x0000, "TEVO RAID Model 03", "tvr03.sys"},
    {0x1DE5, 0x0203, 0x0000, 0x0000, "TEVO RAID Model 04", "tvr04.sys"},
    {0x1DE5, 0x0204, 0x0000, 0x0000, "TEVO RAID Model 05", "tvr05.sys"},
    {0x1DE5, 0x0205, 0x0000, 0x0000, "TEVO RAID Model 06", "tvr06.sys"},
    {0x1DE5, 0x0206, 0x0000, 0x0000, "TEVO RAID Model 07", "tvr07.sys"},
    {0x1DE5, 0x0207, 0x0000, 0x0000, "TEVO RAID Model 08", "tvr08.sys"},
    {0x1DE5, 0x0208, 0x0000, 0x0000, "TEVO RAID Model 09", "tvr09.sys"},
    {0x1DE5, 0x0209, 0x0000, 0x0000, "TEVO RAID Model 10", "tvr10.sys"},
    {0x1DE5, 0x020A, 0x0000, 0x0000, "TEVO RAID Model 11", "tvr11.sys"},
    {0x1DE5, 0x020B, 0x0000, 0x0000, "TEVO RAID Model 12", "tvr12.sys"},
    {0x1DE5, 0x020C, 0x0000, 0x0000, "TEVO RAID Model 13", "tvr13.sys"},
    {0x1DE5, 0x020D, 0x0000, 0x0000, "TEVO RAID Model 14", "tvr14.sys"},
    {0x1DE5, 0x020E, 0x0000, 0x0000, "TEVO RAID Model 15", "tvr15.sys"},
    {0x1DE5, 0x020F, 0x0000, 0x0000, "TEVO RAID Model 16", "tvr16.sys"},
    {0x1DE5, 0x0210, 0x0000, 0x0000, "TEVO RAID Model 17", "tvr17.sys"},
    {0x1DE5, 0x0211, 0x0000, 0x0000, "TEVO RAID Model 18", "tvr18.sys"},
    {0x1DE5, 0x0212, 0x0000, 0x0000, "TEVO RAID Model 19", "tvr19.sys"},
    {0x1DE5, 0x0213, 0x0000, 0x0000, "TEVO RAID Model 20", "tvr20.sys"},
    {0x1DE5, 0x0214, 0x0000, 0x0000, "TEVO RAID Model 21", "tvr21.sys"},
    {0x1DE5, 0x0215, 0x0000, 0x0000, "TEVO RAID Model 22", "tvr22.sys"},
    {0x1DE5, 0x0216, 0x0000, 0x0000, "TEVO RAID Model 23", "tvr23.sys"},
    {0x1DE5, 0x0217, 0x0000, 0x0000, "TEVO RAID Model 24", "tvr24.sys"},
    {0x1DE5, 0x0218, 0x0000, 0x0000, "TEVO RAID Model 25", "tvr25.sys"},
    {0x1DE5, 0x0219, 0x0000, 0x0000, "TEVO RAID Model 26", "tvr26.sys"},
    {0x1DE5, 0x021A, 0x0000, 0x0000, "TEVO RAID Model 27", "tvr27.sys"},
    {0x1DE5, 0x021B, 0x0000, 0x0000, "TEVO RAID Model 28", "tvr28.sys"},
    {0x1DE5, 0x021C, 0x0000, 0x0000, "TEVO RAID Model 29", "tvr29.sys"},
    {0x1DE5, 0x021D, 0x0000, 0x0000, "TEVO RAID Model 30", "tvr30.sys"},
    {0x1DE5, 0x021E, 0x0000, 0x0000, "TEVO RAID Model 31", "tvr31.sys"},
    {0x1DE5, 0x021F, 0x0000, 0x0000, "TEVO RAID Model 32", "tvr32.sys"},
    {0x1DE5, 0x0220, 0x0000, 0x0000, "TEVO RAID Model 33", "tvr33.sys"},
    {0x1DE5, 0x0221, 0x0000, 0x0000, "TEVO RAID Model 34", "tvr34.sys"},
    {0x1DE5, 0x0222, 0x0000, 0x0000, "TEVO RAID Model 35", "tvr35.sys"},
    {0x1DE5, 0x0223, 0x0000, 0x0000, "TEVO RAID Model 36", "tvr36.sys"},
    {0x1DE5, 0x0224, 0x0000, 0x0000, "TEVO RAID Model 37", "tvr37.sys"},
    {0x1DE5, 0x0225, 0x0000, 0x0000, "TEVO RAID Model 38", "tvr38.sys"},
    {0x1DE5, 0x0226, 0x0000, 0x0000, "TEVO RAID Model 39", "tvr39.sys"},
    {0x1DE5, 0x0227, 0x0000, 0x0000, "TEVO RAID Model 40", "tvr40.sys"},
    {0x1DE5, 0x0228, 0x0000, 0x0000, "TEVO RAID Model 41", "tvr41.sys"},
    {0x1DE5, 0x0229, 0x0000, 0x0000, "TEVO RAID Model 42", "tvr42.sys"},
    {0x1DE5, 0x022A, 0x0000, 0x0000, "TEVO RAID Model 43", "tvr43.sys"},
    {0x1DE5, 0x022B, 0x0000, 0x0000, "TEVO RAID Model 44", "tvr44.sys"},
    {0x1DE5, 0x022C, 0x0000, 0x0000, "TEVO RAID Model 45", "tvr45.sys"},
    {0x1DE5, 0x022D, 0x0000, 0x0000, "TEVO RAID Model 46", "tvr46.sys"},
    {0x1DE5, 0x022E, 0x0000, 0x0000, "TEVO RAID Model 47", "tvr47.sys"},
    {0x1DE5, 0x022F, 0x0000, 0x0000, "TEVO RAID Model 48", "tvr48.sys"},
    {0x1DE5, 0x0230, 0x0000, 0x0000, "TEVO RAID Model 49", "tvr49.sys"},
    {0x1DE5, 0x0231, 0x0000, 0x0000, "TEVO RAID Model 50", "tvr50.sys"},
    {0x1DE5, 0x0232, 0x0000, 0x0000, "TEVO RAID Model 51", "tvr51.sys"},
    {0x1DE5, 0x0233, 0x0000, 0x0000, "TEVO RAID Model 52", "tvr52.sys"},
    {0x1DE5, 0x0234, 0x0000, 0x0000, "TEVO RAID Model 53", "tvr53.sys"},
    {0x1DE5, 0x0235, 0x0000, 0x0000, "TEVO RAID Model 54", "tvr54.sys"},
    {0x1DE5, 0x0236, 0x0000, 0x0000, "TEVO RAID Model 55", "tvr55.sys"},
    {0x1DE5, 0x0237, 0x0000, 0x0000, "TEVO RAID Model 56", "tvr56.sys"},
    {0x1DE5, 0x0238, 0x0000, 0x0000, "TEVO RAID Model 57", "tvr57.sys"},
    {0x1DE5, 0x0239, 0x0000, 0x0000, "TEVO RAID Model 58", "tvr58.sys"},
    {0x1DE5, 0x023A, 0x0000, 0x0000, "TEVO RAID Model 59", "tvr59.sys"},
    {0x1DE5, 0x023B, 0x0000, 0x0000, "TEVO RAID Model 60", "tvr60.sys"},
    {0x1DE5, 0x023C, 0x0000, 0x0000, "TEVO RAID Model 61", "tvr61.sys"},
    {0x1DE5, 0x023D, 0x0000, 0x0000, "TEVO RAID Model 62", "tvr62.sys"},
    {0x1DE5, 0x023E, 0x0000, 0x0000, "TEVO RAID Model 63", "tvr63.sys"},
    {0x1DE5, 0x023F, 0x0000, 0x0000, "TEVO RAID Model 64", "tvr64.sys"},
    {0x1DE5, 0x0240, 0x0000, 0x0000, "TEVO RAID Model 65", "tvr65.sys"},
    {0x1DE5, 0x0241, 0x0000, 0x0000, "TEVO RAID Model 66", "tvr66.sys"},
    {0x1DE5, 0x0242, 0x0000, 0x0000, "TEVO RAID Model 67", "tvr67.sys"},
    {0x1DE5, 0x0243, 0x0000, 0x0000, "TEVO RAID Model 68", "tvr68.sys"},
    {0x1DE5, 0x0244, 0x0000, 0x0000, "TEVO RAID Model 69", "tvr69.sys"},
    {0x1DE5, 0x0245, 0x0000, 0x0000, "TEVO RAID Model 70", "tvr70.sys"},
    {0x1DE5, 0x0246, 0x0000, 0x0000, "TEVO RAID Model 71", "tvr71.sys"},
    {0x1DE5, 0x0247, 0x0000, 0x0000, "TEVO RAID Model 72", "tvr72.sys"},
    {0x1DE5, 0x0200, 0x1DE5, 0x0001, "TEVO RAID Model 01 OEM", "tvr01.sys"},
    {0x1DE5, 0x0201, 0x1DE5, 0x0002, "TEVO RAID Model 02 OEM", "tvr02.sys"},
    {0x1DE6, 0x0000, 0x0000, 0x0000, "TEVO Host Bus Controller", "tvrh.sys"},
    {0x1DE5, 0x02FF, 0x1DE6, 0x0010, "TEVO RAID Model 99", "tvr99.sys"},
    {0, 0, 0, 0, "", ""},
};

TevoAdapterFeatures::TevoAdapterFeatures() {
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing TevoAdapterFeatures\n");
}

TevoAdapterFeatures::~TevoAdapterFeatures() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing TevoAdapterFeatures\n");
}

bool TevoAdapterFeatures::isInstanceOf(const char* name) const {
  return (name && strcmp(name, "TevoAdapterFeatures") == 0) || RaidObject::isInstanceOf(name);
}

// The rows pair an output name with the feature number it is read from, and the output follows
// their order: feature 4 comes out as featRaid10, feature 198 as featReactivateArray. A new
// feature is written only once it has a row here.
void TevoAdapterFeatures::writeTo(Writer* w) const {
  static const struct {
    const char* name;
    int feature;
  } kWritten[] = {{"featRaid0", 0},
                  {"featRaid1", 1},
                  {"featRaid10", 4},
                  {"featUltra160Scsi", 9},
                  {"featUltra320Scsi", 10},
                  {"featSATA150", 17},
                  {"featSimpleVolume", 11},
                  {"featQuickInit", 13},
                  {"featEnableHDDCache", 16},
                  {"featDDFCoercion", 18},
                  {"featDataScrubbing", 19},
                  {"featAutoRebuild", 20},
                  {"featFlashBios", 21},
                  {"featDownDrive", 22},
                  {"featMixedArrays", 41},
                  {"featSasProtectSataArrays", 42},
                  {"featSataProtectSasArrays", 43},
                  {"featReactivateArray", 198}};
  auto* self = const_cast<TevoAdapterFeatures*>(this);
  for (const auto& f : kWritten) w->writeInt(f.name, self->getFeature(FeatureEnum(f.feature)));
}

// The features object is only pointed to here; the caller must also add it as a child, since the
// destructor does not free it. The limits l1 to l7 go to the base class unchanged.
TevoAdapter::TevoAdapter(int type, int id, EnumControllerStatus status, const char* bios, const char* firmware,
                         const char* driver, int slot, int l1, int l2, int l3, int l4, int l5, int l6, int l7,
                         int configured, int globalSpares, int assignedSpares, uint16_t ioc, uint32_t unique, _LDTree p,
                         TevoAdapterFeatures* f, int resBegin, int resEnd)
    : Adapter(type, id, status, bios, firmware, driver, slot, true, l1, l2, l3, l4, l5, l6, l7),
      iocNumber(ioc),
      uniqueID(unique),
      path(p),
      maxConfiguredDrives(configured),
      maxGlobalSpares(globalSpares),
      maxAssignedSparesPerArray(assignedSpares) {
  features = f;
  reservedInBeginning = resBegin;
  reservedInEnd = resEnd;
  char suffix[32];
  // Gives each adapter id its own event file: id 2 yields the suffix -2-evt, and ShMem turns that
  // into /var/lock/StorShMem-512-2-evt.
  snprintf(suffix, sizeof suffix, "-%d-evt", id);
  eventFile = new ShMem(512, suffix);
  if (universalDebugFlag & 0x10) fprintf(stderr, "Constructing TevoAdapter\n");
}

TevoAdapter::~TevoAdapter() {
  if (universalDebugFlag & 0x20) fprintf(stderr, "Destructing TevoAdapter\n");
  // The features object is a child; the tree frees it.
  features = nullptr;
  delete eventFile;
}

bool TevoAdapter::isInstanceOf(const char* name) const {
  return (name && strcmp(name, "TevoAdapter") == 0) || Adapter::isInstanceOf(name);
}

void TevoAdapter::writeTo(Writer* w) const {
  Adapter::writeTo(w);
  w->writeULong("UniqueID", uniqueID);
  w->writeInt("maxConfiguredDrives", maxConfiguredDrives);
  w->writeInt("maxGlobalSpares", maxGlobalSpares);
  w->writeInt("maxAssignedSparesPerArray", maxAssignedSparesPerArray);
  w->writeInt("maxTotalRAIDMembers", maxTotalRAIDMembers);
  w->writeInt("maxRaid0Members", maxRaid0Members);
  w->writeInt("maxRaid1Members", maxRaid1Members);
  w->writeInt("maxRaid10Members", maxRaid10Members);
  w->writeInt("pciVendorID", int(pciVendorID));
  w->writeInt("pciDeviceID", int(pciDeviceID));
  w->writeInt("pciSubVendorID", int(pciSubVendor));
  w->writeInt("pciSubDeviceID", int(pciSubDevice));
  w->writeInt("pciBus", int(pciBus));
  w->writeInt("pciDevice", int(pciSlot));
  w->writeInt("pciFunction", int(pciFunction));
  w->writeString("driverName", driverName.c_str());
  w->writeString("deviceName", deviceName);
  w->writeBool("recoveredConfigErrors", recoveredConfigErrors);
  w->writeInt("maxStripeSize", maxStripeSize);
  w->writeInt("minStripeSize", minStripeSize);
  w->writeInt("maxSimpleVolumes", maxSimpleVolumes);
  char text[48];
  w->writeString("LDPath", LDPathUtils::sPrintPath(path, text, int(sizeof text)));
}

int TevoAdapter::getLimit(Limit limit) const {
  switch (int(limit)) {
    case 9: return maxConfiguredDrives;
    case 10: return maxGlobalSpares;
    case 11: return maxAssignedSparesPerArray;
    case 12: return maxSimpleVolumes;
    default: return Adapter::getLimit(limit);
  }
}

// Reports the first logical drive that answers with 0 and has a state other than 0. With three
// drives of which only the second is busy, the third is not asked. A drive whose query fails is
// passed over, so it does not hide a task on a later drive.
Ret TevoAdapter::getProgress(Progress& progress) {
  progress.setType(EnumTaskType(0));
  progress.setStatus(EnumTaskState(0));
  FilterCollection all(this);
  all.apply("TevoBasicLogicalDrive", false);
  for (int i = 0; i < all.size(); ++i) {
    Ret r = static_cast<TevoBasicLogicalDrive*>(all.elementAt(i))->getProgress(progress);
    if (r.getReturn() == 0 && int(progress.getStatus()) != 0) return r;
  }
  // The drives asked above may have written into the same object, so it is set back before being
  // reported as idle.
  progress.setType(EnumTaskType(0));
  progress.setStatus(EnumTaskState(0));
  return Ret(0);
}

Ret TevoAdapter::identifyDevice(bool on) {
  FilterCollection all(this);
  all.apply("TevoHardDrive", false);
  for (int i = 0; i < all.size(); ++i) static_cast<TevoHardDrive*>(all.elementAt(i))->identifyDevice(on);
  return Ret(0);
}

Ret TevoAdapter::scanForDrives(bool flag) {
  WkrRescan rescan(controllerID, path, flag);
  return rescan.getRet();
}

Channel* TevoAdapter::getChannel(int channelId) {
  // Channels are the adapter's own children: no walk through their drives,
  // which the scan asks for once per unit and member.
  for (int i = 0; i < getChildCount(); ++i) {
    RaidObject* o = getChild(i);
    if (o->isInstanceOf("Channel") && static_cast<Channel*>(o)->getChannelID() == channelId)
      return static_cast<Channel*>(o);
  }
  return nullptr;
}

// Looks up the record of one place by channel, device and LUN. Both sides are cut to 16 bits, so a
// signed and an unsigned form of the same value match: -1 equals 65535. When no record matches,
// out keeps its old content.
bool TevoAdapter::getDeviceDef(int channel, int device, int lun, WkrDeviceDef& out) const {
  for (const WkrDeviceDef& d : deviceDefs)
    if (uint16_t(d.getSD_Channel()) == uint16_t(channel) && uint16_t(d.getSD_Device()) == uint16_t(device) &&
        uint16_t(d.getSD_LUN()) == uint16_t(lun)) {
      out = d;
      return true;
    }
  return false;
}

void TevoAdapter::setAdapterIDtoIOCMap(int adapterId, int value) {
  if (adapterId >= 0 && adapterId < 8) adapterIDtoIOCMap[adapterId] = value;
}

int TevoAdapter::getAdapterIDtoIOCMap(int adapterId) {
  return adapterId >= 0 && adapterId < 8 ? adapterIDtoIOCMap[adapterId] : 0;
}

void TevoAdapter::clearAdapterIDtoIOCMap() {
  for (int& v : adapterIDtoIOCMap) v = 0;
}

// The scan of one controller: root query, function page, configuration,
// channels, unit walk, CSMI versions and phys.
// A device query that got no answer at an adapter's first read is asked
// this many times in all, this far apart (it only reads).
constexpr int kFirstReadTries = 3;
// Three tries mean at most two pauses, so a silent device adds up to 400 ms on top of the time its
// requests wait.
constexpr unsigned kFirstReadPauseMs = 200;

// Whether a query asked again could be answered: not once the thread's wait
// for the controller is spent (it is read aside then), nor at the end.
static bool tevoMayAskAgain(const TevoAdapter* a) {
  if (rivgate::Aside::Stopping()) return false;
  const rivgate::WaitBudget* budget = rivgate::WaitBudget::Current();
  TEVO_NODE node;
  return !budget || !LinuxTevoConfigBuilder::getNodeForAdapterID(a->getAdapterID(), node) ||
         !budget->Exhausted(node.nodePath);
}

// Holds no state of its own: the functions are static and work on the adapter under construction.
// build is the entry, and the others are its steps.
struct TevoAdapterBuilder {
  static void trace(const char* text) {
    if (universalDebugFlag & 0x01) fputs(text, stderr);
  }

  // Used when the root query yields no path: status 1, no channels and no limits, with the adapter
  // id doubling as the unique id. buildSystem shows it only if no request went unanswered, since a
  // failed watch discards it.
  static TevoAdapter* placeholder(int adapterId, const _LDTree& root) {
    trace("new TevoAdapterFeatures\n");
    auto* f = new TevoAdapterFeatures();
    trace("new TevoAdapter\n");
    auto* a =
        new TevoAdapter(512, adapterId, EnumControllerStatus(1), "", "", "", 0x7FFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        uint16_t(TevoAdapter::getAdapterIDtoIOCMap(adapterId)), uint32_t(adapterId), root, f, 0, 0);
    a->addChild(f);
    return a;
  }

  static void setFeatures(TevoAdapterFeatures* f, const WkrControllerFuncPage& cf) {
    unsigned long raid = cf.getCF_RaidDefinitions();
    // Bits 0, 1 and 5 of the RAID word become features 0, 1 and 4, which writeTo names featRaid0,
    // featRaid1 and featRaid10. A word of 0x21 thus turns on 0 and 4 and leaves 1 off.
    f->setFeature(FeatureEnum(0), int(raid & 1));
    f->setFeature(FeatureEnum(1), int((raid >> 1) & 1));
    f->setFeature(FeatureEnum(4), int((raid >> 5) & 1));
    f->setFeature(FeatureEnum(9), 0);
    f->setFeature(FeatureEnum(10), 0);
    f->setFeature(FeatureEnum(11), cf.getCF_ConfigureSingleDrive());
    f->setFeature(FeatureEnum(13), cf.getCF_QuickInitSupport());
    f->setFeature(FeatureEnum(16), cf.getCF_ChangeWriteCacheSettings());
    f->setFeature(FeatureEnum(17), 0);
    f->setFeature(FeatureEnum(18), cf.getCF_DDFDriveSizeCoercion());
    f->setFeature(FeatureEnum(20), cf.getCF_AutoReconstructSupport());
    f->setFeature(FeatureEnum(21), cf.getCF_BiosFlashingSupport());
    f->setFeature(FeatureEnum(22), 0);
    f->setFeature(FeatureEnum(41), 1);
    f->setFeature(FeatureEnum(42), 1);
    f->setFeature(FeatureEnum(43), 1);
    f->setFeature(FeatureEnum(197), cf.getCF_MarkBootArraySupport());
    f->setFeature(FeatureEnum(198), cf.getCF_ReactivateArraySupport());
  }

  // Names the controller from the Chips table but takes driverName from the caller, not from the
  // row. An adapter that matches no row keeps all three fields empty.
  static void matchModel(TevoAdapter* a, const char* driverName) {
    a->driverName.clear();
    memset(a->deviceName, 0, sizeof a->deviceName);
    memset(a->deviceVendor, 0, sizeof a->deviceVendor);
    for (const TevoChipRow& r : TevoAdapter::Chips) {
      // Zero is a wildcard in the comparison below, so the all-zero end row would match every
      // controller; the loop must stop before testing it.
      if (!r.vendorID && !r.deviceID && !r.subVendorID && !r.subDeviceID) break;
      auto ok = [](uint32_t row, uint32_t v) { return row == 0 || row == v; };
      if (ok(r.vendorID, a->pciVendorID) && ok(r.deviceID, a->pciDeviceID) && ok(r.subVendorID, a->pciSubVendor) &&
          ok(r.subDeviceID, a->pciSubDevice)) {
        copyFixedText(a->deviceName, sizeof a->deviceName, r.model);
        a->driverName = driverName ? driverName : "";
        copyFixedText(a->deviceVendor, sizeof a->deviceVendor, "ZENDRIX");
        return;
      }
    }
  }

  // Adds the channels for the physical interface and tells the caller which versions to ask for:
  // csmi stands for the driver version, bios for the BIOS version as well. Interface 5 sets both,
  // 8 only csmi, the others neither. channelType 4, set for interface 5 alone, later makes build
  // read the phys.
  static void addChannels(TevoAdapter* a, WkrAdapterConfigPage* page, bool& csmi, bool& bios) {
    csmi = bios = false;
    switch (page->getAT_PhysInterface()) {
      case 5:
        a->channelType = 4;
        csmi = bios = true;
        for (auto* c : TevoSASChannel::build(a, page)) a->addChild(c, 0);
        break;
      case 7:
        a->channelType = 1;
        if (auto* c = TevoSATAChannel::build(a, page)) a->addChild(c, 0);
        break;
      case 8:
        a->channelType = 1;
        csmi = true;
        for (auto* c : TevoSataOnSASChannel::build(a, page)) a->addChild(c, 0);
        break;
      default:
        a->channelType = 0;
        if (auto* c = TevoSCSIChannel::build(a, page)) a->addChild(c, 0);
        break;
    }
  }

  // Visits every unit the configuration announces, asking for continuation
  // replies as the units-per-page count says, and builds the disks, other
  // devices and logical drives the device units describe.
  static int walkUnits(TevoAdapter* a, WkrControllerConfig& first, unsigned physInterface, TevoConfig* config,
                       const TevoAdapter* shown) {
    // Unit 0 of the first reply is the controller's own and was read by build, so the walk starts
    // at 1.
    int total = first.getCC_Units(), visited = 0, u = 1, n = 0;
    std::unique_ptr<WkrControllerConfig> continuation;
    WkrControllerConfig* current = &first;
    while (visited < total) {
      // With four units per page, units 1 to 3 come from the first reply; at u = 4 the reply with
      // number 1 is fetched and read from its unit 0. A unitsPerPage of 0 keeps the walk on the
      // first reply.
      if (a->unitsPerPage != 0 && u >= a->unitsPerPage) {
        ++n;
        continuation.reset(new WkrControllerConfig(a->getAdapterID(), a->path, unsigned(n)));
        // The reply read before may just have been freed by the reset, so current must be set
        // again before the next unit is taken.
        current = continuation.get();
        u = 0;
      }
      std::unique_ptr<WkrConfigPage> unit(current->getConfigPage(unsigned(u)));
      if (!unit) break;
      if (unit->getUT_Qualifier() == 1) {
        WkrDeviceConfigPage page(unit->getUTPage());
        buildUnit(a, page, physInterface, config, shown);
      }
      ++u;
      ++visited;
    }
    return visited;
  }

  static void addArray(TevoAdapter* a, TevoConfig* config, TevoBasicLogicalDrive* ld) {
    if (!ld) return;
    config->addChild(ld);
    a->numBasicArrays += 1;
  }

  // The device the last tree showed at a place, of a class, or null.
  static const PhysicalDevice* shownDevice(const TevoAdapter* shown, int channelId, int target, const char* className) {
    if (!shown) return nullptr;
    FilterCollection all(const_cast<TevoAdapter*>(shown));
    all.apply(className, false);
    for (int i = 0; i < all.size(); ++i) {
      auto* d = static_cast<const PhysicalDevice*>(all.elementAt(i));
      if (d->getChannel() && d->getChannel()->getChannelID() == channelId && d->getDeviceID() == target) return d;
    }
    return nullptr;
  }

  // Sorts one device unit by access type: 2, 3 and 4 become logical drives, 1 and 7 disks, 8 and
  // 12 other devices chosen by their definition record, and the rest are ignored. Whatever is made
  // goes under the config or the channel, which then owns it.
  static void buildUnit(TevoAdapter* a, WkrDeviceConfigPage& page, unsigned physInterface, TevoConfig* config,
                        const TevoAdapter* shown) {
    int access = page.getDT_AccessType();
    if (access == 2 || access == 3 || access == 4) {
      addArray(a, config, TevoBasicLogicalDrive::build(a, &page));
      return;
    }
    if (access != 1 && access != 7 && access != 8 && access != 12) return;
    _LDTree rel = page.getDT_Path();
    // A unit whose full path would not fit the 48 path bytes is skipped.
    if (!LDPathUtils::fits(a->path, rel)) return;
    _LDTree device = LDPathUtils::concat(a->path, rel);
    int target = page.getDT_ReportedId();
    int bus = page.getDT_ReportedBus(), lun = page.getDT_ReportedLUN();
    // On interfaces 1 and 7 a disk's reported id is replaced by the one the controller gives as
    // true; if that query fails, the reported id stays.
    if ((access == 1 || access == 7) && (physInterface == 1 || physInterface == 7)) {
      WkrGetTrueID trueId(a->getAdapterID(), a->path, device);
      if (trueId.isCommandOK()) target = trueId.getTrueID();
    }
    Channel* channel = a->getChannel(bus);
    if (!channel) {
      fprintf(stderr, "Driver reported a device on a nonexistent channel: Bus %d, ID %d\n", bus,
              int(page.getDT_ReportedId()));
      return;
    }
    if (access == 1 || access == 7) {
      // An access type of 7 gives state 4, whatever the unit's status; type 1 gives 2 for status 1
      // and otherwise 0.
      int state = access == 7 ? 4 : (page.getDT_Status() == 1 ? 2 : 0);
      TevoHardDrive* d = nullptr;
      {
        // A query of this disk that got no answer costs the disk alone: it
        // keeps the record last shown, or is shown as far as it answered
        // (left out when its inquiry failed) until it answers again.
        TevoReadWatch own(true);
        d = TevoHardDrive::build(a, channel, target, lun, device, EnumPhysicalDeviceState(state));
        // An adapter's first read is all a start shows: a disk query that
        // got no answer is asked again, briefly, before the disk is shown
        // without it.
        for (int again = 1; !shown && again < kFirstReadTries && own.failed() && tevoMayAskAgain(a); ++again) {
          // The disk is not in the tree yet, so nobody else would free it or its children.
          if (d) {
            d->deleteAllChildren();
            delete d;
          }
          hwio::sleep_ms(kFirstReadPauseMs);
          own.reset();
          d = TevoHardDrive::build(a, channel, target, lun, device, EnumPhysicalDeviceState(state));
        }
        if (own.failed()) {
          auto* known =
              static_cast<const TevoHardDrive*>(shownDevice(shown, channel->getChannelID(), target, "TevoHardDrive"));
          // The old record is taken only if it has the same physical path, so a disk found at
          // another path does not inherit it. When d is null there is no path to compare, and
          // channel and id alone decide.
          if (known && (!d || LDPathUtils::equals(known->getPhysicalPath(), d->getPhysicalPath()))) {
            if (d) {
              d->deleteAllChildren();
              delete d;
            }
            d = TevoHardDrive::lastShown(*known, a, channel);
          }
        }
      }
      if (!d) return;
      channel->addChild(d);
      d->setLogicalPath(device);
      // Type 7 ties the disk to its array through the array's unique id. A type 1 disk that is
      // configured alone gets a logical drive of its own, built from the disk and the same page.
      if (access == 7) {
        d->setArrayUniqueID(uint32_t(page.getDT_UniqueId()));
      } else if (d->isConfiguredSingle()) {
        addArray(a, config, TevoBasicLogicalDrive::buildSingle(a, d, &page));
      }
      return;
    }
    WkrDeviceDef def;
    // A unit without a definition record has no known SCSI type, so it is left out.
    if (!a->getDeviceDef(channel->getChannelID(), target, lun, def)) return;
    // A query of this device that got no answer costs the device alone when
    // it was never shown; one shown before has no copy here to keep, so its
    // adapter keeps the tree last shown for this scan.
    TevoReadWatch own(true);
    auto build = [&]() -> RaidObject* {
      // These are the standard SCSI peripheral device types: 1 is tape, 5 CD-ROM, 3 processor and
      // 13 enclosure services. Type 0, a disk, falls to the default, because disks are built from
      // access types 1 and 7 above.
      switch (def.getSD_SCSIDevType()) {
        case 1: return TevoTapeDrive::build(a, channel, target, lun, device);
        case 5: return TevoCDROMDrive::build(a, channel, target, lun, device);
        case 2:
        case 4:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10: return TevoOtherDevice::build(a, channel, target, lun, device);
        case 3: return TevoEnclosure::build(a, channel, target, lun, device);
        case 13: return TevoSES2EnclosureDevice::build(a, channel, target, lun, device);
        default: return nullptr;
      }
    };
    RaidObject* made = build();
    // As for disks: a device never shown is asked again at its first read.
    for (int again = 1; !shown && again < kFirstReadTries && own.failed() && tevoMayAskAgain(a); ++again) {
      if (made) {
        made->deleteAllChildren();
        delete made;
      }
      hwio::sleep_ms(kFirstReadPauseMs);
      own.reset();
      made = build();
    }
    if (own.failed() && shownDevice(shown, channel->getChannelID(), target, "PhysicalDevice")) {
      if (made) {
        made->deleteAllChildren();
        delete made;
      }
      // Hands the failure to the scan's outer watch. buildSystem then drops this half-built
      // adapter and lists the controller as unread, instead of showing it without the device.
      own.passOn();
      return;
    }
    if (made) channel->addChild(made);
  }

  // Must follow the walk, because it only reaches disks already in the tree.
  static void coerceDrives(TevoAdapter* a) {
    FilterCollection all(a);
    all.apply("TevoHardDrive", false);
    for (int i = 0; i < all.size(); ++i) static_cast<TevoHardDrive*>(all.elementAt(i))->coerce();
  }

  // Writes a version as major.minor-third (build), so 1, 2, 3 and 4 read 1.2-3 (4). If the query
  // fails, both fields keep what they had. The BIOS text is filled only for interface 5.
  static void csmiVersions(TevoAdapter* a, bool bios) {
    CSMISASCntlrConfig cc(a->getAdapterID());
    if (!cc.isCommandOK()) return;
    char text[64];
    snprintf(text, sizeof text, "%d.%d-%d (%d)", cc.getDriverMajorRevision(), cc.getDriverMinorRevision(),
             cc.getChimVersion(), cc.getDriverBuildVersion());
    copyFixedText(a->driverVersion, 32, text);
    if (bios) {
      snprintf(text, sizeof text, "%d.%d-%d (%d)", cc.getBIOSMajorVersion(), cc.getBIOSMinorVersion(),
               cc.getBIOSReleaseRevision(), cc.getBIOSBuildRevision());
      copyFixedText(a->biosVersion, 32, text);
    }
  }

  // Runs the whole scan of one controller. The caller gets null when a needed query failed or the
  // configuration is too small, a placeholder when the root has no path, and otherwise an adapter
  // that may be partial. On null without an unanswered request, buildSystem neither shows the
  // controller nor lists it as unread.
  static TevoAdapter* build(int adapterId, const char* driverName, const TevoAdapter* shown) {
    _LDTree root;
    memset(&root, 0, sizeof root);
    // The root is asked with a path of count 1 and zero bytes; its unit 1 then carries the path
    // that the later queries use.
    root.count = 1;
    _LDTree path;
    {
      WkrControllerConfig rootQuery(adapterId, root, 0);
      std::unique_ptr<WkrConfigPage> unit1(rootQuery.isCommandOK() ? rootQuery.getConfigPage(1) : nullptr);
      if (!unit1) return placeholder(adapterId, root);
      path = static_cast<WkrControllerConfigPage*>(unit1.get())->getCT_Path();
    }
    WkrControllerFuncPage cf(adapterId, path);
    WkrControllerConfig config(adapterId, path, 0);
    WkrInquiry inquiry(adapterId, path, 36, 0);
    // The inquiry serves only as a check that the controller answers; its data is not read.
    if (!cf.isCommandOK() || !config.isCommandOK() || !inquiry.isCommandOK()) return nullptr;
    // Unit 0 is the controller's own entry, so with fewer than two units there is neither an
    // adapter unit nor a device to find.
    if (config.getCC_Units() < 2) return nullptr;

    uint32_t unique = 0;
    int resBegin = 0, resEnd = 0;
    {
      std::unique_ptr<WkrConfigPage> u0(config.getConfigPage(0));
      if (!u0) return nullptr;
      auto* c = static_cast<WkrControllerConfigPage*>(u0.get());
      unique = uint32_t(c->getCT_UniqueId());
      resBegin = c->getCT_ReservedInBeginning();
      resEnd = int(c->getCT_ReservedInEnd());
      // The legacy field counts only when the first one reads 0; with 0 in both, nothing is
      // reserved at the end.
      if (resEnd == 0) resEnd = c->getCT_ReservedInEndLegacy();
    }
    int phys = cf.getCF_cPhysArrays(), raid10 = cf.getCF_MaxRAID10(), buses = cf.getCF_MaxBusPerSystem();
    int raid0 = cf.getCF_MaxMemberPerRAID0(), pool = cf.getCF_MaxSparesInPool(), perRaid = cf.getCF_MaxSparesPerRAID();

    trace("new TevoAdapterFeatures\n");
    auto* f = new TevoAdapterFeatures();
    setFeatures(f, cf);
    trace("new TevoAdapter\n");
    // The number of configurable drives is the spare pool plus the members of one RAID 0: a pool
    // of 2 and 10 members give 12.
    auto* a =
        new TevoAdapter(512, adapterId, EnumControllerStatus(0), "", "", "", 0x7FFFFFFF, phys, phys, raid10, buses, 15,
                        raid0, 4, pool + raid0, pool, perRaid, uint16_t(TevoAdapter::getAdapterIDtoIOCMap(adapterId)),
                        unique, path, f, resBegin, resEnd);
    a->addChild(f);
    // Several limits fall back to a fixed value when the page reports 0: 5 here, 4 for the RAID
    // members and 7 for simple volumes.
    a->maxSmpPages = cf.getCF_MaxSmpPages() ? cf.getCF_MaxSmpPages() : 5;
    a->maxTotalRAIDMembers = cf.getCF_MaxRAIDMembers() ? cf.getCF_MaxRAIDMembers() : 4;
    a->maxRaid0Members = cf.getCF_MaxMemberPerRAID0();
    a->maxRaid1Members = cf.getCF_MaxMemberPerRAID1();
    a->maxRaid10Members = cf.getCF_MaxMemberPerRAID10();
    a->maxStripeSize = 64;
    a->minStripeSize = 16;
    a->maxSimpleVolumes = cf.getCF_MaxSimpleVolumeCount() ? cf.getCF_MaxSimpleVolumeCount() : 7;
    // Has to be set before walkUnits, which decides by it when to fetch the next reply.
    a->unitsPerPage = cf.getCF_CF_cCCUnitsPerPage();
    // A controller without any RAID level gets no array limits. This stands after setFeatures and
    // the fallbacks above, otherwise the member default of 4 and the reported features 11, 13, 16
    // and 20 would overwrite the zeros.
    if (cf.getCF_RaidDefinitions() == 0) {
      a->maxTotalRAIDMembers = a->maxRaid0Members = a->maxRaid1Members = a->maxRaid10Members = 0;
      a->maxArrays = a->maxSpannedArrays = a->maxLogicalDrives = a->maxDevicesPerArray = 0;
      a->maxGlobalSpares = a->maxAssignedSparesPerArray = a->maxConfiguredDrives = 0;
      for (int n : {11, 16, 20, 13}) a->setFeature(FeatureEnum(n), 0);
    }
    trace("new TevoConfig\n");
    auto* tevoConfig = new TevoConfig(0);
    // Added at once, so that the early returns below leave it owned by the adapter.
    a->addChild(tevoConfig);

    std::unique_ptr<WkrConfigPage> adapterUnit;
    for (unsigned i = 1; i < config.getCC_Units(); ++i) {
      std::unique_ptr<WkrConfigPage> u(config.getConfigPage(i));
      if (u && u->getUT_Qualifier() == 2) {
        adapterUnit = std::move(u);
        break;
      }
    }
    // Without an adapter unit neither the PCI ids nor the interface are known, so the adapter is
    // returned with only its features and an empty config.
    if (!adapterUnit) return a;
    auto* page = static_cast<WkrAdapterConfigPage*>(adapterUnit.get());
    a->pciDeviceID = page->getAT_PCIDeviceId();
    a->pciVendorID = page->getAT_PCIVendorId();
    a->pciSubVendor = page->getAT_PCISubVendorId();
    a->pciSubDevice = page->getAT_PCISubsystemId();
    a->pciBus = page->getAT_PCIBus();
    a->pciSlot = page->getAT_PCIDevice();
    a->pciFunction = page->getAT_PCIDevFunct();
    a->physicalSlot = page->getAT_PCIDevice();
    matchModel(a, driverName);
    if (page->getAT_PhysInterface() == 5) {
      // On interface 5, status 1 ends the scan with no channels or disks, while status 2 is only
      // noted and the scan goes on.
      if (page->getAT_Status() == 1) {
        a->setAdapterStatus(EnumControllerStatus(1));
        return a;
      }
      if (page->getAT_Status() == 2) a->recoveredConfigErrors = true;
    }
    bool csmi = false, bios = false;
    addChannels(a, page, csmi, bios);
    // Copied out first, since the reset of adapterUnit frees the object that page points to.
    unsigned physInterface = page->getAT_PhysInterface();
    adapterUnit.reset();

    walkUnits(a, config, physInterface, tevoConfig, shown);
    if (csmi) csmiVersions(a, bios);
    if (a->channelType == 4) {
      // Each phy leaves its smart pointer through release and belongs to the adapter from then on.
      // A failed query just leaves the adapter without phys.
      CSMIGetPhyInfo info(adapterId);
      if (info.isCommandOK())
        for (int i = 0; i < info.getPhyCount(); ++i)
          if (auto phy = info.getPhy(uint8_t(i))) a->addChild(phy.release());
    }
    if (cf.getCF_DDFDriveSizeCoercion() != 0) coerceDrives(a);
    return a;
  }
};

// The result belongs to the caller, who frees an unwanted one with deleteAllChildren followed by
// delete, as buildSystem does.
TevoAdapter* TevoAdapter::build(int adapterId, const char* driverName, const TevoAdapter* shown) {
  return TevoAdapterBuilder::build(adapterId, driverName, shown);
}
