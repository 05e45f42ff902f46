// Cost of the translation lookups that run for every property, operation and
// event of every host request. Each iteration translates one key, cycling
// through every key of the table (hits) plus keys without a row (misses).
// The last benchmark is an in-order scan of the largest table, for scale.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "DataStructure.h"

using API_TRANSLATION_LAYER::DataStructure;
using API_TRANSLATION_LAYER::PIQuorTable;

namespace {

// Times translation lookups against one shared set of tables. A lookup benchmark gathers its keys
// from the table rows with Keys and passes them to Cycle, which makes one call per iteration. The
// shared DataStructure is built on the first call of Tables, which happens while keys are
// gathered, so its construction stays out of the lookup times; a separate benchmark measures
// construction on instances of its own.
DataStructure& Tables() {
  static DataStructure ds;
  return ds;
}

// legacySide picks the column the keys come from: m_QUORValue when true, m_PIValue when false.
// Repeated values are kept, so a value with three rows is looked up three times per pass. The two
// keys added at the end mean the result is not empty even for an empty table, which Cycle depends
// on.
std::vector<int> Keys(DataStructure::TableIndex t, bool legacySide) {
  std::vector<int> keys;
  for (const auto& row : Tables().m_Tables[t]) keys.push_back(legacySide ? row.m_QUORValue : row.m_PIValue);
  keys.push_back(0);       // no row
  keys.push_back(123456);  // no row
  return keys;
}

// keys must not be empty, because keys[0] is read before any size check. The callable's own type
// is the template parameter, so the compiler can inline the call instead of going through a
// function pointer.
template <typename F>
void Cycle(benchmark::State& state, const std::vector<int>& keys, F lookup) {
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(lookup(keys[i]));
    // Wraps with a comparison, which avoids a division in the timed loop. A table of 3 rows gives
    // 5 keys, so i runs from 0 to 4 and returns to 0.
    if (++i == keys.size()) i = 0;
  }
  // One iteration is one lookup, so the reported items per second are lookups per second.
  state.SetItemsProcessed(state.iterations());
}

void BM_GetPIErrorCode(benchmark::State& state) {
  Cycle(state, Keys(DataStructure::TBL_ERROR_CODES, true), [](int k) { return Tables().GetPIErrorCode(k); });
}
BENCHMARK(BM_GetPIErrorCode);

void BM_GetPIErrorCode_Context(benchmark::State& state) {
  const std::string ctx = "PHYSICALDRIVE";
  Cycle(state, Keys(DataStructure::TBL_ERROR_CODES, true), [&](int k) { return Tables().GetPIErrorCode(k, ctx); });
}
BENCHMARK(BM_GetPIErrorCode_Context);

void BM_GetPIPropertyID_Port(benchmark::State& state) {
  std::vector<int> keys = Keys(DataStructure::TBL_PROPERTY_ID_ISENUM, true);
  // Property IDs are spread over two tables, so the keys of both are joined. Each call of Keys
  // adds its own two absent keys, which makes four such entries per pass.
  for (int k : Keys(DataStructure::TBL_PROPERTY_ID_ISNOTENUM, true)) keys.push_back(k);
  const std::string ctx = "PORT";
  Cycle(state, keys, [&](int k) { return Tables().GetPIPropertyID(k, ctx); });
}
BENCHMARK(BM_GetPIPropertyID_Port);

void BM_GetQUORPropertyID_Adapter(benchmark::State& state) {
  std::vector<int> keys = Keys(DataStructure::TBL_PROPERTY_ID_ISENUM, false);
  for (int k : Keys(DataStructure::TBL_PROPERTY_ID_ISNOTENUM, false)) keys.push_back(k);
  const std::string ctx = "ADAPTER";
  Cycle(state, keys, [&](int k) { return Tables().GetQUORPropertyID(PI::_PROPERTY_ID(k), ctx); });
}
BENCHMARK(BM_GetQUORPropertyID_Adapter);

void BM_GetPropertyValue_Gated(benchmark::State& state) {
  const std::vector<int> keys = Keys(DataStructure::TBL_PROPERTY_VALUE, true);
  const std::string ctx = "PORT";
  // Only the key varies; the flag, the number and the context stay the same for every call.
  Cycle(state, keys, [&](int k) { return Tables().GetPropertyValue(k, true, 1045, ctx); });
}
BENCHMARK(BM_GetPropertyValue_Gated);

void BM_GetQUORPropertyValue(benchmark::State& state) {
  Cycle(state, Keys(DataStructure::TBL_PROPERTY_VALUE, false),
        [](int k) { return Tables().GetQUORPropertyValue(PI::_PROPERTY_VALUE(k)); });
}
BENCHMARK(BM_GetQUORPropertyValue);

void BM_GetPIEventID(benchmark::State& state) {
  Cycle(state, Keys(DataStructure::TBL_EVENT_ID, true), [](int k) { return Tables().GetPIEventID(k); });
}
BENCHMARK(BM_GetPIEventID);

void BM_GetQUOROperationID_LogicalDrive(benchmark::State& state) {
  const std::string ctx = "LOGICALDRIVE";
  Cycle(state, Keys(DataStructure::TBL_OPERATION_ID, false),
        [&](int k) { return Tables().GetQUOROperationID(PI::_OPERATION_ID(k), ctx); });
}
BENCHMARK(BM_GetQUOROperationID_LogicalDrive);

void BM_GetPIConfirmationID_Operation(benchmark::State& state) {
  const std::string ctx = "PHYSICALDRIVE";
  Cycle(state, Keys(DataStructure::TBL_CONFIRMATION_ID, true),
        [&](int k) { return Tables().GetPIConfirmationID(PI::_OPERATION_ID(k), ctx); });
}
BENCHMARK(BM_GetPIConfirmationID_Operation);

void BM_GetPISeverity(benchmark::State& state) {
  Cycle(state, Keys(DataStructure::TBL_SEVERITY, true), [](int k) { return Tables().GetPISeverity(k); });
}
BENCHMARK(BM_GetPISeverity);

void BM_GetPIUnits(benchmark::State& state) {
  Cycle(state, Keys(DataStructure::TBL_UNITS, true), [](int k) { return Tables().GetPIUnits(k); });
}
BENCHMARK(BM_GetPIUnits);

// For scale only: the same rule as an in-order scan of the 231-row table.
int Scan(const PIQuorTable& table, int key, bool toPI, const std::string& context) {
  // Rejects negative keys before the loop, so a row that stores -1 can never match.
  if (key < 0) return -1;
  int result = -1;
  for (const auto& row : table) {
    if ((toPI ? row.m_QUORValue : row.m_PIValue) != key) continue;
    const int candidate = toPI ? row.m_PIValue : row.m_QUORValue;
    // A row with the exact context ends the search, while a row without context is only
    // remembered, since an exact one may still follow. With rows 7 to 1 without context and 7 to 2
    // for PORT, key 7 gives 2 for PORT and 1 for ADAPTER. If several rows lack a context, the last
    // one wins, unless the requested context is itself empty, when the first is returned.
    if (row.m_Context == context) return candidate;
    if (row.m_Context.empty()) result = candidate;
  }
  return result;
}

void BM_LinearScanPropertyValue_Baseline(benchmark::State& state) {
  const PIQuorTable& table = Tables().m_Tables[DataStructure::TBL_PROPERTY_VALUE];
  const std::string ctx = "PORT";
  // The keys are taken from m_PIValue because Scan compares that column when toPI is false; the
  // two flags have to agree.
  Cycle(state, Keys(DataStructure::TBL_PROPERTY_VALUE, false), [&](int k) { return Scan(table, k, false, ctx); });
}
BENCHMARK(BM_LinearScanPropertyValue_Baseline);

void BM_ConstructAllTables(benchmark::State& state) {
  for (auto _ : state) {
    // The object is local to the iteration, so its destruction is timed along with its
    // construction.
    DataStructure ds;
    benchmark::DoNotOptimize(ds.m_Tables[0].size());
  }
}
BENCHMARK(BM_ConstructAllTables);

}  // namespace
