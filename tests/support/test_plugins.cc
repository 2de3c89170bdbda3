/*
 * Finds the plug-ins built for the tests by variant, copies them under a name the test picks, and
 * asks a loaded one which variant it is.
 */
#include "tests/support/test_plugins.h"

#include <fstream>
#include <iterator>

#include "platform/libraries.h"
#include "tests/support/child_process.h"

namespace testplugins {

std::string PluginFileName(const std::string& stem) { return "QUILL" + stem + platform::kSharedLibrarySuffix; }

std::string BuiltPluginPath(const std::string& variant) {
  // The tests run from <build>/bin; the plug-ins are built beside it.
  const std::string build = testsupport::OwnFolder() + "/..";
  // Only the plain sample lies in lib; "valid", for example, gives test_plugins/QUILLtest_valid
  // plus the suffix.
  if (variant == kSample) return build + "/lib/" + PluginFileName("sample");
  return build + "/test_plugins/" + PluginFileName("test_" + variant);
}

std::string VariantOf(platform::Libraries& libraries, platform::LibraryHandle library) {
  using VariantFn = const char* (*)();
  void* symbol = libraries.Find(library, "gleam_test_plugin_variant");
  if (symbol == nullptr) return "";
  const char* variant = reinterpret_cast<VariantFn>(symbol)();
  // A std::string must not be built from a null pointer.
  return variant != nullptr ? variant : "";
}

bool CopyPlugin(const std::string& variant, const std::string& folder, const std::string& name) {
  std::ifstream in(BuiltPluginPath(variant), std::ios::binary);
  // Returning here leaves an existing target untouched.
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Closing flushes the buffered bytes, so a late write error still shows in the result below.
  out.close();
  return !bytes.empty() && static_cast<bool>(out);
}

}  // namespace testplugins
