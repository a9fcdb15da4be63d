#pragma once
// Server rate limits: the classes a server announces in SNAC 1/7 (and
// changes with 1/0x0A), and the pacing that keeps every class's level at
// or above its alert level. A server warns a client whose level falls
// below the alert level and disconnects it below the disconnect level.
//
// TRateLimiter is pure code: times are milliseconds passed in by the
// caller, so tests use a fake clock. TRatePacer holds the SNACs that must
// wait and releases them in order from a main-loop timer.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/main_loop.h"

namespace icq {

struct TRateClass {
  std::uint16_t Id = 0;
  std::uint32_t WindowSize = 0;
  std::uint32_t ClearLevel = 0;
  std::uint32_t AlertLevel = 0;
  std::uint32_t LimitLevel = 0;
  std::uint32_t DisconnectLevel = 0;
  std::uint32_t CurrentLevel = 0;
  std::uint32_t MaxLevel = 0;
  // Newer servers only: milliseconds since the class's last SNAC, and a state byte.
  std::uint32_t LastTime = 0;
  std::uint8_t State = 0;
};

struct TRateInfo {
  std::vector<TRateClass> Classes;
  // (family << 16 | subtype) -> class id. SNACs not listed are not limited.
  std::map<std::uint32_t, std::uint16_t> Members;
};

// The body of SNAC 1/7 (after the SNAC header). Nothing when it is
// malformed: cut short, trailing bytes, a zero window, a group for a class
// that was not announced.
std::optional<TRateInfo> ParseRateInfo(const std::uint8_t* body, std::size_t length);

// The body of SNAC 1/0x0A: a code word, then one or more class records of
// the 1/7 layout. Nothing when it is malformed.
inline constexpr std::uint16_t kRateChangeParameters = 1;  // new parameters only
inline constexpr std::uint16_t kRateChangeWarning = 2;     // below the alert level
inline constexpr std::uint16_t kRateChangeLimited = 3;     // below the limit level
inline constexpr std::uint16_t kRateChangeClear = 4;       // back above the clear level
struct TRateChange {
  std::uint16_t Code = 0;
  std::vector<TRateClass> Classes;
};
std::optional<TRateChange> ParseRateChange(const std::uint8_t* body, std::size_t length);

// A class's level after one more SNAC, `elapsed` ms after its previous
// one: (level * (window - 1) + elapsed) / window, at most the max level.
std::uint32_t NextRateLevel(const TRateClass& rate, std::uint32_t level, std::uint64_t elapsed);

class TRateLimiter {
 public:
  using Millis = std::uint64_t;

  // No limits: every SNAC may go at once.
  void Clear();
  // The classes of a 1/7, counted from `now`.
  void SetInfo(const TRateInfo& info, Millis now);
  // A 1/0x0A: the listed classes take the new parameters and level.
  void Change(const std::vector<TRateClass>& classes, Millis now);

  // How long a SNAC of (family, subtype) must wait at `now` so that its
  // class's level stays at or above the alert level; 0: it may go now.
  Millis Delay(std::uint16_t family, std::uint16_t subtype, Millis now) const;
  // Counts a SNAC that went out at `now`.
  void Sent(std::uint16_t family, std::uint16_t subtype, Millis now);

  bool Limited() const { return !Members_.empty(); }
  // The level a class has now (after its last SNAC); nothing for an unknown class.
  std::optional<std::uint32_t> Level(std::uint16_t class_id) const;

 private:
  struct TState {
    TRateClass Rate;
    std::uint32_t Level = 0;
    Millis Last = 0;
  };
  TState* Find(std::uint16_t family, std::uint16_t subtype);
  const TState* Find(std::uint16_t family, std::uint16_t subtype) const;

  std::map<std::uint16_t, TState> Classes_;
  std::map<std::uint32_t, std::uint16_t> Members_;
};

// The component's outgoing packets pass through here. Channel-2 packets
// of a limited class wait in a queue, in order, until their class may send
// again; every later channel-2 packet queues behind them, so the server
// sees them in the order (and with the FLAP numbers) they were built.
// Other channels go at once. Main thread only.
class TRatePacer {
 public:
  using TSend = std::function<void(const std::uint8_t* Data, std::uint32_t Len)>;
  using TNow = std::function<TRateLimiter::Millis()>;

  // `now` defaults to the steady clock.
  explicit TRatePacer(TSend send, TNow now = {});
  ~TRatePacer();
  TRatePacer(const TRatePacer&) = delete;
  TRatePacer& operator=(const TRatePacer&) = delete;

  void Send(const std::uint8_t* Data, std::uint32_t Len);
  // The connection is gone: the queue and the limits are dropped.
  void Clear();
  void SetInfo(const TRateInfo& info) { Limits_.SetInfo(info, Now_()); }
  void Change(const std::vector<TRateClass>& classes);

  // Packets waiting for their class.
  std::size_t Waiting() const { return Queue_.size(); }
  const TRateLimiter& Limits() const { return Limits_; }

 private:
  void Release();
  void Arm(TRateLimiter::Millis delay);
  void Disarm();

  TSend Send_;
  TNow Now_;
  TRateLimiter Limits_;
  std::deque<std::vector<std::uint8_t>> Queue_;
  platform::MainLoop::TimerId Timer_ = 0;
};

}  // namespace icq
