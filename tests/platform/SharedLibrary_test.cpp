#include "platform/SharedLibrary.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace qel {
namespace {

// The absolute path of the C library this test runs with.
std::string LibcPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&strlen), &info) == 0 || info.dli_fname == nullptr) return std::string();
  return info.dli_fname;
}

TEST(SharedLibrary, LoadsByAbsolutePathAndFindsSymbols) {
  const std::string sPath = LibcPath();
  ASSERT_FALSE(sPath.empty());
  ASSERT_EQ(sPath.front(), '/') << sPath;
  CSharedLibrary library;
  ASSERT_TRUE(library.Load(sPath)) << library.ErrorText();
  auto pStrlen = library.FunctionPointer<std::size_t (*)(const char *)>("strlen");
  ASSERT_NE(pStrlen, nullptr);
  EXPECT_EQ(pStrlen("Fixed"), 5u);
  EXPECT_EQ(library.Symbol("NoSuchExportAnywhere"), nullptr);
  EXPECT_FALSE(library.ErrorText().empty());

  CSharedLibrary moved(std::move(library));
  EXPECT_TRUE(moved.IsLoaded());
  EXPECT_FALSE(library.IsLoaded());
  moved.Unload();
  EXPECT_FALSE(moved.IsLoaded());
  EXPECT_EQ(moved.Symbol("strlen"), nullptr);
}

TEST(SharedLibrary, RefusesRelativeAndMissingPaths) {
  CSharedLibrary library;
  for (const char *pPath : {"libc.so.6", "./Fixed.so", "Fixed.so", ""}) {
    EXPECT_FALSE(library.Load(pPath)) << pPath;
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_NE(library.ErrorText().find("not absolute"), std::string::npos) << pPath;
  }
  EXPECT_FALSE(library.Load("/nonexistent/folder/Fixed.so"));
  EXPECT_FALSE(library.ErrorText().empty());
  EXPECT_FALSE(library.Load("/etc/hostname"));  // not a library
  EXPECT_FALSE(library.ErrorText().empty());
}

}  // namespace
}  // namespace qel
