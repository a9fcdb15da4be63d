#include "icq/client/rate_limits.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

namespace icq {

namespace {

// Class records: id, seven levels; newer servers add a last time and a state byte.
constexpr std::size_t kOldClassSize = 2 + 7 * 4;
constexpr std::size_t kNewClassSize = kOldClassSize + 4 + 1;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}
  bool Has(std::size_t n) const { return length_ - at_ >= n; }
  std::size_t Left() const { return length_ - at_; }
  std::uint32_t Get(std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | data_[at_++];
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t length_;
  std::size_t at_ = 0;
};

// One class record; false when the window is zero (the level formula divides by it).
bool ReadClass(Reader& r, bool newer, TRateClass& c) {
  c.Id = static_cast<std::uint16_t>(r.Get(2));
  c.WindowSize = r.Get(4);
  c.ClearLevel = r.Get(4);
  c.AlertLevel = r.Get(4);
  c.LimitLevel = r.Get(4);
  c.DisconnectLevel = r.Get(4);
  c.CurrentLevel = r.Get(4);
  c.MaxLevel = r.Get(4);
  if (newer) {
    c.LastTime = r.Get(4);
    c.State = static_cast<std::uint8_t>(r.Get(1));
  }
  return c.WindowSize != 0;
}

std::optional<TRateInfo> ParseInfoAs(const std::uint8_t* body, std::size_t length, bool newer) {
  Reader r(body, length);
  if (!r.Has(2)) return std::nullopt;
  const std::size_t count = r.Get(2);
  const std::size_t size = newer ? kNewClassSize : kOldClassSize;
  TRateInfo info;
  for (std::size_t i = 0; i < count; ++i) {
    TRateClass c;
    if (!r.Has(size) || !ReadClass(r, newer, c)) return std::nullopt;
    info.Classes.push_back(c);
  }
  // Then a group per class: its id, a pair count, the family/subtype pairs.
  while (r.Left() > 0) {
    if (!r.Has(4)) return std::nullopt;
    const auto id = static_cast<std::uint16_t>(r.Get(2));
    const std::size_t pairs = r.Get(2);
    if (std::none_of(info.Classes.begin(), info.Classes.end(),
                     [id](const TRateClass& c) { return c.Id == id; }))
      return std::nullopt;
    if (!r.Has(pairs * 4)) return std::nullopt;
    for (std::size_t i = 0; i < pairs; ++i) info.Members[r.Get(4)] = id;
  }
  return info;
}

}  // namespace

std::optional<TRateInfo> ParseRateInfo(const std::uint8_t* body, std::size_t length) {
  // The layouts differ only in the class record size; the one that uses
  // the body up exactly is the one the server sent.
  if (auto info = ParseInfoAs(body, length, true)) return info;
  return ParseInfoAs(body, length, false);
}

std::optional<TRateChange> ParseRateChange(const std::uint8_t* body, std::size_t length) {
  if (length < 2) return std::nullopt;
  const std::size_t records = length - 2;
  bool newer;
  if (records > 0 && records % kNewClassSize == 0)
    newer = true;
  else if (records > 0 && records % kOldClassSize == 0)
    newer = false;
  else
    return std::nullopt;
  Reader r(body, length);
  TRateChange change;
  change.Code = static_cast<std::uint16_t>(r.Get(2));
  while (r.Left() > 0) {
    TRateClass c;
    if (!ReadClass(r, newer, c)) return std::nullopt;
    change.Classes.push_back(c);
  }
  return change;
}

std::uint32_t NextRateLevel(const TRateClass& rate, std::uint32_t level, std::uint64_t elapsed) {
  const std::uint64_t window = rate.WindowSize;
  const std::uint64_t next = (std::uint64_t{level} * (window - 1) + elapsed) / window;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(next, rate.MaxLevel));
}

void TRateLimiter::Clear() {
  Classes_.clear();
  Members_.clear();
}

void TRateLimiter::SetInfo(const TRateInfo& info, Millis now) {
  Clear();
  for (const TRateClass& c : info.Classes)
    Classes_[c.Id] = TState{c, std::min(c.CurrentLevel, c.MaxLevel), now};
  Members_ = info.Members;
}

void TRateLimiter::Change(const std::vector<TRateClass>& classes, Millis now) {
  for (const TRateClass& c : classes) {
    auto it = Classes_.find(c.Id);
    if (it == Classes_.end()) continue;
    it->second = TState{c, std::min(c.CurrentLevel, c.MaxLevel), now};
  }
}

const TRateLimiter::TState* TRateLimiter::Find(std::uint16_t family, std::uint16_t subtype) const {
  auto member = Members_.find(std::uint32_t{family} << 16 | subtype);
  if (member == Members_.end()) return nullptr;
  auto it = Classes_.find(member->second);
  return it == Classes_.end() ? nullptr : &it->second;
}

TRateLimiter::TState* TRateLimiter::Find(std::uint16_t family, std::uint16_t subtype) {
  return const_cast<TState*>(std::as_const(*this).Find(family, subtype));
}

TRateLimiter::Millis TRateLimiter::Delay(std::uint16_t family, std::uint16_t subtype,
                                         Millis now) const {
  const TState* s = Find(family, subtype);
  if (s == nullptr) return 0;
  const TRateClass& c = s->Rate;
  // A class whose alert level lies above its maximum can only reach the maximum.
  const std::int64_t target = std::min(c.AlertLevel, c.MaxLevel);
  // The smallest gap e with (level * (window - 1) + e) / window >= target.
  const std::int64_t need = target * std::int64_t{c.WindowSize} -
                            std::int64_t{s->Level} * (std::int64_t{c.WindowSize} - 1);
  const std::int64_t elapsed = now >= s->Last ? static_cast<std::int64_t>(now - s->Last) : 0;
  return need > elapsed ? static_cast<Millis>(need - elapsed) : 0;
}

void TRateLimiter::Sent(std::uint16_t family, std::uint16_t subtype, Millis now) {
  TState* s = Find(family, subtype);
  if (s == nullptr) return;
  s->Level = NextRateLevel(s->Rate, s->Level, now >= s->Last ? now - s->Last : 0);
  s->Last = now;
}

std::optional<std::uint32_t> TRateLimiter::Level(std::uint16_t class_id) const {
  auto it = Classes_.find(class_id);
  if (it == Classes_.end()) return std::nullopt;
  return it->second.Level;
}

namespace {

constexpr std::size_t kSnacStart = 6;  // after the FLAP header
constexpr std::size_t kSnacHeaderEnd = kSnacStart + 10;
constexpr std::uint8_t kSnacChannel = 2;

bool IsSnac(const std::uint8_t* data, std::uint32_t len) {
  return len >= kSnacHeaderEnd && data[1] == kSnacChannel;
}
std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

TRatePacer::TRatePacer(TSend send, TNow now) : Send_(std::move(send)), Now_(std::move(now)) {
  if (!Now_)
    Now_ = [] {
      return static_cast<TRateLimiter::Millis>(
          std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now().time_since_epoch())
              .count());
    };
}

TRatePacer::~TRatePacer() { Disarm(); }

void TRatePacer::Send(const std::uint8_t* Data, std::uint32_t Len) {
  if (!IsSnac(Data, Len)) {
    Send_(Data, Len);
    return;
  }
  if (Queue_.empty() && Timer_ == 0) {
    // Nothing waits: a packet free to go leaves as it is, without a copy.
    const std::uint16_t family = Word(&Data[kSnacStart]);
    const std::uint16_t subtype = Word(&Data[kSnacStart + 2]);
    const TRateLimiter::Millis now = Now_();
    if (Limits_.Delay(family, subtype, now) == 0) {
      Limits_.Sent(family, subtype, now);
      Send_(Data, Len);
      return;
    }
  }
  Queue_.emplace_back(Data, Data + Len);
  if (Timer_ == 0) Release();
}

void TRatePacer::Clear() {
  Disarm();
  Queue_.clear();
  Limits_.Clear();
}

void TRatePacer::Change(const std::vector<TRateClass>& classes) {
  Limits_.Change(classes, Now_());
  // New parameters may shorten or lengthen the wait.
  Disarm();
  Release();
}

void TRatePacer::Release() {
  while (!Queue_.empty()) {
    const std::vector<std::uint8_t>& front = Queue_.front();
    const std::uint16_t family = Word(&front[kSnacStart]);
    const std::uint16_t subtype = Word(&front[kSnacStart + 2]);
    const TRateLimiter::Millis now = Now_();
    if (const auto delay = Limits_.Delay(family, subtype, now); delay > 0) return Arm(delay);
    Limits_.Sent(family, subtype, now);
    // Off the queue before sending: the send may end the connection and clear it.
    std::vector<std::uint8_t> packet = std::move(Queue_.front());
    Queue_.pop_front();
    Send_(packet.data(), static_cast<std::uint32_t>(packet.size()));
  }
}

void TRatePacer::Arm(TRateLimiter::Millis delay) {
  Disarm();
  // One millisecond more: the clock counts whole milliseconds, so a gap of
  // `delay` ticks can be up to one millisecond short in real time.
  Timer_ = platform::Loop().AddTimer(std::chrono::milliseconds(delay + 1), [this] {
    Disarm();
    Release();
  });
}

void TRatePacer::Disarm() {
  if (Timer_ != 0) platform::Loop().RemoveTimer(Timer_);
  Timer_ = 0;
}

}  // namespace icq
