#!/usr/bin/env python3
"""Visitor console of the sandbox OSCAR server.

Signs on as an account through the sandbox's login server and chats with
one UIN: typed lines go out as channel-1 messages, received messages are
printed as "UIN: text" ("UIN [UCS-2]: text" for character set 2). With --send it runs once for tests: sends the
texts, waits for --expect-replies messages from --to and exits 0, or 1
when they do not come within --timeout (or the login fails).
"""

import argparse
import sys
import threading
import time

from oscar_client import LoginError, OscarClient, decode_text, encode_text


def parse_server(text):
    host, sep, port = text.rpartition(":")
    if not sep or not port.isdigit():
        raise argparse.ArgumentTypeError("expected HOST:PORT, got %r" % text)
    return host, int(port)


def describe(ev, encoding):
    """A printable line for an event, or None."""
    if ev["kind"] == "message" and "text" in ev:
        mark = " [UCS-2]" if ev["charset"] == 2 else ""
        return "%d%s: %s" % (ev["from"], mark, decode_text(ev["text"], ev["charset"], encoding))
    if ev["kind"] == "online":
        return "* %d is online (status 0x%08X)" % (ev["uin"], ev["status"])
    if ev["kind"] == "offline":
        return "* %d went offline" % ev["uin"]
    if ev["kind"] == "server_close":
        return "* the server closed the session"
    if ev["kind"] == "closed":
        return "* connection closed"
    return None


def run_batch(client, args):
    if args.wait_online:
        ev = client.next_event(lambda e: e["kind"] == "online" and e["uin"] == args.to,
                               args.timeout)
        if ev is None:
            sys.stderr.write("visitor: %d did not come online\n" % args.to)
            return 1
    for text in args.send:
        client.send_message(args.to, encode_text(text, args.charset, args.encoding),
                            charset=args.charset)
    deadline = time.monotonic() + args.timeout
    got = 0
    while got < args.expect_replies:
        left = deadline - time.monotonic()
        ev = client.next_event(None, left) if left > 0 else None
        if ev is None:
            sys.stderr.write("visitor: %d of %d replies within %.1f s\n"
                             % (got, args.expect_replies, args.timeout))
            return 1
        if ev["kind"] == "closed":
            sys.stderr.write("visitor: connection closed after %d replies\n" % got)
            return 1
        if ev["kind"] == "message" and "text" in ev:
            print(describe(ev, args.encoding), flush=True)
            if ev["from"] == args.to:
                got += 1
    return 0


def run_interactive(client, args):
    done = threading.Event()

    def show():
        while not done.is_set():
            ev = client.next_event(None, 0.5)
            if ev is None:
                continue
            line = describe(ev, args.encoding)
            if line:
                print(line, flush=True)
            if ev["kind"] == "closed":
                done.set()
    t = threading.Thread(target=show, daemon=True)
    t.start()
    print("* signed on as %d; chatting with %d. /quit ends." % (args.uin, args.to), flush=True)
    try:
        for line in sys.stdin:
            line = line.rstrip("\r\n")
            if done.is_set():
                break
            if line == "/quit":
                break
            if line:
                client.send_message(args.to, encode_text(line, args.charset, args.encoding),
                                    charset=args.charset)
    except KeyboardInterrupt:
        pass
    done.set()
    return 0


def main(argv=None):
    ap = argparse.ArgumentParser(
        prog="visitor.py",
        description="Chat with a UIN through the sandbox OSCAR server (a test double).")
    ap.add_argument("--server", type=parse_server, required=True,
                    help="login server as HOST:PORT (the sandbox's login port)")
    ap.add_argument("--uin", type=int, required=True, help="account to sign on as")
    ap.add_argument("--password", required=True, help="its password")
    ap.add_argument("--to", type=int, required=True, help="UIN to chat with")
    ap.add_argument("--send", action="append", default=[], metavar="TEXT",
                    help="send TEXT and run without a console (repeatable)")
    ap.add_argument("--expect-replies", type=int, default=0, metavar="K",
                    help="with --send: wait for K messages from --to")
    ap.add_argument("--timeout", type=float, default=10.0, metavar="S",
                    help="seconds for the login and for the replies (default 10)")
    ap.add_argument("--wait-online", action="store_true",
                    help="with --send: wait until --to is online before sending")
    ap.add_argument("--encoding", default="cp1251",
                    help="code page of message texts (default cp1251)")
    ap.add_argument("--charset", type=int, choices=(0, 2, 3), default=0,
                    help="character set of the texts sent: 0 or 3 the code page, "
                         "2 UCS-2 (UTF-16BE) (default 0)")
    args = ap.parse_args(argv)

    client = OscarClient(args.server[0], args.server[1], args.uin,
                         args.password.encode(args.encoding, "replace"),
                         contacts=[args.to], timeout=args.timeout)
    try:
        client.login()
    except (LoginError, OSError) as e:
        sys.stderr.write("visitor: login failed: %s\n" % e)
        return 1
    try:
        if args.send or args.expect_replies:
            return run_batch(client, args)
        return run_interactive(client, args)
    finally:
        client.sign_off()


if __name__ == "__main__":
    sys.exit(main())
