// A tree of every node class on two controllers, and a root whose
// "buildConfig" command activates that tree, for the object tree and root
// tests, the fuzz target and the benchmark.
#pragma once

#include <string>

#include "ApiMethod.h"
#include "RivTree.h"
#include "RivlibC.h"
#include "SesPages.h"

namespace rivtest {

// A root that names itself as the FSA build's does.
class FsaNamedRivlib : public RivlibC {
 public:
  // Nothing else is overridden, so apart from the type name this root behaves as a plain RivlibC.
  RIV_TYPE_NAME("FsaRivlib", RivlibC)
};

// Combines a serializable object with the removable-media interface, so one attachment is both
// written out and queried. The written value and isRemovableMedia() are separate constants and
// must be kept in agreement.
class RemovableAttachment : public SerializableC, public RemovableMediaInfo {
 public:
  RIV_TYPE_NAME("TestDriveAttach", SerializableC)
  void writeTo(WriterC* w) const override { w->write("removable", true); }
  bool isRemovableMedia() const override { return true; }
};

// The pages of the fixture's SES-2 enclosure: a slot type of two elements
// (one with four SAS phys) and a power-supply type of one.
struct SesFixturePages {
  // index() passes raw pointers into these vectors, so they must not be resized or destroyed while
  // an enclosure still uses them.
  Page p0, p1, p2, p7, p10;
  // The pages must agree with one another. Page 1 declares two elements of the first type and one
  // of the second, so pages 2 and 7 carry one overall entry plus one per element: three entries,
  // then two.
  SesFixturePages() {
    p0 = sesPage0({0x00, 0x01, 0x02, 0x07, 0x0A, 0x0E, 0x80, 0x03});
    p1 = sesPage1({{0x17, 2, "Array"}, {0x02, 1, "PSU"}});
    p2 = sesPage2({{0x11, 0x80000001, 0x22}, {0x33, 0x44}});
    p7 = sesPage7({{"", "Slot 00", ""}, {"Power", "PSU A"}});
    p10 = sesPage10({Page{0x06, 2, 0, 0}, sesSasDescriptor(4, 7, 0), sesSasDescriptor(1, 8, 1)});
  }
  void index(Ses2EnclosureC& e) {
    e.InitPage0(p0.data(), p0.size());
    e.InitPage1(p1.data(), p1.size());
    e.InitPage2(p2.data(), p2.size());
    e.InitPage7(p7.data(), p7.size());
    e.InitPage10(p10.data(), p10.size());
    // Comes last, after all five pages have been handed over.
    e.AddSesChildren();
  }
};

// Builds parents before children, since each constructor takes the node it hangs from. Pointers
// are kept only where later lines need them. The result isn't the current system until
// activateSystem() is called with it.
inline SystemC* buildFixtureSystem(RivlibC* root) {
  SystemC* sys = new SystemC(root);

  AdapterC* a0 =
      new AdapterC(sys, EnumAdapterType(1), 0, EnumControllerStatus(0), "BIOS 1.0", "FW 2.1", "drv 3", 3, false);
  a0->vendor = "Zdx";
  // The quotes here and the angle brackets in the logical drive name "data<1>" are characters that
  // XML output has to escape.
  a0->model = "Model \"A\"";
  a0->installedMemory = 256;
  a0->features.set("maxGlobalSpares", 8);
  a0->features.set("featRaid6", 1);
  ArrayC* array = new ArrayC(a0, 0);
  ScsiChannelC* ch0 = new ScsiChannelC(a0, 0, EnumSpeed(80), 7, false, false);
  SasChannelC* ch1 = new SasChannelC(a0, 1, EnumSpeed(300), false, true);
  HardDriveC* d0 =
      new HardDriveC(ch0, new ScsiDeviceInterfaceC(EnumSpeed(80), 0, 0, 0, EnumChannelType(0)), 1000, array, "SEAG",
                     "ST1", "0001", EnumSpareType(0), "SN0", "FRU0", EnumPhysicalDeviceState(0), EnumClusterState(0));
  d0->setWwn(0x11223344, 0x5566778C);
  HardDriveC* d1 =
      new HardDriveC(ch0, new ScsiDeviceInterfaceC(EnumSpeed(80), 1, 0, 0, EnumChannelType(0)), 2000, array, "SEAG",
                     "ST1", "0001", EnumSpareType(0), "SN1", "", EnumPhysicalDeviceState(5), EnumClusterState(0));
  // Unlike the two drives before it, this one belongs to no array and sits on the SAS channel.
  HardDriveC* d2 = new HardDriveC(ch1, new SasDeviceInterfaceC(EnumSpeed(300), 2, 1, 0), 4000, nullptr, "HITA", "HUS",
                                  "A1", EnumSpareType(1), "SN2", "", EnumPhysicalDeviceState(0), EnumClusterState(0));
  d2->smart = SmartInfoC(true, true, false);
  d2->attach(new RemovableAttachment);
  new TapeDriveC(ch0, new ScsiDeviceInterfaceC(EnumSpeed(40), 4, 0, 1, EnumChannelType(0)), "TAPE", "T1", "9", "TSN",
                 "", EnumPhysicalDeviceState(0), EnumClusterState(0));
  new CDROMDriveC(ch0, new ScsiDeviceInterfaceC(EnumSpeed(40), 5, 0, 5, EnumChannelType(0)), "CD", "C1", "1", "", "",
                  EnumPhysicalDeviceState(0), EnumClusterState(0));
  // A device with no interface object, so code that walks the tree must cope with a null
  // interface.
  PhysicalDeviceC* odd = new PhysicalDeviceC(ch1, nullptr, EnumPhysicalDeviceType(7), "ODD", "X", "", "", "",
                                             EnumPhysicalDeviceState(0), EnumClusterState(0));
  odd->unsupportedDeviceReason = 3;
  SafteEnclosureC* enc = new SafteEnclosureC(ch0, new ScsiDeviceInterfaceC(EnumSpeed(40), 6, 0, 3, EnumChannelType(0)),
                                             "ENCL", "E1", "2", "ESN", "");
  enc->speakerPresent = true;
  SafteFanC* fan = new SafteFanC(enc, SafteFanC::STATUS(0), EnclosureItemC::AUTO_NUMBER);
  fan->setFru(new EnclosureFru{"PN1", "FSN1", "Vend", "2005-01", "fan"});
  new SafteFanC(enc, SafteFanC::STATUS(1), EnclosureItemC::AUTO_NUMBER);
  new SaftePowerSupplyC(enc, SaftePowerSupplyC::STATUS(0), EnclosureItemC::AUTO_NUMBER);
  new SafteSlotC(enc, 0, 0x05, EnclosureItemC::AUTO_NUMBER);
  SafteTempSensorC* temp = new SafteTempSensorC(enc, 0, false, EnclosureItemC::AUTO_NUMBER);
  temp->setTemperature(80);

  // An SES-2 enclosure on the SAS channel, its pages kept for the process's life.
  static SesFixturePages sesPages;
  // The static pages are built on the first call and shared by the enclosures of all later
  // fixtures, so they must stay unmodified.
  Ses2EnclosureC* ses =
      new Ses2EnclosureC(ch1, new SasDeviceInterfaceC(EnumSpeed(300), 9, 0, 0x0D), "ZDRX", "JBOD", "0100", "ES1", "");
  sesPages.index(*ses);
  LogicalDriveC* ld0 = new LogicalDriveC(a0, array, 0, EnumRaidLevel(5), 1744, 872, EnumLogicalDeviceState(0), false);
  ld0->logicalName = "data<1>";
  // Both array members are linked to the logical drive explicitly, which is possible only once it
  // exists.
  d0->addAssignment(ld0);
  d1->addAssignment(ld0);
  LogicalDriveC* ld1 = new LogicalDriveC(a0, nullptr, 1, EnumRaidLevel(0), 100, 0, EnumLogicalDeviceState(0), false);
  ld1->osPartition = 2;
  // Places the second logical drive on top of the first, so ld0 has to be created earlier. The
  // chunk's 100 blocks match ld1's size.
  new LogicalDriveDataChunk(ld1, ld0, 0, 100, 0, EnumChunkState(0));
  // Starts at 0 and spans 4000, the full size given to this drive.
  new HardDriveChunk(d2, 0, 4000, EnumChunkType(1), 0, EnumChunkState(0));
  unsigned char phy[64] = {};
  phy[20] = 3;
  phy[12] = 0x5C;
  // The phy's constructor takes no parent, so it has to be added to the controller by hand.
  a0->addChild(new SasPhyC(SasPhyC::fsaPhyEntity, phy), true);

  // The second controller carries the ATA, SATA and Fibre Channel kinds that the first lacks, with
  // one drive on each and no arrays.
  AdapterC* a1 = new AdapterC(sys, EnumAdapterType(2), 1, EnumControllerStatus(1), "B", "F", "D", -1, true);
  a1->battery.status = 2;
  a1->battery.fullCapacity = 500;
  AtaChannelC* ata = new AtaChannelC(a1, 0, EnumSpeed(133), false, false);
  SataChannelC* sata = new SataChannelC(a1, 1, EnumSpeed(150), false, false);
  FibreChannelC* fc = new FibreChannelC(a1, 2, EnumSpeed(200), true, false);
  new HardDriveC(ata, new AtaDeviceInterfaceC(EnumSpeed(133), true), 500, nullptr, "WD", "W1", "1", EnumSpareType(0),
                 "A0", "", EnumPhysicalDeviceState(0), EnumClusterState(0));
  new HardDriveC(sata, new SataDeviceInterfaceC(EnumSpeed(150), 3, 0, 0), 600, nullptr, "WD", "W2", "1",
                 EnumSpareType(0), "S0", "", EnumPhysicalDeviceState(0), EnumClusterState(0));
  new HardDriveC(fc, new FibreDeviceInterfaceC(EnumSpeed(200)), 700, nullptr, "WD", "W3", "1", EnumSpareType(0), "F0",
                 "", EnumPhysicalDeviceState(0), EnumClusterState(0));
  return sys;
}

// "buildConfig" on the root: builds the fixture and makes it current.
class FixtureBuildConfig : public ApiBuildConfig {
 public:
  FixtureBuildConfig(RivlibC* root, int code = 0) : ApiBuildConfig(root), root(root), code(code) {}
  // The new tree is activated even when code reports a failure. Each call builds another tree, so
  // node pointers taken earlier refer to the previous one.
  int buildConfig(ApiParameterWriter&) override {
    ++builds;
    root->activateSystem(buildFixtureSystem(root));
    return code;
  }
  RivlibC* root;
  int code;
  // Counts calls, which lets a test tell a rebuild from a reused tree.
  int builds = 0;
};

// "getControllerCount" on the root: counts the current system's controllers.
class FixtureControllerCount : public ApiGetControllerCount {
 public:
  FixtureControllerCount(RivlibC* root, int code = 0) : ApiGetControllerCount(root), root(root), code(code) {}
  int getControllerCount(unsigned long& count, ApiParameterWriter&) override {
    std::vector<StorObjectC*> controllers;
    // Before the first buildConfig there may be no current system. The list then stays empty and
    // the count is 0, while the returned code is still the configured one.
    if (root->getSystem() != nullptr) root->getSystem()->getChildren(controllers, "Controller", false, true);
    count = controllers.size();
    return code;
  }
  RivlibC* root;
  int code;
};

}  // namespace rivtest
