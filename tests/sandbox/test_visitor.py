"""Visitor console against the sandbox, with a Python peer that answers."""

import os
import queue
import subprocess
import sys
import threading
import unittest

from sandbox_testing import HERE, SandboxCase, h

VISITOR = os.path.join(HERE, "visitor.py")


class VisitorTest(SandboxCase):
    def start_echo(self, replies_per_message=1):
        """1001 answers every message with "echo: " and the text, as many times as asked."""
        peer = self.client(1001)
        received = queue.Queue()
        stop = threading.Event()

        def run():
            while not stop.is_set():
                ev = peer.next_event(lambda e: e["kind"] == "message", 0.2)
                if ev is None:
                    continue
                received.put(ev["text"])
                for _ in range(replies_per_message):
                    peer.send_message(ev["from"], b"echo: " + ev["text"])
        t = threading.Thread(target=run, daemon=True)
        t.start()
        self.addCleanup(t.join, 5)
        self.addCleanup(stop.set)
        return received

    def visitor(self, *args, password="secret2", timeout=5, **kw):
        cmd = [sys.executable, VISITOR, "--server", "127.0.0.1:%d" % self.sb.login_port,
               "--uin", "1002", "--password", password, "--to", "1001",
               "--timeout", str(timeout)] + list(args)
        return subprocess.run(cmd, capture_output=True, timeout=60, **kw)

    def test_send_and_expect_replies(self):
        received = self.start_echo()
        r = self.visitor("--wait-online", "--send", "Привет", "--send", "again",
                         "--expect-replies", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(received.get(timeout=5), h("CF F0 E8 E2 E5 F2"))   # Windows-1251
        self.assertEqual(received.get(timeout=5), b"again")
        self.assertEqual(r.stdout.decode("utf-8").splitlines(),
                         ["1001: echo: Привет", "1001: echo: again"])

    def test_charset_2_sends_utf16be_and_shows_ucs2_replies(self):
        peer = self.client(1001)
        got = queue.Queue()

        def answer():
            ev = peer.next_event(lambda e: e["kind"] == "message", 10)
            got.put(ev)
            if ev is not None:
                peer.send_message(ev["from"], h("04 34 04 30 00 21"), charset=2)
        t = threading.Thread(target=answer, daemon=True)
        t.start()
        self.addCleanup(t.join, 5)
        r = self.visitor("--wait-online", "--charset", "2", "--send", "Привет",
                         "--expect-replies", "1")
        self.assertEqual(r.returncode, 0, r.stderr)
        ev = got.get(timeout=5)
        self.assertEqual(ev["charset"], 2)
        self.assertEqual(ev["text"], h("04 1F 04 40 04 38 04 32 04 35 04 42"))
        self.assertEqual(r.stdout.decode("utf-8").splitlines(), ["1001 [UCS-2]: да!"])

    def test_too_few_replies_fail(self):
        self.start_echo()
        r = self.visitor("--wait-online", "--send", "one", "--expect-replies", "2", timeout=1)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout.decode().splitlines(), ["1001: echo: one"])
        self.assertIn(b"1 of 2 replies", r.stderr)

    def test_bad_password_fails(self):
        r = self.visitor("--send", "x", password="wrong")
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"login failed: badpass", r.stderr)

    def test_waits_for_the_contact_to_come_online(self):
        r = self.visitor("--wait-online", "--send", "x", timeout=1)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"did not come online", r.stderr)

    def test_interactive_console(self):
        received = self.start_echo()
        proc = subprocess.Popen([sys.executable, VISITOR, "--server",
                                 "127.0.0.1:%d" % self.sb.login_port, "--uin", "1002",
                                 "--password", "secret2", "--to", "1001"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, encoding="utf-8")
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        lines = queue.Queue()
        reader = threading.Thread(target=lambda: [lines.put(line) for line in proc.stdout],
                                  daemon=True)
        reader.start()

        def next_line(prefix):
            while True:
                line = lines.get(timeout=10)
                if line.startswith(prefix):
                    return line.rstrip("\n")
        next_line("* 1001 is online")
        proc.stdin.write("как дела\n")
        proc.stdin.flush()
        self.assertEqual(received.get(timeout=5), "как дела".encode("cp1251"))
        self.assertEqual(next_line("1001:"), "1001: echo: как дела")
        proc.stdin.write("/quit\n")
        proc.stdin.flush()
        self.assertEqual(proc.wait(10), 0)
        reader.join(5)
        for f in (proc.stdin, proc.stdout, proc.stderr):
            f.close()
        self.ok("WAIT_OFFLINE 1002 timeout=5")


if __name__ == "__main__":
    unittest.main()
