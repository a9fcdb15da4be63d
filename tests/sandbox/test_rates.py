"""Rate classes: what RATES makes the session server announce in 1/7, and how
it warns and throws out a client that sends faster than its class allows."""

import time
import unittest

from sandbox_testing import SandboxCase, h

# Class record fields: window 20, clear 300, alert 200, limit 100, disconnect 50,
# current 400, max 600.
TIGHT = "RATES window=20 clear=300 alert=200 limit=100 disconnect=50 current=400 max=600"
LEVELS = "00000014 0000012C 000000C8 00000064 00000032 00000190 00000258"
GROUPS = ("0001 0005 0001 0002 0001 0006 0001 0008 0004 0006 0015 0002"
          " 0002 0000  0003 0000  0004 0000  0005 0000")


def first_steps(raw):
    """From 1/3 to the 1/7 reply; returns the 1/7 body."""
    raw.expect_snac(1, 3)
    raw.send_snac(1, 0x17, h("0001 0004"))
    raw.expect_snac(1, 0x18)
    raw.send_snac(1, 6)
    return raw.expect_snac(1, 7)


class RateInfoTest(SandboxCase):
    def test_tight_classes_in_the_newer_layout(self):
        self.ok(TIGHT)
        body = first_steps(self.raw_session(1001))
        classes = "".join("%04X %s 00000000 00 " % (c, LEVELS) for c in range(1, 6))
        self.assertEqual(body, h("0005 " + classes + GROUPS))

    def test_tight_classes_in_the_older_layout(self):
        self.ok(TIGHT + " layout=old")
        body = first_steps(self.raw_session(1001))
        classes = "".join("%04X %s " % (c, LEVELS) for c in range(1, 6))
        self.assertEqual(body, h("0005 " + classes + GROUPS))

    def test_report_and_switching_off(self):
        self.assertEqual(self.ok("RATES"), "off warnings=0 kicks=0")
        self.ok(TIGHT)
        self.assertEqual(self.ok("RATES"), "window=20 clear=300 alert=200 limit=100 "
                                           "disconnect=50 current=400 max=600 layout=new "
                                           "warnings=0 kicks=0")
        self.ok("RATES off")
        self.assertEqual(self.ok("RATES"), "off warnings=0 kicks=0")
        for bad in ("RATES window=0 clear=1 alert=1 limit=1 disconnect=1 current=1 max=1",
                    "RATES window=20", "RATES on", TIGHT + " layout=odd"):
            self.assertTrue(self.ctl(bad).startswith("ERR"), bad)


class RateEnforcementTest(SandboxCase):
    def test_burst_is_warned_then_thrown_out(self):
        self.ok(TIGHT)
        raw = self.raw_session(1001)
        first_steps(raw)
        # Level 400 falls by 1/20 a SNAC when they come at once: below 200
        # after 14 SNACs (a warning, 1/0x0A code 2 for class 1), below 50
        # after 41 (thrown out). 1/0x0E is in no class.
        for _ in range(60):
            raw.send_snac(1, 0x0E)
        for _ in range(45):
            raw.send_snac(1, 2)
        warning = raw.expect_snac(1, 0x0A)
        self.assertEqual(warning[:4], h("0002 0001"))
        self.assertEqual(warning[4:8], h("00000014"))
        level = int.from_bytes(warning[24:28], "big")
        self.assertLess(level, 200)
        self.assertGreaterEqual(level, 190)
        self.assertTrue(raw.closed_within(5))
        self.assertEqual(self.ok("RATES").split()[-3:], ["warnings=1", "kicks=1", "kicked=1001"])
        anomalies = self.ok("ANOMALIES")
        self.assertIn("1001 class=1", anomalies)

    def test_paced_client_stays(self):
        # Window 2: the level is the mean of the last gap and the level before.
        self.ok("RATES window=2 clear=40 alert=30 limit=20 disconnect=10 current=40 max=80")
        raw = self.raw_session(1001)
        first_steps(raw)
        for _ in range(15):
            time.sleep(0.05)
            raw.send_snac(1, 2)
        raw.send_snac(1, 0x0E)
        raw.expect_snac(1, 0x0F)     # still served
        self.assertEqual(self.ok("RATES").split()[-2:], ["warnings=0", "kicks=0"])

    def test_defaults_are_not_enforced(self):
        raw = self.raw_session(1001)
        first_steps(raw)
        for _ in range(300):
            raw.send_snac(1, 2)
        raw.send_snac(1, 0x0E)
        raw.expect_snac(1, 0x0F)
        self.assertEqual(self.ok("RATES"), "off warnings=0 kicks=0")


if __name__ == "__main__":
    unittest.main()
