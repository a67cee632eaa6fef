// Files told apart by what they are rather than by their names: device and
// inode, so that other names of one file (links, "./a.wav", "../x/a.wav")
// are known as the same file.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>

namespace sontra {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool regular = false;  // a regular file (not a device, a pipe, a folder)
  bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
};

/// The file a path names (through symbolic links), if there is one.
std::optional<FileIdentity> identify_file(const std::string& path);
/// The file an open stream reads or writes.
std::optional<FileIdentity> identify_file(std::FILE* stream);

/// Whether writing output would destroy input: output is a regular file and
/// input is the very same file.
bool would_overwrite(const std::optional<FileIdentity>& output, const std::optional<FileIdentity>& input);

}  // namespace sontra
