"""Presence notices pass on the direct-connection block a contact announced, in the order
the server is set to use."""

import struct
import unittest

from dc_presence import arrange_dc_tlvs
from sandbox_testing import SandboxCase, h, run_login_sequence, skip_user_info

# Internal address 192.168.0.5, port 6000, type 4, version 8, cookie, web port, features,
# ICQ version, Miranda version, six zero bytes: 37 bytes as a client announces them.
BLOCK = h("C0A80005 00001770 04 0008 A1B2C3D4 00000050 00000003"
          "00000009 00000000 000000000000")
DC_TLV = h("000C 0025") + BLOCK
EXT_TLV = h("000A 0004 7F000001")


class ArrangeTest(unittest.TestCase):
    def test_placement_table(self):
        cls, st, caps = h("0001 0002 0050"), h("0006 0004 00000000"), h("000D 0000")
        cases = [
            ("dc-ext", [cls, DC_TLV, EXT_TLV, st], [cls, DC_TLV, EXT_TLV, st]),
            ("ext-dc", [cls, DC_TLV, EXT_TLV, st], [cls, EXT_TLV, DC_TLV, st]),
            ("dc-only", [cls, DC_TLV, EXT_TLV, st], [cls, DC_TLV, st]),
            ("dc-ext", [EXT_TLV, cls, DC_TLV], [DC_TLV, EXT_TLV, cls]),
            ("ext-dc", [cls, st, caps, DC_TLV, EXT_TLV], [cls, st, caps, EXT_TLV, DC_TLV]),
            ("ext-dc", [cls, EXT_TLV, st], [cls, EXT_TLV, st]),          # no block announced
            ("dc-only", [cls, EXT_TLV, st], [cls, st]),
            ("dc-ext", [cls, st], [cls, st]),
        ]
        for order, given, expected in cases:
            with self.subTest(order=order, given=b"|".join(given).hex()):
                self.assertEqual(arrange_dc_tlvs(given, order), expected)
        with self.assertRaises(ValueError):
            arrange_dc_tlvs([cls], "sideways")


class DcOrderTest(SandboxCase):
    def notice(self, watcher):
        return watcher.next_event(lambda e: e["kind"] == "online", 5)["body"]

    def test_three_orders(self):
        a = self.client(1001, contacts=[1002])
        raw = self.raw_session(1002)
        run_login_sequence(self, raw, dc=BLOCK)
        first = self.notice(a)
        self.assertIn(DC_TLV + EXT_TLV, first)          # the default
        cases = [
            ("ext-dc", [EXT_TLV + DC_TLV], [DC_TLV + EXT_TLV]),
            ("dc-only", [DC_TLV], [EXT_TLV]),
            ("dc-ext", [DC_TLV + EXT_TLV], [EXT_TLV + DC_TLV]),
        ]
        for order, present, absent in cases:
            with self.subTest(order):
                self.assertEqual(self.ok("DCORDER " + order), "")
                self.assertEqual(self.ok("DCORDER"), order)
                raw.send_snac(1, 0x1E, h("0006 0004 00000011"))   # a status change is re-announced
                body = self.notice(a)
                uin, tlvs, types, rest = skip_user_info(body)
                self.assertEqual((uin, rest), (b"1002", b""))
                self.assertEqual(tlvs[0x0C], BLOCK)               # passed on unchanged
                self.assertEqual(types[0], 0x01)                  # user class stays first
                self.assertEqual(struct.unpack(">H", body[7:9])[0], len(types))
                for p in present:
                    self.assertIn(p, body)
                for p in absent:
                    self.assertNotIn(p, body)

    def test_order_applies_to_contacts_shown_on_ready(self):
        self.ok("DCORDER ext-dc")
        raw = self.raw_session(1002)
        run_login_sequence(self, raw, dc=BLOCK)
        self.ok("WAIT_ONLINE 1002 timeout=5")
        a = self.client(1001, contacts=[1002])
        self.assertIn(EXT_TLV + DC_TLV, self.notice(a))

    def test_bad_order_is_refused(self):
        self.assertTrue(self.ctl("DCORDER sideways").startswith("ERR "))
        self.assertEqual(self.ok("DCORDER"), "dc-ext")


if __name__ == "__main__":
    unittest.main()
