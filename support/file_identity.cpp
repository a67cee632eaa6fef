/*
 * Looks up device and inode with stat or fstat, so that an output can be compared with an input
 * before it is written.
 */
#include "support/file_identity.h"

#include <sys/stat.h>

namespace sontra {

namespace {

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, S_ISREG(st.st_mode)};
}

}  // namespace

std::optional<FileIdentity> identify_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

std::optional<FileIdentity> identify_file(std::FILE* stream) {
  struct stat st {};
  if (stream == nullptr || fileno(stream) < 0 || ::fstat(fileno(stream), &st) != 0) return std::nullopt;
  return identity_of(st);
}

bool would_overwrite(const std::optional<FileIdentity>& output, const std::optional<FileIdentity>& input) {
  // An unidentified file on either side gives false, and so does a shared device such as
  // /dev/null.
  return output && input && output->regular && *output == *input;
}

}  // namespace sontra
