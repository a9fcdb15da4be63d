#include "app/reply_table_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace app {

namespace {

constexpr char kCrLf[] = "\r\n";

FileError ErrorFrom(int code) { return FileError{code, IoErrorText(code)}; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int Close() {
    int r = 0;
    if (fd_ >= 0) r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const std::string& data, int& error) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Buffered line reader with the text-file rules: a line ends at CR LF, LF
// or CR; reading past the end gives empty lines.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buf_(64 * 1024) {}

  // True at the end of the file; `error` is set when reading failed.
  bool AtEnd(int& error) {
    if (pos_ < end_) return false;
    return !Fill(error);
  }

  // Returns false on a read error.
  bool ReadLine(std::string& line, int& error) {
    line.clear();
    for (;;) {
      if (pos_ >= end_ && !Fill(error)) return error == 0;
      const char c = buf_[pos_];
      if (c == '\n') {
        ++pos_;
        return true;
      }
      if (c == '\r') {
        ++pos_;
        if (pos_ >= end_ && !Fill(error)) return error == 0;
        if (buf_[pos_] == '\n') ++pos_;
        return true;
      }
      size_t stop = pos_;
      while (stop < end_ && buf_[stop] != '\r' && buf_[stop] != '\n') ++stop;
      line.append(buf_.data() + pos_, stop - pos_);
      pos_ = stop;
    }
  }

 private:
  // Refills the buffer; false at the end of the file or on an error.
  bool Fill(int& error) {
    error = 0;
    for (;;) {
      ssize_t n = ::read(fd_, buf_.data(), buf_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      pos_ = 0;
      end_ = n > 0 ? static_cast<size_t>(n) : 0;
      return n > 0;
    }
  }

  int fd_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

}  // namespace

std::string IoErrorText(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return "File not found";
    case EACCES:
    case EPERM:
    case EROFS:
      return "Access denied";
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return "Disk full";
    default:
      return "I/O error " + std::to_string(code) + " (" + std::strerror(code) + ")";
  }
}

std::string SerializeReplyTable(const ReplyTable& table) {
  std::string out;
  for (int row = 0; row < table.RowCount(); ++row) {
    for (int col = 0; col < table.ColCount(); ++col) {
      out += table.Cell(col, row);
      out += kCrLf;
    }
    out += kCrLf;
  }
  return out;
}

namespace {

// Rewrites `path` itself: for a folder the user may not create files in.
// The file keeps its inode, so its mode and owner stay; a failure part-way
// leaves it truncated to what was written.
std::optional<FileError> RewriteInPlace(const std::string& data, const std::string& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.ok()) return ErrorFrom(errno);
  int error = 0;
  bool ok = WriteAll(fd.get(), data, error);
  if (ok && ::fsync(fd.get()) != 0) ok = false, error = errno;
  if (fd.Close() != 0 && ok) ok = false, error = errno;
  if (!ok) return ErrorFrom(error);
  return std::nullopt;
}

int OpenTemporary(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

}  // namespace

std::optional<FileError> SaveReplyTable(const ReplyTable& table, const std::string& path) {
  const std::string data = SerializeReplyTable(table);
  const std::string temp = path + "." + std::to_string(::getpid()) + ".tmp";
  int raw = OpenTemporary(temp);
  if (raw < 0 && errno == EEXIST) {  // left over from a crashed save of this process id
    ::unlink(temp.c_str());
    raw = OpenTemporary(temp);
  }
  if (raw < 0) return RewriteInPlace(data, path);
  Fd fd(raw);
  // The new file takes the old one's mode and, where we may, its owner.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) {
    if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
      // Not ours to give away: the file then belongs to the saving user.
    }
    ::fchmod(fd.get(), old.st_mode & 07777);  // after fchown, which may clear bits
  }
  int error = 0;
  bool ok = WriteAll(fd.get(), data, error);
  if (ok && ::fsync(fd.get()) != 0) ok = false, error = errno;
  if (fd.Close() != 0 && ok) ok = false, error = errno;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false, error = errno;
  if (!ok) {
    ::unlink(temp.c_str());
    return ErrorFrom(error);
  }
  // Make the rename itself durable.
  Fd dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.ok()) ::fsync(dir.get());
  return std::nullopt;
}

std::optional<FileError> LoadReplyTable(ReplyTable& table, const std::string& path) {
  table.SetRowCount(1);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return ErrorFrom(errno);
  LineReader reader(fd.get());
  int error = 0;
  std::string line;
  while (!reader.AtEnd(error)) {
    if (table.RowCount() == std::numeric_limits<int>::max()) break;  // no row index beyond
    const int row = table.RowCount() - 1;
    for (int col = 0; col < table.ColCount(); ++col) {
      if (!reader.ReadLine(line, error)) return ErrorFrom(error);
      table.SetCell(col, row, line);
    }
    if (!reader.ReadLine(line, error)) return ErrorFrom(error);  // the separator
    table.SetRowCount(table.RowCount() + 1);
  }
  if (error != 0) return ErrorFrom(error);
  table.SetRowCount(table.RowCount() - 1);
  return std::nullopt;
}

}  // namespace app
