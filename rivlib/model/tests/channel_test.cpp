/*
 * Checks the channel kinds and the SAS phy: which addresses a channel answers to, what its setters
 * return, how each kind is written, and in what order a filtered list gives them. A channel takes
 * its adapter id through a pointer, so the adapter has to exist as long as its channels are
 * compared. The list case builds a small heap tree under a System on the stack and frees it at the
 * end.
 */
#include <gtest/gtest.h>

#include <string>

#include "Channel.h"
#include "Writer.h"

namespace {

// Gives the text the writer makes of one object. The one-byte buffer is replaced through its
// address, and the block ends the writer before the text is read.
std::string channelText(const RaidObject& o) {
  char* text = new char[1];
  {
    XMLWriter w(&text);
    w.writeObject(o);
  }
  std::string out(text);
  delete[] text;
  return out;
}

TEST(Channels, AddressKindsAndSetters) {
  Adapter adapter(0, 0, EnumControllerStatus(0), "", "", "", 0, false, 0, 0, 0, 0, 0, 0, 0);
  SCSIChannel scsi(&adapter, 2, 7, EnumSpeed(3));
  SATAChannel sata(&adapter, 1, EnumSpeed(5), 4);
  SASChannel sas(&adapter, 0, EnumSpeed(6));
  Addr at(0, RIV_NOT_SET, RIV_NOT_SET, 2, RIV_NOT_SET);
  EXPECT_TRUE(scsi == at);
  // The chunk id is not compared, but a set device id keeps the address from matching the channel.
  at.setChunkID(1);
  EXPECT_TRUE(scsi == at);
  EXPECT_FALSE(scsi == Addr(0, RIV_NOT_SET, RIV_NOT_SET, 2, 5));
  EXPECT_FALSE(scsi == Addr(1, RIV_NOT_SET, RIV_NOT_SET, 2, RIV_NOT_SET));
  EXPECT_FALSE(Channel() == Addr(0, RIV_NOT_SET, RIV_NOT_SET, 0, RIV_NOT_SET));  // no adapter
  EXPECT_EQ(scsi.getChannelType(), 0);
  EXPECT_EQ(sata.getChannelType(), 1);
  EXPECT_EQ(sas.getChannelType(), 4);
  // These setters refuse with -1 and change nothing: the speed read below is still the 3 given at
  // construction.
  EXPECT_EQ(scsi.setTransferSpeed(EnumSpeed(1)).getReturn(), -1);
  EXPECT_EQ(scsi.setInitiatorID(1).getReturn(), -1);
  EXPECT_EQ(sata.setTransferSpeed(EnumSpeed(1)).getReturn(), -1);
  EXPECT_EQ(sas.setTransferSpeed(EnumSpeed(1)).getReturn(), -1);
  EXPECT_EQ(scsi.getTransferSpeed(), 3);
  EXPECT_TRUE(sas.isInstanceOf("Channel"));
  EXPECT_TRUE(sas.isInstanceOf("SASChannel"));
  EXPECT_FALSE(sas.isInstanceOf("SATAChannel"));
  SCSIChannel copy(scsi);
  EXPECT_TRUE(copy == scsi);
  EXPECT_EQ(copy.getParent(), nullptr);

  const struct {
    const RaidObject* channel;
    const char* text;
  } cases[] = {
      {&scsi, "<Channel channelID =\"2\" type =\"scsi\" initiatorID =\"7\" transferSpeed =\"3\"/>"},
      {&sata, "<Channel channelID =\"1\" type =\"sata\" transferSpeed =\"5\" ports =\"4\"/>"},
      {&sas, "<Channel channelID =\"0\" type =\"sas\" transferSpeed =\"6\"/>"},
  };
  for (const auto& c : cases) EXPECT_EQ(channelText(*c.channel), c.text);
}

TEST(Channels, ResultListsSortScsiAndSataButNotSas) {
  System root;
  auto* adapter = new Adapter(0, 0, EnumControllerStatus(0), "", "", "", 0, false, 0, 0, 0, 0, 0, 0, 0);
  root.addChild(adapter);
  auto* scsi3 = new SCSIChannel(adapter, 3, 7, EnumSpeed(0));
  auto* scsi1 = new SCSIChannel(adapter, 1, 7, EnumSpeed(0));
  auto* sas5 = new SASChannel(adapter, 5, EnumSpeed(0));
  auto* sas2 = new SASChannel(adapter, 2, EnumSpeed(0));
  // The channels are added as 3, 5, 1, 2. The SCSI list comes back sorted with 1 first, while the
  // SAS list keeps tree order with 5 before 2.
  for (RaidObject* c : {static_cast<RaidObject*>(scsi3), static_cast<RaidObject*>(sas5),
                        static_cast<RaidObject*>(scsi1), static_cast<RaidObject*>(sas2)})
    adapter->addChild(c);
  FilterCollection scsi(&root);
  scsi.apply("SCSIChannel", true);
  ASSERT_EQ(scsi.size(), 2);
  EXPECT_EQ(scsi.elementAt(0), scsi1);
  FilterCollection sas(&root);
  sas.apply("SASChannel", true);
  ASSERT_EQ(sas.size(), 2);
  EXPECT_EQ(sas.elementAt(0), sas5);
  Addr at(0, RIV_NOT_SET, RIV_NOT_SET, 2, RIV_NOT_SET);
  EXPECT_EQ(root.getObject(at), sas2);
  root.deleteAllChildren();
}

TEST(Channels, PhyWritesItsAttributesAndLeavesItsAddressesAlone) {
  // The address literal is split because a hex escape takes in every hex digit that follows it. In
  // the output the byte 0xC1 appears as A, 0x41, which is the same byte without its top bit, while
  // the field keeps 0xC1.
  SASPhy phy(3,
             "\xC1"
             "500",
             1, 2, 4, "5001", 5, 6, EnumSASDeviceType(1), EnumSASNegotiatedLinkRate(9), EnumSASProgrammedLinkRate(8),
             EnumSASProgrammedLinkRate(10), EnumSASHardwareLinkRate(8), EnumSASHardwareLinkRate(10), 2, true, 7,
             EnumSASRoutingType(1));
  EXPECT_EQ(channelText(phy),
            "<SASPhy phyID =\"3\" SASaddress =\"A500\" initiatorProtocols =\"1\" targetProtocols =\"2\" "
            "attachedPhyID =\"4\" attachedSASaddress =\"5001\" attachedInitiatorProtocols =\"5\" "
            "attachedTargetProtocols =\"6\" attachedDeviceType =\"1\" negPhyLinkRate =\"9\" progMinPhyLinkRate =\"8\" "
            "progMaxPhyLinkRate =\"10\" hwMinPhyLinkRate =\"8\" hwMaxPhyLinkRate =\"10\" phyChangeCount =\"2\" "
            "virtualPhy =\"true\" pathTimeout =\"7\" routingType =\"1\"/>");
  EXPECT_EQ(phy.sasAddress,
            "\xC1"
            "500");
  EXPECT_FALSE(phy == Addr(0));
  Adapter adapter;
  adapter.addChild(new SASPhy(phy));
  // The caller owns the vector but not the phys in it, which belong to the adapter and go with
  // deleteAllChildren.
  std::unique_ptr<std::vector<RaidObject*>> phys(adapter.getSASPhys());
  EXPECT_EQ(phys->size(), 1u);
  adapter.deleteAllChildren();
}

}  // namespace
