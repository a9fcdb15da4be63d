"""The session server's count of a client's rate classes.

After each SNAC of a class its level becomes
(level * (window - 1) + milliseconds since the class's previous SNAC) / window,
at most the maximum. Below the alert level the client is warned (1/0x0A,
once until it recovers); below the disconnect level it is thrown out.
"""

import server_packets as P


class RateMeter:
    def __init__(self, rates, now):
        self.rates = rates
        self.level = {c: float(rates["current"]) for c in range(1, P.RATE_CLASSES + 1)}
        self.last = {c: now for c in self.level}
        self.warned = set()
        self.members = {(f, s): c for c, f, s in P.RATE_MEMBERS}

    def count(self, family, subtype, now):
        """One SNAC from the client at `now` (seconds): (verdict, class, level)
        with verdict None, "warn" or "kick"."""
        cls = self.members.get((family, subtype))
        if cls is None:
            return None, None, None
        w = self.rates["window"]
        elapsed_ms = max(0.0, (now - self.last[cls]) * 1000.0)
        level = min(float(self.rates["max"]), (self.level[cls] * (w - 1) + elapsed_ms) / w)
        self.level[cls] = level
        self.last[cls] = now
        if level < self.rates["disconnect"]:
            return "kick", cls, level
        if level < self.rates["alert"]:
            if cls not in self.warned:
                self.warned.add(cls)
                return "warn", cls, level
        elif level >= self.rates["clear"]:
            self.warned.discard(cls)
        return None, cls, level


def parse_rates(values):
    """Seven levels in RATE_FIELDS order, as a dict; ValueError when they make no sense."""
    if len(values) != len(P.RATE_FIELDS):
        raise ValueError("%d values wanted" % len(P.RATE_FIELDS))
    rates = {f: int(v, 0) for f, v in zip(P.RATE_FIELDS, values)}
    if rates["window"] < 1 or any(not 0 <= v <= 0xFFFFFFFF for v in rates.values()):
        raise ValueError("window 1.., levels 0..0xFFFFFFFF")
    return rates
