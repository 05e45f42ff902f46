// The console tools' configuration file shared by the plug-in and the tools,
// written side by side by separate processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qt7host_fixture.h"
#include "tlx/exceptions.h"
#include "tlx/ini.h"
#include "vztest/process.h"
#include "vztest/tempdir.h"

namespace {

using namespace qt7host;

const char* const kConsole = "/etc/hwconsole.conf";

// What a console tool does to set its key: the file's lock, or a new file
// under it when there is none.
int ToolWrites(const std::string& key, int value) {
  TLX::INI_Files::CIniFile ini;
  try {
    try {
      ini.Lock(kConsole, -1);
    } catch (const TLX::Exceptions::CException& e) {
      if (e.GetCode() != TLX::TLX_ERR_FILE_OPEN) throw;
      ini.Create(kConsole, -1);
    }
    ini.GetSection("", true).SetValue(key, int64_t(value));
    ini.Flush(2000);
    return 0;
  } catch (const TLX::Exceptions::CException&) {
    return 1;
  }
}

TEST_F(Qt7Host, ConsoleEntryAndToolsSideBySideKeepEveryKey) {
  // The plug-in switches the write cache on in one process while seven tools
  // set keys of their own in others, and the file does not exist yet.
  ASSERT_TRUE(Boot());
  std::vector<int> rc = vztest::RunSideBySide(
      8,
      [&](int i) {
        if (i > 0) return ToolWrites("TOOL_" + std::to_string(i), i);
        PI::CProperty cache(PI::_PROPERTY_ID(30078), true);
        cache.SetValue(40000, {40000, 40001});
        const int result = m_Host.SetProperty(OfKind(19007).at(0).m_ID, cache);
        m_Host.Stop();
        return result;
      },
      [&](int i) {
        const bool started = i > 0 || m_Host.Start() == 0;
        vztest::PauseBeforeLockingAMissingFile(100);
        return started;
      });
  EXPECT_EQ(rc, std::vector<int>(8, 0));
  const std::string text = m_Sim.System().read_file(kConsole);
  EXPECT_NE(std::string::npos, text.find("WRITE_CACHE=1")) << text;
  for (int i = 1; i < 8; ++i)
    EXPECT_NE(std::string::npos, text.find("TOOL_" + std::to_string(i) + "=" + std::to_string(i))) << i << " in\n"
                                                                                                   << text;
  EXPECT_FALSE(vztest::Exists(m_Sim.System().host_path(std::string(kConsole) + ".lck")));
}

}  // namespace
