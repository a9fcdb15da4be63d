"""Login server of the sandbox: hello, password check, redirect and refusals."""

import time
import unittest

from sandbox_testing import Raw, SandboxCase, be16, h, login_data, roast_here, tlv_list


class LoginServerTest(SandboxCase):
    def test_hello_is_channel_1_version_1(self):
        raw = Raw(self.sb.login_port)
        self.addCleanup(raw.close)
        head = raw.recv_raw()
        self.assertEqual(head[0:2], h("2A01"))
        self.assertEqual(head[4:], h("0004 00000001"))

    def test_roast_written_out(self):
        # "pass1" XOR F3 26 81 C4 39
        self.assertEqual(roast_here(b"pass1"), h("83 47 F2 B7 08"))

    def test_good_password_redirects_with_uin_address_and_cookie(self):
        data = self.raw_login(1001)
        address = ("127.0.0.1:%d" % self.sb.session_port).encode()
        self.assertEqual(data[:8], h("0001 0004") + b"1001")
        self.assertEqual(data[8:12 + len(address)], be16(5) + be16(len(address)) + address)
        tlvs = tlv_list(data)
        self.assertEqual([t for t, _ in tlvs], [1, 5, 6])
        self.assertEqual(len(tlvs[2][1]), 256)

    def test_password_longer_than_table_wraps(self):
        password = b"abcdefghijklmnopqr"
        self.ok("ACCOUNT 1003 %s" % password.decode())
        expected = bytes(p ^ t for p, t in zip(password, TABLE_TWICE))
        self.assertEqual([t for t, _ in tlv_list(self.raw_login_bytes(1003, expected))],
                         [1, 5, 6])

    def raw_login_bytes(self, uin, roasted):
        raw = Raw(self.sb.login_port)
        self.addCleanup(raw.close)
        raw.recv()
        raw.send(1, login_data(uin, roasted))
        return raw.recv()[1]

    def test_refusals(self):
        url = b"https://sandbox.invalid/login-error"
        refused_url = be16(4) + be16(len(url)) + url
        cases = [
            # name, uin, password, expected channel-4 data
            ("wrong password", 1001, b"wrong", h("0001 0004") + b"1001" + refused_url
             + h("0008 0002 0005")),
            ("password prefix", 1001, b"pass", h("0001 0004") + b"1001" + refused_url
             + h("0008 0002 0005")),
            ("unknown account", 4242, b"x", h("0001 0004") + b"4242" + refused_url
             + h("0008 0002 0001")),
        ]
        for name, uin, password, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.raw_login(uin, password), expected)

    def test_forced_replies(self):
        url = b"https://sandbox.invalid/login-error"
        cases = [
            # mode, expected TLV types, exact data or None
            ("badpass", [1, 4, 8], h("0001 0004") + b"1001" + be16(4) + be16(len(url)) + url
             + h("0008 0002 0005")),
            ("toooften", [1, 8], h("0001 0004 31303031 0008 0002 0018")),
            ("unknown", [1, 4, 8], None),
            ("malformed", [5, 6], None),
            ("nocookie", [1, 5], None),
            ("prefix8e", [0x8E, 1, 5, 6], None),
        ]
        for mode, types, exact in cases:
            with self.subTest(mode):
                self.ok("LOGINREPLY %s" % mode)
                data = self.raw_login(1001)
                self.assertEqual([t for t, _ in tlv_list(data)], types)
                if exact is not None:
                    self.assertEqual(data, exact)
                # the mode was for one login only
                self.assertEqual([t for t, _ in tlv_list(self.raw_login(1001))], [1, 5, 6])

    def test_session_address_without_usable_port(self):
        for mode, address in (("noport", b"127.0.0.1"), ("zeroport", b"127.0.0.1:0")):
            with self.subTest(mode):
                self.ok("LOGINREPLY %s" % mode)
                tlvs = dict(tlv_list(self.raw_login(1001)))
                self.assertEqual(tlvs[5], address)

    def test_raw_reply_and_persistent_mode(self):
        self.ok("LOGINREPLY raw data=00010002ABCD count=0")
        for _ in range(2):
            self.assertEqual(self.raw_login(1001), h("0001 0002 ABCD"))
        self.ok("LOGINREPLY normal")
        self.assertEqual([t for t, _ in tlv_list(self.raw_login(1001))], [1, 5, 6])

    def test_raw_reply_delayed_with_bytes_behind_it(self):
        self.ok("LOGINREPLY raw data=00010002ABCD after=2A02FFFF0002C0DE delay_ms=400")
        raw = Raw(self.sb.login_port)
        self.addCleanup(raw.close)
        raw.recv()
        raw.send(1, login_data(1001, roast_here(b"pass1")))
        start = time.monotonic()
        self.assertEqual(raw.recv(), (4, h("0001 0002 ABCD")))
        self.assertGreaterEqual(time.monotonic() - start, 0.35)
        self.assertEqual(raw.recv_raw(), h("2A02 FFFF 0002 C0DE"))
        self.assertTrue(raw.closed_within(5))
        self.assertTrue(self.ctl("LOGINREPLY raw data=00 delay_ms=-1").startswith("ERR"))

    def test_raw_reply_answers_a_cookie_login_too(self):
        self.ok("LOGINREPLY raw data=00010002ABCD")
        raw = Raw(self.sb.login_port)
        self.addCleanup(raw.close)
        raw.recv()
        raw.send(1, h("00000001 0006 0003 C1C2C3"))
        self.assertEqual(raw.recv(), (4, h("0001 0002 ABCD")))
        # Without the raw mode a cookie login at the login server is dropped.
        raw2 = Raw(self.sb.login_port)
        self.addCleanup(raw2.close)
        raw2.recv()
        raw2.send(1, h("00000001 0006 0003 C1C2C3"))
        self.assertIsNone(raw2.recv())
        self.ok("ANOMALIES clear=1")

    def test_server_closes_after_the_reply(self):
        raw = Raw(self.sb.login_port)
        self.addCleanup(raw.close)
        raw.recv()
        raw.send(1, login_data(1001, roast_here(b"wrong")))
        self.assertEqual(raw.recv()[0], 4)
        self.assertTrue(raw.closed_within(5))

    def test_goodbye_frame_is_recorded(self):
        raw = Raw(self.sb.login_port)
        self.addCleanup(raw.close)
        raw.recv()
        raw.send(1, login_data(1001, roast_here(b"pass1")))
        raw.recv()
        raw.send(4, b"")
        self.assertTrue(raw.closed_within(5))
        reply = self.ok("WAIT_FRAME 1001 conn=login channel=4 timeout=5")
        self.assertTrue(reply.endswith(" 2a04%04x0000" % (raw.seq - 1)), reply)

    def test_silent_and_nohello(self):
        self.ok("LOGINREPLY nohello")
        raw = Raw(self.sb.login_port)
        self.addCleanup(raw.close)
        self.assertFalse(raw.closed_within(0.5))   # nothing arrives, nothing closes
        self.ok("LOGINREPLY silent")
        raw2 = Raw(self.sb.login_port)
        self.addCleanup(raw2.close)
        raw2.recv()
        raw2.send(1, login_data(1001, roast_here(b"pass1")))
        self.assertFalse(raw2.closed_within(0.5))

    def test_malformed_logins_drop_the_connection(self):
        cases = [
            ("bad marker", h("2B 01 0000 0004 00000001")),
            ("not a login", h("2A 02 0000 000A 0001 0002 0000 00000000")),
            ("cut TLV", h("2A 01 0000 0008 00000001 0001 0010")),
            ("no password", h("2A 01 0000 000C 00000001 0001 0004 31303031")),
        ]
        for name, frame in cases:
            with self.subTest(name):
                raw = Raw(self.sb.login_port)
                self.addCleanup(raw.close)
                raw.recv()
                raw.sock.sendall(frame)
                self.assertTrue(raw.closed_within(5))
        # and the server still serves
        self.assertEqual([t for t, _ in tlv_list(self.raw_login(1001))], [1, 5, 6])

    def test_cookie_is_single_use(self):
        tlvs = dict(tlv_list(self.raw_login(1001)))
        for attempt in range(2):
            raw = Raw(self.sb.session_port)
            self.addCleanup(raw.close)
            raw.recv()
            raw.send(1, h("00000001") + be16(6) + be16(len(tlvs[6])) + tlvs[6])
            frame = raw.recv()
            if attempt == 0:
                self.assertEqual(frame[0], 2)       # 1/3 follows the accepted cookie
            else:
                self.assertEqual(frame, (4, b""))   # refused
                self.assertTrue(raw.closed_within(5))


TABLE_TWICE = bytes.fromhex("F32681C43986DB9271A3B9E6537A957C" * 2)


if __name__ == "__main__":
    unittest.main()
