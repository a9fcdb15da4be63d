"""Control port of the sandbox server: one text command per line, one reply line.

A command is a verb followed by arguments, split like a shell line (quotes
group words): positional values and key=value pairs. Numbers accept 0x
prefixes. Byte strings are hex (spaces, colons allowed inside quotes).
Texts are given as text=... (sent in Windows-1251) or text_hex=... (exact
bytes). Every reply starts with OK or ERR. README.md lists the commands.
"""

import json
import re
import shlex
import time

import server_packets as P
from dc_presence import DC_ORDERS
from flap import CH_SNAC, ProtocolError, parse_uin, snac, tlv, tlv16, tlv32, u32le, zstr_le

MAX_WAIT = 300.0
TEXT_ENCODING = "cp1251"


class CommandError(Exception):
    pass


def parse_int(text, what):
    try:
        return int(text, 0)
    except ValueError:
        raise CommandError("%s: %r is not a number" % (what, text))


def parse_hex(text, what):
    cleaned = re.sub(r"[\s:]", "", text)
    try:
        return bytes.fromhex(cleaned)
    except ValueError:
        raise CommandError("%s: %r is not hex" % (what, text))


def parse_ip(text, what):
    parts = text.split(".")
    try:
        values = [int(p) for p in parts]
    except ValueError:
        values = []
    if len(values) != 4 or any(v < 0 or v > 255 for v in values):
        raise CommandError("%s: %r is not a dotted IPv4 address" % (what, text))
    return bytes(values)


_REQUIRED = object()


class Args:
    """Positional and key=value arguments; unknown keys are an error."""

    def __init__(self, tokens):
        self.positional = []
        self.named = {}
        for tok in tokens:
            key, sep, value = tok.partition("=")
            if sep and re.fullmatch(r"[a-z_0-9]+", key):
                self.named.setdefault(key, []).append(value)
            else:
                self.positional.append(tok)
        self.used = set()

    def pos(self, i, what, default=_REQUIRED):
        if i < len(self.positional):
            return self.positional[i]
        if default is _REQUIRED:
            raise CommandError("missing %s" % what)
        return default

    def has(self, key):
        return key in self.named

    def raw(self, key, default=_REQUIRED):
        self.used.add(key)
        if key in self.named:
            return self.named[key][-1]
        if default is _REQUIRED:
            raise CommandError("missing %s=" % key)
        return default

    def all(self, key):
        self.used.add(key)
        return self.named.get(key, [])

    def int(self, key, default=_REQUIRED):
        v = self.raw(key, None)
        if v is None:
            if default is _REQUIRED:
                raise CommandError("missing %s=" % key)
            return default
        return parse_int(v, key)

    def hex(self, key, default=_REQUIRED):
        v = self.raw(key, None)
        if v is None:
            if default is _REQUIRED:
                raise CommandError("missing %s=" % key)
            return default
        return parse_hex(v, key)

    def uin(self, key, default=_REQUIRED):
        v = self.raw(key, None)
        if v is None:
            if default is _REQUIRED:
                raise CommandError("missing %s=" % key)
            return default
        try:
            return parse_uin(v)
        except ProtocolError:
            raise CommandError("%s: %r is not a UIN" % (key, v))

    def text(self, key="text", default=_REQUIRED, encoding=TEXT_ENCODING):
        """Bytes of key=... (encoded) or key_hex=... (exact)."""
        if self.has(key + "_hex"):
            return self.hex(key + "_hex")
        v = self.raw(key, None)
        if v is None:
            if default is _REQUIRED:
                raise CommandError("missing %s= or %s_hex=" % (key, key))
            return default
        try:
            return v.encode(encoding)
        except UnicodeEncodeError:
            raise CommandError("%s: not representable in %s" % (key, encoding))

    def finish(self):
        unknown = set(self.named) - self.used
        if unknown:
            raise CommandError("unknown argument(s): %s" % ", ".join(sorted(unknown)))


def frame_matches(raw, channel, family, subtype):
    if channel is not None and raw[1] != channel:
        return False
    if family is None and subtype is None:
        return True
    if raw[1] != CH_SNAC or len(raw) < 16:
        return False
    f = int.from_bytes(raw[6:8], "big")
    s = int.from_bytes(raw[8:10], "big")
    return (family is None or f == family) and (subtype is None or s == subtype)


def parse_when(text):
    if text is None:
        lt = time.localtime()
        return (lt.tm_year, lt.tm_mon, lt.tm_mday, lt.tm_hour, lt.tm_min)
    m = re.fullmatch(r"(\d{1,5})-(\d{1,3})-(\d{1,3})[T ](\d{1,3}):(\d{1,3})", text)
    if not m:
        raise CommandError("when: expected YYYY-MM-DDTHH:MM, got %r" % text)
    values = tuple(int(g) for g in m.groups())
    if values[0] > 0xFFFF or any(v > 255 for v in values[1:]):
        raise CommandError("when: field out of range")
    return values      # sent as given, valid calendar date or not


class Control:
    def __init__(self, sandbox):
        self.sb = sandbox

    def execute(self, line):
        try:
            tokens = shlex.split(line)
        except ValueError as e:
            return "ERR cannot split the line: %s" % e
        if not tokens:
            return "ERR empty command"
        handler = getattr(self, "cmd_" + tokens[0].lower(), None)
        if handler is None:
            return "ERR unknown command %s" % tokens[0]
        args = Args(tokens[1:])
        try:
            reply = handler(args)
            args.finish()
            return reply
        except CommandError as e:
            return "ERR %s" % e
        except Exception as e:       # a test double answers, it does not die
            return "ERR internal: %r" % (e,)

    # --- helpers --------------------------------------------------------------

    def _target(self, args):
        """The session named by the first positional argument."""
        text = args.pos(0, "UIN")
        try:
            uin = parse_uin(text)
        except ProtocolError:
            raise CommandError("%r is not a UIN" % text)
        with self.sb.lock:
            s = self.sb.sessions.get(uin)
        if s is None:
            raise CommandError("no session for %d" % uin)
        return s

    def _uin_pos(self, args, i=0):
        text = args.pos(i, "UIN")
        try:
            return parse_uin(text)
        except ProtocolError:
            raise CommandError("%r is not a UIN" % text)

    def _timeout(self, args, default=10.0):
        v = args.raw("timeout", None)
        if v is None:
            return default
        try:
            t = float(v)
        except ValueError:
            raise CommandError("timeout: %r is not a number" % v)
        return max(0.0, min(t, MAX_WAIT))

    def _cookie(self, args):
        if args.has("cookie"):
            c = args.hex("cookie")
            if len(c) != 8:
                raise CommandError("cookie: 8 bytes wanted")
            return c
        return bytes(4) + int(time.time() * 1000 % 0xFFFFFF).to_bytes(4, "big")

    def _send(self, s, data):
        s.send(data)
        return "OK"

    # --- server state ---------------------------------------------------------------

    def cmd_ping(self, args):
        return "OK pong"

    def cmd_help(self, args):
        names = sorted(n[4:].upper() for n in dir(self) if n.startswith("cmd_"))
        return "OK " + " ".join(names)

    def cmd_ports(self, args):
        return "OK login=%d session=%d control=%d" % (self.sb.login_port, self.sb.session_port,
                                                      self.sb.control_port)

    def cmd_list(self, args):
        with self.sb.lock:
            uins = sorted(u for u, s in self.sb.sessions.items() if s.state == "ready")
        return "OK" + "".join(" %d" % u for u in uins)

    def cmd_sessions(self, args):
        with self.sb.lock:
            items = sorted((u, s.state) for u, s in self.sb.sessions.items())
        return "OK" + "".join(" %d=%s" % it for it in items)

    def cmd_session(self, args):
        s = self._target(args)
        with self.sb.lock:
            return "OK state=%s status=0x%08X idle=%d contacts=%s visible=%s invisible=%s " \
                   "caps=%s dc=%s" % (
                       s.state, s.status, s.idle,
                       ",".join(str(u) for u in s.contacts) or "-",
                       ",".join(str(u) for u in sorted(s.visible)) or "-",
                       ",".join(str(u) for u in sorted(s.invisible)) or "-",
                       s.caps.hex() or "-", s.dc.hex() if s.dc is not None else "-")

    def _wait_state(self, args, want_ready):
        uin = self._uin_pos(args)
        timeout = self._timeout(args)

        def done():
            s = self.sb.sessions.get(uin)
            ready = s is not None and s.state == "ready"
            return ready if want_ready else s is None
        with self.sb.changed:
            if self.sb.changed.wait_for(done, timeout):
                return "OK"
        return "ERR timeout"

    def cmd_wait_online(self, args):
        return self._wait_state(args, True)

    def cmd_wait_offline(self, args):
        return self._wait_state(args, False)

    def cmd_account(self, args):
        uin = self._uin_pos(args)
        password = args.pos(1, "password")
        with self.sb.lock:
            self.sb.accounts[uin] = password.encode(TEXT_ENCODING)
        return "OK"

    def cmd_motd(self, args):
        v = args.pos(0, "on|off").lower()
        if v not in ("on", "off"):
            raise CommandError("MOTD on|off")
        self.sb.motd = v == "on"
        return "OK"

    def cmd_dcorder(self, args):
        order = args.pos(0, "order", None)
        if order is None:
            return "OK " + self.sb.dc_order
        order = order.lower()
        if order not in DC_ORDERS:
            raise CommandError("DCORDER %s" % "|".join(DC_ORDERS))
        with self.sb.lock:
            self.sb.dc_order = order
        return "OK"

    def cmd_loginreply(self, args):
        mode = args.pos(0, "mode").lower()
        if mode not in self.sb.LOGIN_MODES:
            raise CommandError("mode must be one of %s" % ", ".join(self.sb.LOGIN_MODES))
        count = args.int("count", 1)
        params = {}
        if mode == "raw":
            params["data"] = args.hex("data")
            # bytes sent right behind the reply frame, in the same write
            params["after"] = args.hex("after", b"")
            delay = args.int("delay_ms", 0)
            if not 0 <= delay <= 60000:
                raise CommandError("delay_ms must be 0..60000")
            params["delay"] = delay / 1000.0
        with self.sb.lock:
            if mode == "normal":
                self.sb.login_mode = ("normal", {}, None)
            else:
                self.sb.login_mode = (mode, params, None if count <= 0 else count)
        return "OK"

    def cmd_ignore(self, args):
        what = args.pos(0, "family or 'clear'")
        with self.sb.lock:
            if what.lower() == "clear":
                self.sb.ignored.clear()
                return "OK"
            family = parse_int(what, "family")
            subtype = parse_int(args.pos(1, "subtype"), "subtype")
            self.sb.ignored.add((family, subtype))
        return "OK"

    def cmd_anomalies(self, args):
        clear = args.int("clear", 0)
        with self.sb.lock:
            items = list(self.sb.anomalies)
            if clear:
                self.sb.anomalies.clear()
        return "OK %d %s" % (len(items), json.dumps(items))

    def cmd_gateway_posts(self, args):
        """Every packet the HTTP gateway's open sessions were posted, in order, as
        SID/SEQ/TYPE/PAYLOADHEX (packets of one post share SID and SEQ)."""
        gateway = getattr(self.sb, "gateway", None)
        if gateway is None:
            raise CommandError("no gateway: start the sandbox with --gateway")
        items = ["%s/%d/%d/%s" % (session["sid"], seq, ptype, payload)
                 for session in gateway.record() for seq, packets in session["posts"]
                 for ptype, payload in packets]
        return "OK %d%s" % (len(items), "".join(" " + i for i in items))

    def cmd_shutdown(self, args):
        return "OK bye"

    # --- frames a client sent ------------------------------------------------------

    def _filters(self, args):
        channel = args.int("channel", None)
        family = args.int("family", None)
        subtype = args.int("subtype", None)
        conn = args.raw("conn", None)
        if conn not in (None, "login", "session"):
            raise CommandError("conn must be login or session")
        start = args.int("start", 0)
        return lambda i, kind, raw: (i >= start and (conn is None or kind == conn)
                                     and frame_matches(raw, channel, family, subtype))

    def cmd_frames(self, args):
        uin = self._uin_pos(args)
        match = self._filters(args)
        with self.sb.lock:
            frames = [raw for i, kind, raw in self.sb.frames.get(uin, []) if match(i, kind, raw)]
        return "OK %d%s" % (len(frames), "".join(" " + f.hex() for f in frames))

    def cmd_wait_frame(self, args):
        uin = self._uin_pos(args)
        match = self._filters(args)
        timeout = self._timeout(args)
        found = []

        def seek():
            for i, kind, raw in self.sb.frames.get(uin, []):
                if match(i, kind, raw):
                    found.append((i, raw))
                    return True
            return False
        with self.sb.changed:
            if self.sb.changed.wait_for(seek, timeout):
                i, raw = found[0]
                return "OK %d %s" % (i, raw.hex())
        return "ERR timeout"

    def cmd_clear(self, args):
        uin = self._uin_pos(args)
        with self.sb.lock:
            self.sb.frames[uin] = []
        return "OK"

    # --- raw injection ------------------------------------------------------------------

    def cmd_raw(self, args):
        s = self._target(args)
        s.conn.send_raw(args.hex("data"))
        return "OK"

    def cmd_flap(self, args):
        s = self._target(args)
        channel = args.int("channel")
        data = args.hex("data", b"")
        seq = args.int("seq", None)
        if len(data) > 0xFFFF:
            raise CommandError("data longer than 65535 bytes")
        s.conn.send_flap(channel, data, seq)
        return "OK"

    def cmd_snac(self, args):
        s = self._target(args)
        family = parse_int(args.pos(1, "family"), "family")
        subtype = parse_int(args.pos(2, "subtype"), "subtype")
        body = snac(family, subtype, args.hex("data", b""), flags=args.int("flags", 0),
                    reqid=args.int("reqid", 0))
        return self._send(s, body)

    # --- messages ---------------------------------------------------------------------------

    def _fixed_tlvs(self, args):
        if args.has("tlvs"):
            return [args.hex("tlvs")] if args.hex("tlvs") else []
        return P.sender_tlvs(args.int("status", 0))

    def cmd_msg(self, args):
        s = self._target(args)
        sender = args.uin("from")
        if args.has("block"):
            block = args.hex("block")
        else:
            block = P.message_block(args.text(), args.int("charset", 0), args.int("subset", 0),
                                    args.hex("features", b"\x01"))
        fixed = self._fixed_tlvs(args)
        return self._send(s, P.incoming_ch1(self._cookie(args), sender, block, fixed))

    def cmd_msg2(self, args):
        s = self._target(args)
        sender = args.uin("from")
        cookie = self._cookie(args)
        if args.has("rdv"):
            rdv = args.hex("rdv")
        else:
            if args.has("ext"):
                ext = args.hex("ext")
            else:
                msgtype = args.int("type", 1)
                if args.has("body"):
                    body = args.hex("body")
                elif args.has("plugin"):
                    if args.has("plugin_text") or args.has("plugin_text_hex"):
                        text = args.text("plugin_text")
                        pdata = u32le(len(text)) + text
                    else:
                        pdata = args.hex("plugin_data", b"")
                    body = P.plugin_body(args.text("plugin"), pdata, args.text("text", b""))
                elif args.has("file"):
                    body = P.file_request_body(args.text("desc", b""), args.text("file"),
                                               args.int("size", 0))
                else:
                    body = zstr_le(args.text("text", b""))
                ext = P.ext_data(msgtype, args.int("flags", 0), args.int("seq", 0xFFFF), body,
                                 args.int("msgstatus", 0), args.int("priority", 1))
            cap = args.hex("capability", P.CAP_SERVER_RELAY)
            rdv = P.rendezvous(cookie, ext, request=bool(args.int("request", 0)),
                               request_type=args.int("rtype", 0), capability=cap)
        fixed = self._fixed_tlvs(args)
        return self._send(s, P.incoming_ch2(cookie, sender, rdv, fixed))

    def cmd_msg4(self, args):
        s = self._target(args)
        sender = args.uin("from")
        if args.has("block"):
            block = args.hex("block")
        else:
            block = P.typed_block(sender, args.int("type", 1), args.int("flags", 0),
                                  args.text("text", b""))
            if args.has("tail"):
                block += args.hex("tail")
        return self._send(s, P.incoming_ch4(self._cookie(args), sender, block))

    # --- presence -------------------------------------------------------------------------

    PRESENCE_PARTS = ("class", "dc", "extip", "status", "caps", "online", "signon", "idle")

    def cmd_online(self, args):
        s = self._target(args)
        contact = args.uin("contact")
        parts = {
            "class": tlv16(0x0001, P.USER_CLASS_ICQ),
            "extip": tlv(0x000A, parse_ip(args.raw("ext_ip", "127.0.0.1"), "ext_ip")),
            "status": tlv32(0x0006, args.int("status", 0)),
            "online": tlv32(0x000F, args.int("online", 0)),
            "signon": tlv32(0x0003, args.int("signon", int(time.time()))),
        }
        dc_keys = ("int_ip", "port", "conntype", "proto", "dccookie", "icqver", "mirver",
                   "cookie_order", "dc")
        if any(args.has(k) for k in dc_keys):
            if args.has("dc"):
                block = args.hex("dc")
            else:
                order = args.raw("cookie_order", "le")
                if order not in ("le", "be"):
                    raise CommandError("cookie_order must be le or be")
                block = P.dc_block(parse_ip(args.raw("int_ip", "0.0.0.0"), "int_ip"),
                                   args.int("port", 0), args.int("conntype", 4),
                                   args.int("proto", 8), args.int("dccookie", 0),
                                   args.int("icqver", 0), args.int("mirver", 0), order)
            parts["dc"] = tlv(0x000C, block)
        if args.has("caps"):
            caps = b""
            for item in args.raw("caps").split(","):
                item = item.strip()
                caps += P.CAPS[item] if item in P.CAPS else parse_hex(item, "caps")
            parts["caps"] = tlv(0x000D, caps)
        if args.has("idle"):
            parts["idle"] = tlv16(0x0004, args.int("idle"))
        order = args.raw("order", None)
        names = order.split(",") if order else [n for n in self.PRESENCE_PARTS if n in parts]
        tlvs = []
        for n in names:
            if n not in parts:
                raise CommandError("order: %r is not present (known: %s)"
                                   % (n, ",".join(self.PRESENCE_PARTS)))
            tlvs.append(parts[n])
        if args.has("extra"):
            tlvs.append(args.hex("extra"))
        body = P.user_info(contact, tlvs)
        if args.has("count"):       # a TLV count that need not match the TLVs
            uin_len = len(str(contact)) + 1
            body = body[:uin_len + 2] + args.int("count").to_bytes(2, "big") + body[uin_len + 4:]
        return self._send(s, snac(0x0003, 0x000B, body))

    def cmd_offline(self, args):
        s = self._target(args)
        return self._send(s, P.presence_offline(args.uin("contact")))

    # --- acknowledgements ----------------------------------------------------------------

    def cmd_sack(self, args):
        s = self._target(args)
        return self._send(s, P.server_ack(self._cookie(args), args.int("channel", 1),
                                          args.uin("to"), args.int("reqid", 0)))

    def cmd_cack(self, args):
        s = self._target(args)
        return self._send(s, P.client_ack(self._cookie(args), args.int("channel", 2),
                                          args.uin("from"), args.int("type", 1),
                                          args.int("flags", 0), args.int("accept", 0),
                                          args.text("text", b""), args.int("reason", 3),
                                          args.int("seq", 0)))

    # --- meta replies --------------------------------------------------------------------------

    def cmd_meta(self, args):
        s = self._target(args)
        return self._send(s, P.meta_reply(args.uin("owner", s.uin), args.int("type"),
                                          args.int("seq", 2), args.hex("data", b""),
                                          args.int("reqid", 0), args.int("flags", 0)))

    def _offline_fields(self, args):
        return (args.uin("from"), parse_when(args.raw("when", None)), args.int("type", 1),
                args.int("flags", 0), args.text("text", b""))

    def cmd_offmsg(self, args):
        s = self._target(args)
        sender, when, msgtype, msgflags, text = self._offline_fields(args)
        data = P.offline_msg_data(sender, when, msgtype, msgflags, text)
        return self._send(s, P.meta_reply(s.uin, P.META_OFFLINE_MSG, args.int("seq", 2), data,
                                          flags=P.SNAC_FLAG_MORE))

    def cmd_offend(self, args):
        s = self._target(args)
        return self._send(s, P.meta_reply(s.uin, P.META_OFFLINE_END, args.int("seq", 2),
                                          P.offline_end_data()))

    def cmd_queue_offmsg(self, args):
        uin = self._uin_pos(args)
        fields = self._offline_fields(args)
        with self.sb.lock:
            self.sb.offline_store.setdefault(uin, []).append(fields)
            n = len(self.sb.offline_store[uin])
        return "OK %d" % n

    def cmd_offline_store(self, args):
        uin = self._uin_pos(args)
        with self.sb.lock:
            items = self.sb.offline_store.get(uin, [])
            return "OK %d%s" % (len(items), "".join(" %d:%s" % (it[0], it[4].hex())
                                                    for it in items))

    # --- server-stored list and authorisation --------------------------------------------------

    def _ssi_item(self, spec):
        fields = spec.split(",")
        if len(fields) < 4:
            raise CommandError("item: TYPE,GID,IID,NAME[,nick=..][,extra=..][,noauth]"
                               "[,tlv=TYPE:HEX]")
        itype = parse_int(fields[0], "item type")
        gid = parse_int(fields[1], "item group id")
        iid = parse_int(fields[2], "item id")
        name = fields[3].encode("utf-8")
        tlvs = b""
        for opt in fields[4:]:
            key, _, value = opt.partition("=")
            if key == "nick":
                tlvs += tlv(0x0131, value.encode("utf-8"))
            elif key == "extra":
                tlvs += tlv(0x013A, value.encode("utf-8"))
            elif key == "noauth":
                tlvs += tlv(0x0066, b"")
            elif key == "tlv":
                t, _, h = value.partition(":")
                tlvs += tlv(parse_int(t, "tlv type"), parse_hex(h, "tlv value"))
            else:
                raise CommandError("item option %r" % key)
        return P.ssi_item(name, gid, iid, itype, tlvs)

    def cmd_ssi(self, args):
        s = self._target(args)
        items = [self._ssi_item(spec) for spec in args.all("item")]
        return self._send(s, P.ssi_list(items, args.int("version", 0), args.int("stamp", 0)))

    def cmd_ssiack(self, args):
        s = self._target(args)
        codes = [parse_int(c, "code") for c in args.raw("code", "0").split(",")]
        return self._send(s, P.ssi_change_ack(codes))

    def cmd_authreq(self, args):
        s = self._target(args)
        return self._send(s, P.auth_request(args.uin("from"),
                                            args.text("reason", b"", encoding="utf-8")))

    def cmd_authreply(self, args):
        s = self._target(args)
        return self._send(s, P.auth_response(args.uin("from"), bool(args.int("granted", 1)),
                                             args.text("reason", b"")))

    def cmd_addedyou(self, args):
        s = self._target(args)
        return self._send(s, P.added_you(args.uin("from")))

    # --- connection control -------------------------------------------------------------------

    def cmd_kick(self, args):
        s = self._target(args)
        mode = args.raw("mode", "close")
        if mode == "close":
            s.conn.close_gracefully()
        elif mode == "flap4":
            s.conn.send_flap(4, args.hex("data", P.session_closed_elsewhere()))
            s.conn.close_gracefully()
        elif mode == "reset":
            s.conn.reset()
        else:
            raise CommandError("mode must be close, flap4 or reset")
        self.sb._session_gone(s)
        return "OK"
