// Sample host records shared by the record and buffer tests.
#pragma once

#include <pi/pi.h>

namespace pisamples {

// Builds fixed sample records, the small ones going into the larger: properties into logical
// drives, levels and operations, and those into the full operation. Each function returns a new
// record by value, so a test can change its own without affecting others. The functions are inline
// because several test sources include this header. Ids, counts and order are expected by the
// record tests and also determine the bytes of the fuzz seeds, so a change here reaches both.
inline PI::CProperty TextProperty() {
  PI::CProperty p(PI::PROP_NAME, true);
  p.SetValue(std::string("Array \"one\"\n\xC3\xA9"));
  p.SetSizeLimits(1, 15);
  p.SetHelpID(23049);
  p.SetIconID(24035);
  p.SetFlag(1);
  return p;
}

// One property for each value form, and a last one that has a type but no value.
inline std::vector<PI::CProperty> EveryPropertyForm() {
  std::vector<PI::CProperty> out;
  out.push_back(TextProperty());
  PI::CProperty b(PI::_PROPERTY_ID(30161), false);
  b.SetValue(true);
  out.push_back(b);
  PI::CProperty u(PI::_PROPERTY_ID(30126), false);
  // All eight bytes differ, so a value that is cut to 32 bits or has its halves swapped is
  // noticed.
  u.SetValue(0xFEDCBA9876543210ULL);
  out.push_back(u);
  PI::CProperty f(PI::_PROPERTY_ID(30041), false);
  f.SetValue(12.34f);
  out.push_back(f);
  PI::CProperty c(PI::PROP_STATUS, true);
  c.SetValue(40087, std::vector<int>{40086, 40087, -1});
  out.push_back(c);
  PI::CProperty r(PI::PROP_POLL_INTERVAL, true);
  r.SetValue(2, 2, 255, 1u);
  r.SetUnits(PI::UNITS_SECONDS);
  out.push_back(r);
  PI::CProperty il(PI::PROP_ACTIVITY, false);
  il.SetValue(std::vector<int>{40102, 40104}, std::vector<int>{40102, 40104, 40096});
  out.push_back(il);
  PI::CProperty ul(PI::_PROPERTY_ID(30165), false);
  // Covers both ends of the range, 0 and the largest 64-bit number.
  ul.SetValue(std::vector<unsigned long long>{1, 0, ~0ULL});
  out.push_back(ul);
  PI::CProperty none(PI::_PROPERTY_ID(30120), false);  // no value at all
  // Sets the declared type alone; the value form stays unknown because SetValue is never called.
  none.SetType(PI::PROPTYPE_U64);
  out.push_back(none);
  return out;
}

// The number n goes into id, event id, time, texts and source, so two samples differ in all of
// these. SampleEvent(4) has event id 10004 and the last text "text 6 of 4".
inline PI::CEvent SampleEvent(int n) {
  PI::CEvent e;
  e.SetID((283ULL << 48) | unsigned(n));
  e.SetEventID(10000 + n);
  e.SetSeverity(PI::SEV_WARNING);
  e.SetTime(1700000000000ULL + unsigned(n));
  for (int i = 0; i < PI::CEvent::TEXT_COUNT; ++i)
    e.SetText(i, "text " + std::to_string(i) + " of " + std::to_string(n));
  e.SetSource("host-" + std::to_string(n));
  return e;
}

inline PI::CLogicalDrive SampleLogicalDrive() {
  PI::CLogicalDrive d;
  d.SetLevel(40009);
  d.SetStripeSize(40053);
  d.SetSize(1ULL << 40);
  d.SetSizeUnits(21006);
  d.AddProperty(TextProperty());
  PI::CProperty opt(PI::_PROPERTY_ID(30047), true);
  opt.SetValue(40087, std::vector<int>{40086, 40087});
  d.AddProperty(opt);
  for (int s = 0; s < 2; ++s) {
    PI::CContainer c;
    // Two spans of three drives: the ids end in offsets 0, 1, 2 for the first and 10, 11, 12 for
    // the second, so no drive appears twice.
    for (int i = 0; i < 3; ++i) c.AddDrive(PI::CDrive(0x11A000000000000ULL + unsigned(10 * s + i), 64, 1000000));
    d.AddContainer(c);
  }
  d.AddContainer(PI::CContainer());  // an empty span
  d.AddGHS(0x11A0000000000077ULL);
  d.AddDHS(0x11A0000000000078ULL);
  d.AddDHS(0x11A0000000000079ULL);
  return d;
}

inline PI::CLevel SampleLevel() {
  PI::CLevel l;
  l.SetLevel(40018);
  l.m_DefaultStripeSize = 40053;
  l.m_MinDrives = 4;
  l.m_MaxDrives = 16;
  l.m_MinSpans = 2;
  l.m_MaxSpans = 8;
  l.m_MinSize = 2048;
  // The largest 64-bit value, as an edge case for whatever stores or converts the size.
  l.m_MaxSize = ~0ULL;
  l.m_SizeUnits = 21006;
  l.AddStripeSize(40051);
  l.AddStripeSize(40053);
  l.AddProperty(TextProperty());
  return l;
}

// An operation that carries something in every list.
inline PI::COperation FullOperation() {
  PI::COperation op(PI::OP_CREATE_LOGICAL_DRIVE);
  op.SetTextID(50000);
  op.SetType(PI::OPTYPE_LOGICAL_DRIVES);
  op.SetAccessType(PI::ACCESS_CHANGE);
  op.SetJobType(PI::JOB_BACKGROUND);
  op.SetConfirmationType(PI::CONF_CONFIRM);
  op.SetConfirmationID(22005);
  op.SetExtra(-1);
  op.SetActionType(7);
  op.SetFlag(1);
  for (const PI::CProperty& p : EveryPropertyForm()) op.AddProperty(p);
  op.AddLogicalDrive(SampleLogicalDrive());
  // A drive with nothing set follows the full one, so lists are also tried with a default record.
  op.AddLogicalDrive(PI::CLogicalDrive());
  op.AddLevel(SampleLevel());
  op.AddMigration(PI::CMigration(40007, 40018));
  op.AddMigration(PI::CMigration(40014, 40014));
  op.AddEvent(SampleEvent(1));
  op.AddEvent(SampleEvent(2));
  return op;
}

inline PI::CObject SampleObject() {
  PI::CObject o((282ULL << 48) | 5, PI::OBJ_ADAPTER_SAS);
  // These ids carry 282 above bit 48 and a running number below: 0 for the parent, 5 for the
  // object, 6 and 7 for the children.
  o.AddParent(282ULL << 48);
  o.AddChild((282ULL << 48) | 6);
  o.AddChild((282ULL << 48) | 7);
  o.SetChangeCounter(42);
  o.SetBusy(1);
  return o;
}

}  // namespace pisamples
