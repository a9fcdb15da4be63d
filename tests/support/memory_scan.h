#pragma once
// Finds where a secret sits in a process's memory: reads the writable
// mappings through /proc/PID/mem and counts the places that hold the
// needle. The needle is passed masked (each byte XOR kMask), so the clear
// text is never in the scanning process's memory because of the scan.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace memory_scan {

inline constexpr std::uint8_t kMask = 0x5A;

// Sanitizers keep copies of their own (quarantined blocks, fake stacks), so
// counts are only meaningful in a plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// A 40-byte secret (ASCII text), each byte XOR kMask, for the tests that
// look for copies left behind.
inline const std::vector<std::uint8_t> kMaskedSecret = {
    0x0E, 0x28, 0x6A, 0x2F, 0x38, 0x6E, 0x3E, 0x35, 0x28, 0x7C, 0x69, 0x77, 0x39, 0x35,
    0x28, 0x28, 0x3F, 0x39, 0x2E, 0x77, 0x32, 0x35, 0x28, 0x29, 0x3F, 0x77, 0x38, 0x3B,
    0x2E, 0x2E, 0x3F, 0x28, 0x23, 0x77, 0x29, 0x2E, 0x3B, 0x2A, 0x36, 0x3F};

inline std::vector<std::uint8_t> Masked(const std::vector<std::uint8_t>& clear) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t b : clear) out.push_back(b ^ kMask);
  return out;
}

// How many times `masked` (unmasked) occurs in the writable memory of
// `pid`; nothing when the process's memory cannot be read.
inline std::optional<std::size_t> CountMasked(pid_t pid, const std::vector<std::uint8_t>& masked) {
  constexpr std::size_t kChunk = 1 << 20;
  constexpr std::uint64_t kLargest = 1ull << 30;  // skips sanitizer shadow memory
  const std::size_t n = masked.size();
  if (n == 0 || n > kChunk) return std::nullopt;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (!maps || fd < 0) {
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  // A mapping of its own, skipped below, so copies made by the scan are
  // never counted.
  void* chunk = ::mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (chunk == MAP_FAILED) {
    ::close(fd);
    return std::nullopt;
  }
  const auto* buffer = static_cast<const std::uint8_t*>(chunk);
  const auto own = reinterpret_cast<std::uint64_t>(chunk);
  std::size_t count = 0;
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, dev, inode, path;
    fields >> range >> perms >> offset >> dev >> inode >> path;
    if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
    if (path == "[vvar]" || path == "[vsyscall]") continue;
    const std::uint64_t start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    const std::uint64_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    if (start == own || end - start > kLargest) continue;
    for (std::uint64_t at = start; at < end;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - at));
      const ssize_t got = ::pread(fd, chunk, want, static_cast<off_t>(at));
      if (got <= 0) break;
      const auto size = static_cast<std::size_t>(got);
      for (std::size_t i = 0; i + n <= size; ++i) {
        std::size_t j = 0;
        while (j < n && (buffer[i + j] ^ kMask) == masked[j]) ++j;
        if (j == n) ++count;
      }
      // The next read overlaps by n - 1 bytes, so no match is cut in two.
      if (at + size >= end || size < n) break;
      at += size - (n - 1);
    }
  }
  ::munmap(chunk, kChunk);
  ::close(fd);
  return count;
}

}  // namespace memory_scan
