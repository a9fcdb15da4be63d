"""Session server of the sandbox: login sequence, relay, presence, meta, robustness."""

import random
import socket
import struct
import time
import unittest

from sandbox_testing import (DC_BLOCK, SandboxCase, be16, h,
                             run_login_sequence, skip_user_info, str8)

class LoginSequenceTest(SandboxCase):
    def test_sequence_and_ready(self):
        raw = self.raw_session(1001)
        run_login_sequence(self, raw)
        self.ok("WAIT_ONLINE 1001 timeout=5")
        self.assertEqual(self.ok("LIST"), "1001")

    def test_not_ready_before_client_ready(self):
        raw = self.raw_session(1001)
        raw.recv_snac()
        self.assertEqual(self.ok("SESSIONS"), "1001=negotiating")
        self.assertEqual(self.ok("LIST"), "")

    def test_family_versions_answer_echoes_the_request(self):
        raw = self.raw_session(1001)
        raw.recv_snac()
        raw.send_snac(1, 0x17, h("0001 0004 0013 0004"), reqid=0x1234)
        self.assertEqual(raw.recv_snac(), (1, 0x18, 0, 0x1234, h("0001 0004 0013 0004")))

    def test_ignore_leaves_a_request_unanswered(self):
        self.ok("IGNORE 9 2")
        raw = self.raw_session(1001)
        raw.recv_snac()
        raw.send_snac(9, 2)
        raw.send_snac(4, 4)
        self.assertEqual(raw.recv_snac()[:2], (4, 5))


class MotdTest(SandboxCase):
    MOTD = True

    def test_motd_follows_family_versions(self):
        raw = self.raw_session(1001)
        run_login_sequence(self, raw, motd=True)
        self.ok("WAIT_ONLINE 1001 timeout=5")

    def test_motd_switch(self):
        self.ok("MOTD off")
        raw = self.raw_session(1001)
        run_login_sequence(self, raw, motd=False)


class RelayTest(SandboxCase):
    def test_channel_1_relay_keeps_cookie_and_message_block(self):
        a = self.client(1001)
        b = self.client(1002)
        block = h("0501 0001 01 0101 000A 0000 0000") + "Привет".encode("cp1251")
        cookie = h("00000000 00ABCDEF")
        a.send_snac(4, 6, cookie + h("0001") + str8(b"1002") + be16(2) + be16(len(block)) + block
                    + h("0006 0000"))
        ev = b.next_event(lambda e: e["kind"] == "message", 5)
        self.assertIsNotNone(ev)
        body = ev["body"]
        self.assertEqual(body[:10], cookie + h("0001"))
        uin, tlvs, order, rest = skip_user_info(body[10:])
        self.assertEqual(uin, b"1001")
        self.assertEqual(rest, be16(2) + be16(len(block)) + block)
        self.assertEqual(ev["text"], h("CF F0 E8 E2 E5 F2"))
        self.assertEqual(self.ok("ANOMALIES"), "0 []")   # a well-behaved pair of clients

    def test_server_ack_only_when_asked(self):
        a = self.client(1001)
        self.client(1002)
        a.send_message(1002, b"x", cookie=h("0000000012345678"), ack=True)
        ev = a.next_event(lambda e: e["kind"] == "snac" and e["subtype"] == 0x0C, 5)
        self.assertEqual(ev["body"], h("0000000012345678 0001") + str8(b"1002"))
        a.send_message(1002, b"y", ack=False)
        self.assertIsNone(a.next_event(lambda e: e["kind"] == "snac" and e["subtype"] == 0x0C,
                                       0.5))

    def test_channel_2_and_4_relay_and_client_ack(self):
        a = self.client(1001)
        b = self.client(1002)
        ext = bytearray(47)
        ext[0] = 0x1B
        ext[45] = 1
        ext = bytes(ext) + h("0000 0100") + h("0300") + b"hi\x00"
        rdv = h("0000") + h("0102030405060708") + bytes(16) + be16(0x2711) + be16(len(ext)) + ext
        a.send_snac(4, 6, h("0102030405060708 0002") + str8(b"1002") + be16(5) + be16(len(rdv))
                    + rdv)
        ev = b.next_event(lambda e: e["kind"] == "message", 5)
        self.assertEqual((ev["channel"], ev["text"]), (2, b"hi"))
        self.assertTrue(ev["body"].endswith(be16(5) + be16(len(rdv)) + rdv))
        # b acknowledges; a receives it with b's UIN in place of its own
        b.send_snac(4, 0x0B, h("0102030405060708 0002") + str8(b"1001") + h("0003") + ext)
        ev = a.next_event(lambda e: e["kind"] == "snac" and e["subtype"] == 0x0B, 5)
        self.assertEqual(ev["body"], h("0102030405060708 0002") + str8(b"1002") + h("0003") + ext)
        # channel 4
        block = h("E9030000 0100") + h("0300") + b"yo\x00"
        a.send_snac(4, 6, h("1111111122222222 0004") + str8(b"1002") + be16(5)
                    + be16(len(block)) + block + h("0006 0000"))
        ev = b.next_event(lambda e: e["kind"] == "message", 5)
        self.assertEqual(ev["body"], h("1111111122222222 0004") + str8(b"1001")
                         + h("0000 0000") + be16(5) + be16(len(block)) + block)

    def test_message_to_unknown_account_is_refused(self):
        a = self.client(1001)
        a.send_message(777, b"hello?")
        ev = a.next_event(lambda e: e["kind"] == "snac" and e["family"] == 4
                          and e["subtype"] == 1, 5)
        self.assertEqual(ev["body"], h("0004"))

    def test_offline_store_request_and_delete(self):
        a = self.client(1001)
        a.send_message(1002, "Жду".encode("cp1251"))
        self.assertTrue(self.wait_until(lambda: self.ok("OFFLINE_STORE 1002").startswith("1 ")))
        b = self.client(1002)
        b.meta_request(0x3C, mseq=7)
        ev = b.next_event(lambda e: e["kind"] == "snac" and e["family"] == 0x15, 5)
        body = ev["body"]
        self.assertEqual(body[:4], h("0001") + be16(len(body) - 4))
        chunk = body[4:]
        self.assertEqual(struct.unpack("<H", chunk[:2])[0], len(chunk) - 2)
        self.assertEqual(chunk[2:10], h("EA030000 4100 0700"))      # owner 1002, 0x41, seq 7
        self.assertEqual(chunk[10:14], h("E9030000"))               # sender 1001
        year, month, day, hour, minute = struct.unpack("<HBBBB", chunk[14:20])
        now = time.localtime()
        self.assertEqual((year, month, day), (now.tm_year, now.tm_mon, now.tm_mday))
        self.assertEqual(chunk[20:], h("01 00 0400") + "Жду".encode("cp1251") + b"\x00")
        ev = b.next_event(lambda e: e["kind"] == "snac" and e["family"] == 0x15, 5)
        self.assertEqual(ev["body"], h("0001 000B 0900 EA030000 4200 0700 00"))
        b.meta_request(0x3E)
        self.assertTrue(self.wait_until(lambda: self.ok("OFFLINE_STORE 1002") == "0"))

    def test_offline_request_with_nothing_stored(self):
        b = self.client(1002)
        b.meta_request(0x3C, mseq=2)
        ev = b.next_event(lambda e: e["kind"] == "snac" and e["family"] == 0x15, 5)
        self.assertEqual(ev["body"], h("0001 000B 0900 EA030000 4200 0200 00"))


class PresenceTest(SandboxCase):
    def test_online_notice_carries_what_the_contact_announced(self):
        a = self.client(1001, contacts=[1002])
        raw = self.raw_session(1002)
        run_login_sequence(self, raw, status=0x00010011)
        ev = a.next_event(lambda e: e["kind"] == "online", 5)
        uin, tlvs, order, rest = skip_user_info(ev["body"])
        self.assertEqual((uin, rest), (b"1002", b""))
        self.assertLess(order.index(0x0C), order.index(0x0A))   # DC block before the address
        self.assertEqual(tlvs[0x0C], DC_BLOCK)
        self.assertEqual(tlvs[0x0A], h("7F000001"))
        self.assertEqual(tlvs[0x06], h("00010011"))
        self.assertEqual(tlvs[0x0D], h("094613494C7F11D18222444553540000"))
        # a status change is announced again
        raw.send_snac(1, 0x1E, h("0006 0004 00000001"))
        ev = a.next_event(lambda e: e["kind"] == "online", 5)
        self.assertEqual(skip_user_info(ev["body"])[1][0x06], h("00000001"))

    def test_contact_already_online_is_shown_on_ready_and_on_add(self):
        self.client(1002)
        a = self.client(1001, contacts=[1002])
        self.assertEqual(a.next_event(lambda e: e["kind"] == "online", 5)["uin"], 1002)
        self.client(1003)
        a.add_contacts([1003])
        self.assertEqual(a.next_event(lambda e: e["kind"] == "online", 5)["uin"], 1003)

    def test_offline_notice_on_sign_off_disconnect_and_kick(self):
        a = self.client(1001, contacts=[1002])
        for how in ("sign-off", "disconnect", "kick"):
            with self.subTest(how):
                b = self.client(1002)
                self.assertEqual(a.next_event(lambda e: e["kind"] == "online", 5)["uin"], 1002)
                if how == "sign-off":
                    b.sign_off()
                elif how == "disconnect":
                    b.sock.shutdown(socket.SHUT_RDWR)
                else:
                    self.ok("KICK 1002")
                ev = a.next_event(lambda e: e["kind"] == "offline", 5)
                self.assertEqual(ev["body"], str8(b"1002") + h("0000 0000"))
                self.ok("WAIT_OFFLINE 1002 timeout=5")

    def test_invisible_shows_only_to_the_visible_list(self):
        a = self.client(1001, contacts=[1002])
        c = self.client(1003, contacts=[1002])
        b = self.client(1002, status=0x0100, wait_ready=False)
        self.ok("WAIT_ONLINE 1002 timeout=5")
        self.assertIsNone(a.next_event(lambda e: e["kind"] == "online", 0.5))
        b.send_snac(9, 5, str8(b"1003"))
        self.assertEqual(c.next_event(lambda e: e["kind"] == "online", 5)["uin"], 1002)
        self.assertIsNone(a.next_event(lambda e: e["kind"] == "online", 0.3))
        # leaving invisibility: shown to everyone not on the invisible list
        b.send_snac(9, 7, str8(b"1001"))
        b.set_status(0)
        self.assertEqual(c.next_event(lambda e: e["kind"] == "online", 5)["uin"], 1002)
        self.assertIsNone(a.next_event(lambda e: e["kind"] == "online", 0.3))
        # dropping 1001 from the invisible list shows it there too
        b.send_snac(9, 8, str8(b"1001"))
        self.assertEqual(a.next_event(lambda e: e["kind"] == "online", 5)["uin"], 1002)

    def test_second_login_replaces_the_first(self):
        a = self.client(1001, contacts=[1002])
        old = self.client(1002)
        a.next_event(lambda e: e["kind"] == "online", 5)
        self.client(1002)
        ev = old.next_event(lambda e: e["kind"] == "server_close", 5)
        self.assertEqual(ev["data"], h("0009 0002 0001"))
        self.assertEqual(a.next_event(lambda e: e["kind"] in ("online", "offline"), 5)["kind"],
                         "offline")
        self.assertEqual(a.next_event(lambda e: e["kind"] == "online", 5)["uin"], 1002)
        self.assertEqual(self.ok("LIST"), "1001 1002")


class RobustnessTest(SandboxCase):
    def test_malformed_frames_drop_only_their_connection(self):
        bystander = self.client(1003)
        cases = [
            ("bad marker", h("2B 02 0000 0000")),
            ("SNAC shorter than its header", h("2A 02 0000 0003 000100")),
            ("cut message", h("2A 02 0000 000E 0004 0006 0000 00000000 0102 0304")),
            ("contact list with a non-number", h("2A 02 0000 000E 0003 0004 0000 00000000 03 616263")),
            ("status TLV of 2 bytes", h("2A 02 0000 0010 0001 001E 0000 00000000 0006 0002 0000")),
        ]
        for name, frame in cases:
            with self.subTest(name):
                raw = self.raw_session(1001)
                raw.recv_snac()
                raw.sock.sendall(frame)
                self.assertTrue(raw.closed_within(5))
                self.ok("WAIT_OFFLINE 1001 timeout=5")
        bystander.send_message(1003, b"still here")
        self.assertEqual(bystander.next_event(lambda e: e["kind"] == "message", 5)["text"],
                         b"still here")
        count = int(self.ok("ANOMALIES").split(" ", 1)[0])
        self.assertGreaterEqual(count, 4)

    def test_random_bytes_never_stop_the_server(self):
        rng = random.Random(1234)
        for _ in range(40):
            raw = self.raw_session(1001)
            raw.recv_snac()
            payload = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 200)))
            if rng.random() < 0.7:        # mostly well-framed SNACs with random bodies
                raw.send(2, payload)
            else:
                raw.sock.sendall(payload)
            try:
                raw.sock.shutdown(socket.SHUT_WR)
            except OSError:
                pass                      # the server dropped it already
            self.assertTrue(raw.closed_within(5))
            raw.close()
        self.client(1001)
        self.assertEqual(self.ok("PING"), "pong")

    def test_unknown_snac_is_noted_not_fatal(self):
        raw = self.raw_session(1001)
        raw.recv_snac()
        raw.send_snac(0x77, 0x01, b"junk")
        raw.send_snac(4, 4)
        self.assertEqual(raw.recv_snac()[:2], (4, 5))
        self.assertIn("unhandled SNAC 77/1", self.ok("ANOMALIES"))


if __name__ == "__main__":
    unittest.main()
