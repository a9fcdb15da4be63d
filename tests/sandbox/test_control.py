"""Control port of the sandbox: injected packets byte for byte, frames, kicks, errors."""

import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

import oscar_sandbox
from oscar_client import OscarClient
from oscar_sandbox import Sandbox
from sandbox_testing import HERE, SandboxCase, be16, h

CAP2 = "97B12751243C4334AD22D6ABF73F1492"
CAP8 = "2E7A6475FADF4DC8886FEA3595FDB6DF"
RELAY_CAP = "094613494C7F11D18222444553540000"
SSI_PREFIX = "0006 0001 0002 0002"


def ext_header(msgtype, seq_be, seq_le):
    """The 47-byte header as the receiving client reads it, written out."""
    return h("1B00 0800" + "00" * 16 + "0000 03000000 00" + seq_be + "0E00" + seq_le
             + "00" * 12 + msgtype + "00")


class InjectionTest(SandboxCase):
    def setUp(self):
        SandboxCase.setUp(self)
        self.raw = self.ready_raw(1001)

    def snac(self, family, subtype):
        """The next SNAC to the raw client: (flags, reqid, body)."""
        f, s, flags, reqid, body = self.raw.recv_snac()
        self.assertEqual((f, s), (family, subtype))
        return flags, reqid, body

    def test_packets_byte_for_byte(self):
        cookie = "0102030405060708"
        cases = [
            ("MSG 1001 from=4242 text=hi cookie=%s tlvs=" % cookie, (4, 7),
             h(cookie + "0001 04 34323432 0000 0000 0002 000F 0501 0001 01 0101 0006 00000000 6869")),
            ("MSG 1001 from=4242 text_hex=0041 charset=2 subset=3 cookie=%s tlvs=" % cookie, (4, 7),
             h(cookie + "0001 04 34323432 0000 0000 0002 000F 0501 0001 01 0101 0006 0002 0003 0041")),
            ("MSG4 1001 from=4242 type=4 text_hex=41FE42 cookie=%s" % cookie, (4, 7),
             h(cookie + "0004 04 34323432 0000 0000 0005 000C 92100000 04 00 0400 41FE42 00")),
            ("OFFLINE 1001 contact=4242", (3, 0x0C), h("04 34323432 0000 0000")),
            ("SACK 1001 to=4242 cookie=0000000012345678", (4, 0x0C),
             h("0000000012345678 0001 04 34323432")),
            ("META 1001 type=0x07DA seq=3 data=64000A", (0x15, 3),
             h("0001 000D 0B00 E9030000 DA07 0300 64000A")),
            ("OFFMSG 1001 from=4242 text=hi when=2003-05-17T14:30", (0x15, 3),
             h("0001 001B 1900 E9030000 4100 0200 92100000 D307 05 11 0E 1E 01 00 0300 686900")),
            ("OFFEND 1001", (0x15, 3), h("0001 000B 0900 E9030000 4200 0200 00")),
            ("SSIACK 1001 code=0x0E,0", (0x13, 0x0E), h(SSI_PREFIX + "000E 0000")),
            ("ADDEDYOU 1001 from=4242", (0x13, 0x1C), h(SSI_PREFIX + "04 34323432")),
            ("AUTHREPLY 1001 from=4242 granted=1 reason=ok", (0x13, 0x1B),
             h(SSI_PREFIX + "04 34323432 01 0002 6F6B")),
            ("AUTHREQ 1001 from=4242 reason=Да", (0x13, 0x19),
             h(SSI_PREFIX + "04 34323432 0004 D094D0B0 0000")),
        ]
        for line, (family, subtype), body in cases:
            with self.subTest(line):
                self.ok(line)
                _, _, got = self.snac(family, subtype)
                self.assertEqual(got.hex(), body.hex())

    def test_default_sender_tlvs_are_counted(self):
        self.ok("MSG 1001 from=4242 text=a status=0x11")
        _, _, body = self.snac(4, 7)
        self.assertEqual(body[10:19], h("04 34323432 0000 0004"))
        self.assertEqual(body[19:33], h("0001 0002 0050 0006 0004 00000011"))

    def test_channel_2_message(self):
        self.ok("MSG2 1001 from=4242 type=1 text=hey cookie=0102030405060708 seq=0x1234 tlvs=")
        _, _, body = self.snac(4, 7)
        ext = ext_header("01", "1234", "3412") + h("0000 0100 0400 686579 00")
        rdv = h("0000 0102030405060708" + RELAY_CAP + "000A 0002 0001") + be16(0x2711) \
            + be16(len(ext)) + ext
        self.assertEqual(body.hex(), (h("0102030405060708 0002 04 34323432 0000 0000")
                                      + be16(5) + be16(len(rdv)) + rdv).hex())
        # offsets the receiving client uses inside TLV 0x2711
        self.assertEqual((ext[0], ext[27:29], ext[45], ext[46]), (0x1B, h("1234"), 1, 0))

    def test_channel_2_variants(self):
        cases = [
            ("request=1 type=0xE8", lambda rdv: rdv[32:36] == h("000F 0000")),
            ("type=3 file=a.txt size=1000 desc=take",
             lambda rdv: rdv.endswith(h("0500 74616B65 00 00000000 0600 612E747874 00 E8030000"))),
            ("type=0x1A plugin=Contacts plugin_text=x",
             lambda rdv: rdv.endswith(h("0100 00 1B00" + "00" * 18 + "08000000")
                                      + b"Contacts" + bytes(19) + h("01000000 78"))),
            ("rtype=1", lambda rdv: rdv[:2] == h("0001")),
        ]
        for args, check in cases:
            with self.subTest(args):
                self.ok("MSG2 1001 from=4242 tlvs= " + args)
                _, _, body = self.snac(4, 7)
                rdv = body[10 + 5 + 4 + 4:]
                self.assertEqual(body[19:21], h("0005"))
                self.assertTrue(check(rdv), rdv.hex())

    def test_client_ack(self):
        self.ok("CACK 1001 from=4242 cookie=0000000000010002 type=0xE8 accept=4 text=busy seq=5")
        _, _, body = self.snac(4, 0x0B)
        expected = (h("0000000000010002 0002 04 34323432 0003") + ext_header("E8", "0005", "0500")
                    + h("0400 0000 0500 62757379 00"))
        self.assertEqual(body.hex(), expected.hex())

    def test_presence_with_direct_connection_data(self):
        self.ok("ONLINE 1001 contact=4242 status=0x10001 int_ip=192.168.0.5 port=6000 "
                "dccookie=0x11223344 icqver=7 mirver=0x80000001 caps=cap2,cap8 signon=86400 "
                "ext_ip=10.1.2.3")
        _, _, body = self.snac(3, 0x0B)
        expected = h("04 34323432 0000 0007 0001 0002 0050"
                     "000C 0025 C0A80005 00001770 04 0008 44332211 00000050 00000003"
                     "00000007 80000001 00000000 0000"
                     "000A 0004 0A010203 0006 0004 00010001"
                     "000D 0020" + CAP2 + CAP8 + "000F 0004 00000000 0003 0004 00015180")
        self.assertEqual(body.hex(), expected.hex())

    def test_presence_order_count_and_cookie_order(self):
        self.ok("ONLINE 1001 contact=4242 order=extip,dc ext_ip=1.2.3.4 conntype=0 "
                "dccookie=0x01020304 cookie_order=be count=0")
        _, _, body = self.snac(3, 0x0B)
        self.assertEqual(body[:9], h("04 34323432 0000 0000"))
        self.assertEqual(body[9:17], h("000A 0004 01020304"))
        self.assertEqual(body[17:21], h("000C 0025"))
        self.assertEqual(body[21 + 8], 0)                       # connection type
        self.assertEqual(body[21 + 11:21 + 15], h("01020304"))  # cookie, BE this time

    def test_server_stored_list(self):
        self.ok("SSI 1001 item=1,5,0,Друзья item=0,5,7,4242,nick=Вася item=0,5,8,5555,noauth "
                "stamp=0x12345678")
        flags, _, body = self.snac(0x13, 6)
        self.assertEqual(flags, 0x8000)
        group = "Друзья".encode("utf-8")
        nick = "Вася".encode("utf-8")
        expected = (h(SSI_PREFIX + "00 0003") + be16(len(group)) + group + h("0005 0000 0001 0000")
                    + h("0004 34323432 0005 0007 0000 000C 0131 0008") + nick
                    + h("0004 35353535 0005 0008 0000 0004 0066 0000") + h("12345678"))
        self.assertEqual(body.hex(), expected.hex())
        # where the receiving client lands: a TLV skip over the prefix, 4 bytes, the count
        t, length = struct.unpack(">HH", body[:4])
        self.assertEqual((t, length), (6, 1))
        self.assertEqual(body[4 + length + 4:4 + length + 6], h("0003"))

    def test_raw_flap_and_snac_injection(self):
        self.ok("RAW 1001 data=2A0512340000")
        self.assertEqual(self.raw.recv_raw(), h("2A05 1234 0000"))
        self.ok("FLAP 1001 channel=5 seq=0x4321")
        self.assertEqual(self.raw.recv_raw(), h("2A05 4321 0000"))
        self.ok("SNAC 1001 0x13 0x19 flags=0x8000 reqid=7 data=AB")
        first = self.raw.recv_raw()
        self.assertEqual(first[4:], h("000B 0013 0019 8000 00000007 AB"))
        self.ok("FLAP 1001 channel=2 data='0004 0005 0000 00000000'")
        second = self.raw.recv_raw()
        seq = struct.unpack(">H", first[2:4])[0]
        self.assertEqual(second[:4], h("2A02") + be16((seq + 1) & 0xFFFF))

    def test_frames_and_wait_frame(self):
        body = h("0000000000000001 0001 04 34323432 0002 000A 0501 0001 01 0101 0005 00000000 61")
        seq = self.raw.seq
        self.raw.send_snac(4, 6, body)
        frame = h("2A02") + be16(seq) + be16(10 + len(body)) + h("0004 0006 0000 00000000") + body
        index, hexframe = self.ok("WAIT_FRAME 1001 family=4 subtype=6 timeout=5").split()
        self.assertEqual(hexframe, frame.hex())
        self.assertEqual(self.ok("FRAMES 1001 family=4 subtype=6"), "1 " + frame.hex())
        self.assertEqual(self.ok("FRAMES 1001 start=%d" % (int(index) + 1)), "0")
        login = self.ok("FRAMES 1001 conn=login").split()
        self.assertEqual(login[0], "1")
        self.assertTrue(login[1].startswith("2a01"))
        self.assertEqual(self.ok("FRAMES 1001 channel=2 family=1 subtype=2").split()[0], "1")
        self.ok("CLEAR 1001")
        self.assertEqual(self.ok("FRAMES 1001"), "0")
        self.assertEqual(self.ctl("WAIT_FRAME 1001 family=4 subtype=6 timeout=0.2"),
                         "ERR timeout")

    def test_session_state(self):
        reply = self.ok("SESSION 1001")
        self.assertIn("state=ready", reply)
        self.assertIn("caps=" + RELAY_CAP.lower(), reply)


class KickTest(SandboxCase):
    def test_kick_modes(self):
        for mode in ("close", "flap4", "reset"):
            with self.subTest(mode):
                raw = self.ready_raw(1001)
                self.ok("KICK 1001 mode=%s" % mode)
                if mode == "flap4":
                    self.assertEqual(raw.recv(), (4, h("0009 0002 0001")))
                if mode == "reset":
                    with self.assertRaises(ConnectionResetError):
                        while raw.sock.recv(4096):
                            pass
                else:
                    self.assertIsNone(raw.recv())
                self.ok("WAIT_OFFLINE 1001 timeout=5")


class ErrorsTest(SandboxCase):
    def test_bad_commands_get_err(self):
        self.ready_raw(1001)
        cases = [
            ("", "ERR empty command"),
            ("BOGUS", "ERR unknown command BOGUS"),
            ("MSG 1002 from=4242 text=a", "ERR no session for 1002"),
            ("MSG 1001 from=x text=a", "ERR from: 'x' is not a UIN"),
            ("MSG 1001 from=4242", "ERR missing text= or text_hex="),
            ("RAW 1001 data=zz", "ERR data: 'zz' is not hex"),
            ("LIST extra=1", "ERR unknown argument(s): extra"),
            ('MSG 1001 from=4242 text="open', "ERR cannot split the line: No closing quotation"),
            ("ONLINE 1001 contact=1 order=nothing", None),
            ("LOGINREPLY nonsense", None),
            ("KICK 1001 mode=bogus", "ERR mode must be close, flap4 or reset"),
            ("WAIT_ONLINE 99 timeout=0", "ERR timeout"),
        ]
        for line, expected in cases:
            with self.subTest(line):
                reply = self.ctl(line)
                if expected is None:
                    self.assertTrue(reply.startswith("ERR "), reply)
                else:
                    self.assertEqual(reply, expected)
        self.assertEqual(self.ok("PING"), "pong")


class TokenTest(unittest.TestCase):
    """A control connection must first present the token; nothing else is served before."""

    def setUp(self):
        self.sb = Sandbox({1001: b"pass1"}, token="00112233445566778899aabbccddeeff").start()
        self.addCleanup(self.sb.stop)

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.sb.control_port), 10)
        self.addCleanup(s.close)
        return s, s.makefile("rwb", buffering=0)

    def test_wrong_or_missing_token_is_refused(self):
        for first in (b"PING", b"LIST", b"TOKEN", b"TOKEN 00112233445566778899aabbccddeefe",
                      b"TOKEN 00112233445566778899aabbccddeeff PING", b"TOKEN 0011",
                      b"00112233445566778899aabbccddeeff", b""):
            with self.subTest(first=first):
                s, f = self.connect()
                f.write(first + b"\n")
                self.assertEqual(f.readline(), b"ERR token\n")
                self.assertEqual(f.readline(), b"", "the connection stays open")
                # A second command after the refusal reaches nothing.
                try:
                    f.write(b"SHUTDOWN\n")
                except OSError:
                    pass
                self.assertFalse(self.sb.stopping.is_set())

    def test_right_token_then_commands(self):
        for word in (b"TOKEN", b"token"):
            with self.subTest(word=word):
                s, f = self.connect()
                f.write(word + b" 00112233445566778899aabbccddeeff\n")
                self.assertEqual(f.readline(), b"OK\n")
                f.write(b"PING\n")
                self.assertEqual(f.readline(), b"OK pong\n")

    def test_silent_connection_is_closed(self):
        saved = oscar_sandbox.CONTROL_HELLO_TIMEOUT
        oscar_sandbox.CONTROL_HELLO_TIMEOUT = 0.5
        self.addCleanup(setattr, oscar_sandbox, "CONTROL_HELLO_TIMEOUT", saved)
        s, _ = self.connect()
        s.settimeout(10)
        self.assertEqual(s.recv(100), b"")

    def test_tokens_are_random(self):
        tokens = {Sandbox({}).token for _ in range(3)}
        self.assertEqual(len(tokens), 3)
        for t in tokens:
            self.assertRegex(t, r"^[0-9a-f]{32}$")


class ProcessTest(unittest.TestCase):
    """The server as the C++ tests start it: a subprocess that prints its ports."""

    def start(self, *extra):
        fd, path = tempfile.mkstemp(suffix=".txt")
        with os.fdopen(fd, "w") as f:
            f.write("# sandbox accounts\n1001 pass1\n\n  1002   two words  \n")
        self.addCleanup(os.unlink, path)
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "oscar_sandbox.py"),
                                 "--accounts", path] + list(extra),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.addCleanup(proc.stdout.close)
        self.addCleanup(lambda: proc.stdin.closed or proc.stdin.close())
        line = proc.stdout.readline()
        m = re.fullmatch(r"SANDBOX login=(\d+) session=(\d+) control=(\d+) token=([0-9a-f]{32})\n",
                         line)
        self.assertIsNotNone(m, line)
        self.token = m.group(4)
        return proc, [int(g) for g in m.groups()[:3]]

    def test_ports_line_login_and_shutdown(self):
        proc, (login, session, control) = self.start()
        self.assertNotIn(0, (login, session, control))
        c = OscarClient("127.0.0.1", login, 1002, b"two words").login()
        self.assertEqual(c.session_address, ("127.0.0.1", session))
        with socket.create_connection(("127.0.0.1", control), 5) as s:
            f = s.makefile("rw", encoding="utf-8", newline="\n")
            for line, reply in (("TOKEN " + self.token, "OK"), ("PING", "OK pong"), ("WAIT_ONLINE 1002", "OK"),
                                ("LIST", "OK 1002"), ("SHUTDOWN", "OK bye")):
                f.write(line + "\n")
                f.flush()
                self.assertEqual(f.readline().rstrip("\n"), reply)
        self.assertEqual(proc.wait(10), 0)
        c.close()

    def test_exit_on_stdin_eof(self):
        proc, _ = self.start("--exit-on-stdin-eof")
        proc.stdin.close()
        self.assertEqual(proc.wait(10), 0)

    def test_help_says_test_double_and_bad_file_fails(self):
        out = subprocess.run([sys.executable, os.path.join(HERE, "oscar_sandbox.py"), "--help"],
                             capture_output=True, text=True, timeout=30).stdout
        self.assertIn("Sandbox OSCAR", out)
        self.assertIn("test double", out)
        bad = subprocess.run([sys.executable, os.path.join(HERE, "oscar_sandbox.py"),
                              "--account", "notanumber:x"], capture_output=True, text=True,
                             timeout=30)
        self.assertEqual(bad.returncode, 2)


if __name__ == "__main__":
    unittest.main()
