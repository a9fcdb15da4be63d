#pragma once
// A temporary folder, removed with its files.

#include <string>

namespace testsupport {

class TempDir {
 public:
  // Throws std::runtime_error when the folder cannot be made. With
  // `open_to_all` anyone may write in it: proxies that drop root still
  // write their logs there.
  explicit TempDir(bool open_to_all = false);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `text` (bytes as they are) to the file `name`; its path.
  std::string Write(const std::string& name, const std::string& text) const;
  // The bytes of the file `name`; empty when it is missing.
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

// The bytes of a file; empty when it is missing.
std::string ReadFile(const std::string& path);

}  // namespace testsupport
