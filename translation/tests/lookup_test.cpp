// The lookup rule through the public GetID overloads, on small tables, and
// the keyed index of the member tables checked against the in-order rule.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DataStructure.h"

using API_TRANSLATION_LAYER::DataStructure;
using API_TRANSLATION_LAYER::PIQuorID;
using API_TRANSLATION_LAYER::PIQuorTable;

namespace {

// One GetID call with its expected result. With toPI set, key is matched against m_QUORValue and
// the answer is m_PIValue; otherwise the two columns swap roles. RunCases turns each entry into
// one call and uses what as the failure message.
struct Lookup {
  const char* what;
  int key;
  bool toPI;
  const char* context;  // null: the overload without context
  int expected;
};

// The rule written as the plain in-order scan, to check the index against.
int Reference(const PIQuorTable& t, int key, bool toPI, const std::string& context) {
  // A negative key is refused before any row is read, so a row whose key column holds -7 cannot be
  // found. Negative values in the result column are still returned: key 1005 yields -5.
  if (key < 0) return -1;
  int result = -1;
  for (const PIQuorID& r : t) {
    if ((toPI ? r.m_QUORValue : r.m_PIValue) != key) continue;
    const int candidate = toPI ? r.m_PIValue : r.m_QUORValue;
    if (r.m_Context == context) return candidate;
    // No early return here: a later exact row must still be able to win, and a later empty row
    // overwrites an earlier one. Key 1002 with "PROCESSOR" therefore ends at 30004, not 30003.
    // When the asked context is itself empty, the exact test above returns the first empty row
    // instead.
    if (r.m_Context.empty()) result = candidate;
  }
  return result;
}

void RunCases(DataStructure& ds, PIQuorTable& table, const std::vector<Lookup>& cases) {
  for (const Lookup& c : cases) {
    // A null context selects the overload without one. An empty string is not null and goes
    // through the overload with a context.
    const int got = c.context ? ds.GetID(table, c.key, c.toPI, c.context) : ds.GetID(table, c.key, c.toPI);
    EXPECT_EQ(c.expected, got) << c.what;
  }
}

}  // namespace

TEST(Lookup, ContextRowBeatsTheEmptyFallback) {
  DataStructure ds;
  PIQuorTable t = {
      {30001, 1001, "ADAPTER"},      {30002, 1001, ""},     {30003, 1002, ""}, {30004, 1002, ""}, {30005, 1003, ""},
      {30006, 1003, "LOGICALDRIVE"}, {30007, 1004, "PORT"}, {-5, 1005, ""},    {30009, -7, ""},
  };
  RunCases(ds, t,
           {
               {"exact row first", 1001, true, "ADAPTER", 30001},
               {"other context falls back", 1001, true, "PORT", 30002},
               {"no context takes the empty row", 1001, true, nullptr, 30002},
               {"later empty row wins for an unknown context", 1002, true, "PROCESSOR", 30004},
               {"first empty row wins without context", 1002, true, nullptr, 30003},
               {"exact row after an empty row", 1003, true, "LOGICALDRIVE", 30006},
               {"only other contexts", 1004, true, "ADAPTER", -1},
               {"only other contexts, no context", 1004, true, nullptr, -1},
               {"row carrying -5 as its result", 1005, true, nullptr, -5},
               {"negative key", -7, true, nullptr, -1},
               {"negative key with a context", -7, true, "ADAPTER", -1},
               {"unknown key", 4711, true, "", -1},
               {"host to legacy, exact", 30006, false, "LOGICALDRIVE", 1003},
               {"host to legacy, empty context", 30005, false, "", 1003},
               {"host to legacy, row key negative", -5, false, nullptr, -1},
           });
}

TEST(Lookup, ListFormStopsAtTheFirstResultOfZeroOrMore) {
  DataStructure ds;
  PIQuorTable two[2] = {
      {{0, 10, ""}, {5, 11, ""}},
      {{7, 10, ""}, {8, 12, ""}, {9, 13, "PORT"}},
  };
  // Zero counts as a hit, because only a negative result lets the search move on. Key 10 stops at
  // 0 in the first table and never reaches the 7 in the second.
  EXPECT_EQ(0, ds.GetID(2, two, 10, true));
  EXPECT_EQ(5, ds.GetID(2, two, 11, true, "ADAPTER"));
  EXPECT_EQ(8, ds.GetID(2, two, 12, true));
  // Key 13 gives -1 in the first table, so the second one is asked with the same context.
  EXPECT_EQ(9, ds.GetID(2, two, 13, true, "PORT"));
  EXPECT_EQ(-1, ds.GetID(2, two, 13, true));
  // A count of zero or less asks no table and yields -1, although two does hold key 10.
  EXPECT_EQ(-1, ds.GetID(0, two, 10, true));
  EXPECT_EQ(-1, ds.GetID(-1, two, 10, true, "PORT"));
}

TEST(Lookup, MemberTableIndexAgreesWithTheInOrderRule) {
  DataStructure ds;
  // The fixed seed gives the same rows on every run, so a mismatch can be reproduced.
  std::mt19937 rng(1234);
  // The empty context is listed twice, so about a third of the rows are fallback rows.
  const char* contexts[] = {"", "", "ADAPTER", "PORT", "LOGICALDRIVE", "5003"};
  std::vector<PIQuorID> rows;
  for (int i = 0; i < 300; ++i) {
    // Both columns range from -2 to 37. With 300 rows over 40 values, most keys repeat several
    // times, which is what makes the row order matter.
    rows.push_back({static_cast<int>(rng() % 40) - 2, static_cast<int>(rng() % 40) - 2, contexts[rng() % 6]});
  }
  PIQuorTable& member = ds.m_vecPropertyValue;
  ds.FillTable(member, rows.data(), rows.size());
  const PIQuorTable copy = member;  // not a member: looked up by scanning
  const char* asked[] = {"", "ADAPTER", "PORT", "LOGICALDRIVE", "5003", "PROCESSOR"};
  // Keys run from -3 to 39 and so pass both ends of the row values: -3, 38 and 39 occur in no row.
  for (int key = -3; key < 40; ++key) {
    for (bool toPI : {true, false}) {
      for (const char* ctx : asked) {
        ASSERT_EQ(Reference(copy, key, toPI, ctx), ds.GetID(member, key, toPI, ctx))
            << key << " " << toPI << " " << ctx;
      }
    }
  }
  // Rows appended behind the index's back are still looked up correctly.
  member.push_back({77, 88, ""});
  // 88 lies above every generated value, so only the appended row can answer 77. The same must
  // hold once the index has been rebuilt.
  EXPECT_EQ(77, ds.GetID(member, 88, true));
  ds.IndexTable(member);
  EXPECT_EQ(77, ds.GetID(member, 88, true));
}

TEST(Lookup, FillTableReplacesRatherThanAppends) {
  DataStructure ds;
  const PIQuorID rows[] = {{1, 2, ""}, {3, 4, "ADAPTER"}};
  ds.FillTable(ds.m_vecUnits, rows, 2);
  ds.FillTable(ds.m_vecUnits, rows, 2);
  EXPECT_EQ(2u, ds.m_vecUnits.size());
  // A null row pointer is accepted together with a count of 0 and empties the table.
  ds.FillTable(ds.m_vecUnits, nullptr, 0);
  EXPECT_TRUE(ds.m_vecUnits.empty());
  EXPECT_EQ(-1, ds.GetID(ds.m_vecUnits, 2, true));
}

TEST(Lookup, DefaultInitializeNeverDoublesATable) {
  DataStructure ds;
  std::vector<size_t> sizes;
  // Sizes are taken before the explicit call, so a DefaultInitialize that appended to filled
  // tables would show up as a larger size.
  for (const PIQuorTable& t : ds.m_Tables) sizes.push_back(t.size());
  ds.DefaultInitialize();
  for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], ds.m_Tables[i].size()) << i;
}
