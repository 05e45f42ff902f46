// The four builds as the host sees them before any command: exports by
// name, module information, version texts, and a fresh object.
#include <dlfcn.h>

#include <tlx/module.h>

#include "WrapperSession.h"

using namespace wrappertest;

namespace {

// Builds the linker name of a variable inside a namespace, each part preceded by its length.
// NAMESPACE_piYQS9 with ErrorMsgList gives _ZN16NAMESPACE_piYQS912ErrorMsgListE. It does not serve
// for functions, whose names go on with the parameter types after the E.
std::string Mangled(const std::string& ns, const std::vector<std::string>& names) {
  std::string out = "_ZN" + std::to_string(ns.size()) + ns;
  for (const std::string& n : names) out += std::to_string(n.size()) + n;
  return out + "E";
}

}  // namespace

TEST(WrapperModule, EachBuildExportsItsIdentity) {
  for (const CBuild& b : Builds()) {
    SCOPED_TRACE(b.m_Module);
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call. RTLD_LOCAL keeps the
    // names of one build out of the others' symbol lookup, since they export the same createIf and
    // releaseIf.
    void* lib = dlopen(LibraryPath(b.m_Module).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, lib) << dlerror();
    const std::string ns = std::string("NAMESPACE_") + b.m_Module;
    EXPECT_NE(nullptr, dlsym(lib, "createIf"));
    EXPECT_NE(nullptr, dlsym(lib, "releaseIf"));
    // The address dlsym returns is used as the text itself, so VersionInfo has to be a character
    // array and not a pointer to one.
    const char* version = static_cast<const char*>(dlsym(lib, "VersionInfo"));
    ASSERT_NE(nullptr, version);
    EXPECT_EQ("$Header: @(#) lib" + std::string(b.m_Module) + ".so P2.3.19 F2.3.19 $", std::string(version));

    auto* info = static_cast<TLX::Misc::CModuleInfo*>(
        dlsym(lib, Mangled(ns, {"TLX_MODULE_INFO_" + std::string(b.m_Module)}).c_str()));
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(b.m_Number, info->GetNumber());
    EXPECT_STREQ(b.m_Module, info->GetName());
    EXPECT_STREQ("P:2.3.19 F:2.3.19", info->GetVersion());
    ASSERT_NE(nullptr, info->GetLngFile());
    EXPECT_EQ(std::string(b.m_Module) + ".nls", info->GetLngFile()->GetFileName());
    EXPECT_EQ(0x656Eu, info->GetLngFile()->GetLanguageCode());
    EXPECT_STREQ("utf-8", info->GetLngFile()->GetEncoding());
    EXPECT_EQ("General error in " + std::string(b.m_Module) + " plugin", info->GetLngFile()->GetText(0).StdString());
    EXPECT_EQ("No information available for this error", info->GetLngFile()->GetText(1).StdString());

    auto* errors = static_cast<const unsigned*>(dlsym(lib, Mangled(ns, {"ErrorMsgList"}).c_str()));
    ASSERT_NE(nullptr, errors);
    // The module number sits above the low 16 bits, which hold the 1. A number of 283, or 0x11B,
    // gives 0x211B0001.
    EXPECT_EQ(0x20000000u + (b.m_Number << 16) + 1u, errors[0]);
    EXPECT_EQ(0u, errors[1]);
    EXPECT_EQ(0u, errors[2]);
    EXPECT_EQ(0u, errors[3]);
    EXPECT_NE(nullptr, dlsym(lib, Mangled(ns, {"NLS", "m_LngFile"}).c_str()));
    // The shared code stays inside the library.
    EXPECT_EQ(nullptr, dlsym(lib, "_ZN22NAMESPACE_piDWYVormLib15IPLUGINAPI_IMPL6NewIDEv"));

    auto create = reinterpret_cast<PI_createIf_fn>(dlsym(lib, "createIf"));
    auto release = reinterpret_cast<PI_releaseIf_fn>(dlsym(lib, "releaseIf"));
    IPLUGINAPI* object = nullptr;
    // The object is made through the exported functions alone, so its code lives in the library.
    // It must be released before dlclose, and info and errors must not be used after it.
    ASSERT_EQ(0, create(&object));
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(int(b.m_Number), object->m_ModuleNumber);
    EXPECT_EQ(1, object->m_InterfaceWord);
    EXPECT_FALSE(object->m_StartThread.IsSet());
    EXPECT_FALSE(object->m_Wakeup.IsSet());
    release(&object);  // nothing initialised, nothing loaded
    EXPECT_EQ(nullptr, object);
    release(&object);  // a null pointer is left alone
    dlclose(lib);
  }
}

// The sample ini of each build in the source tree names the legacy plug-in
// it is meant for, and the default scenario installs the same text.
TEST(WrapperModule, SampleIniFilesMatchTheDefaultScenario) {
  const std::string scenario = ReadFile(VZ_DEFAULT_SCENARIO);
  for (const CBuild& b : Builds()) {
    const std::string sample = ReadFile(std::string(VZ_WRAPPER_CONFIG) + "/" + b.m_Module + ".ini");
    ASSERT_FALSE(sample.empty()) << b.m_Module;
    EXPECT_NE(std::string::npos, sample.find("PollInterval=2\n")) << b.m_Module;
    std::string escaped;
    // The sample is escaped as the scenario's JSON holds it, a line end becoming a backslash and
    // an n, and then searched for as one piece together with its path. Only line ends and quotes
    // are converted, so a sample must not contain other characters that JSON escapes.
    for (char c : sample)
      escaped += c == '\n' ? std::string("\\n") : c == '"' ? std::string("\\\"") : std::string(1, c);
    EXPECT_NE(std::string::npos,
              scenario.find("\"/opt/vzhost/bin/" + std::string(b.m_Module) + ".ini\": \"" + escaped + "\""))
        << b.m_Module;
  }
}
