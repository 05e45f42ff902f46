// Contexts made by the tests themselves, registered in the handle table.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>
#include "ct_fake.h"
#include "fsa/context.h"

#include "vztest/simulation.h"

// Owns test-made contexts; the handle table starts empty (first handle 4096)
// for each test and is emptied again after it.
class FsaContextTest : public vztest::SimTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Sim.Boot(nlohmann::json::object()));
    UtilFreeHandleResources();
    ct_fake().Reset();
  }
  void TearDown() override {
    for (FSAAPI_CONTEXT* c : m_Contexts) {
      UtilDeleteHandle(c->handle);
      delete c;
    }
    m_Contexts.clear();
    UtilFreeHandleResources();
    vztest::SimTest::TearDown();
  }
  FSAAPI_CONTEXT* NewContext(FSA_ACCESS mode, const wchar_t* name = L"aac0") {
    auto* c = new FSAAPI_CONTEXT;
    c->accessMode = mode;
    c->adapterMutex = CreateWrapperMutex(name);
    c->handle = UtilCreateHandle(c);
    c->adapterListCount = 1;
    c->adapterList[0].handle = c->handle;
    m_Contexts.push_back(c);
    return c;
  }
  std::vector<FSAAPI_CONTEXT*> m_Contexts;
};

// Runs fn and gives the status it threw, or 1 when it threw nothing.
template <typename Fn>
uint32_t StatusOf(Fn&& fn) {
  try {
    fn();
  } catch (FSA_STATUS s) {
    return s;
  }
  return 1;
}
