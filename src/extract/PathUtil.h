// Small path helpers of the Extractor (single-byte paths, "/" as delimiter).
#pragma once

#include <string>
#include <string_view>

#include "platform/ProgramFolder.h"   // JoinPath

namespace qel {

// True when the path names an existing file system object that is not a
// directory (following symbolic links) and that this process can open for
// reading: a mask that exists but cannot be read is as unusable as a
// missing one.
bool IsReadableFile(const std::string &asPath) noexcept;
// True when the path names a mask file that LoadMask reads: a regular file
// (following symbolic links) of at most kMaskFileLimit bytes that this process
// can open for reading. A device, a FIFO or a huge file is as unusable as a
// missing mask.
bool IsUsableMaskFile(const std::string &asPath) noexcept;
// True when the path names an existing directory (following symbolic links).
bool IsExistingFolder(const std::string &asPath) noexcept;

// True when the path names the file open as iHandle (through links, too).
bool IsSameFile(int iHandle, const std::string &asPath) noexcept;

// The current directory; empty when it cannot be determined.
std::string CurrentDirectory();

// An absolute form of the path: a relative path is joined to the current
// directory. Nothing else is changed.
std::string MakeAbsolutePath(const std::string &asPath);

// The path with the extension of its last component replaced by asExtension
// (which includes its "."); a component without extension gets it appended.
std::string ReplaceExtension(std::string_view asPath, std::string_view asExtension);

// The path gets asExtension only when its last component has no extension.
std::string DefaultExtension(std::string_view asPath, std::string_view asExtension);

}  // namespace qel
