"""What the sandbox server sends: bodies of its channel-1/4 frames and SNACs.

Every function returns bytes without the FLAP header; the session adds the
header with its own sequence counter. The layouts are the mirror of what a
client reads from them.
"""

import time

from flap import (PROTOCOL_VERSION, snac, str16, tlv, tlv16, tlv32, u8, u16, u32,
                  u16le, u32le, uin_str, zstr_le)

# Families the session server offers in 1/3.
FAMILIES = (0x0001, 0x0002, 0x0003, 0x0004, 0x0006, 0x0009, 0x000A, 0x000B, 0x0013, 0x0015)

# 16-byte capability identifiers a client may announce or be shown with.
CAP_SERVER_RELAY = bytes.fromhex("094613494C7F11D18222444553540000")
CAPS = {
    "cap1": bytes.fromhex("094613444C7F11D18222444553540000"),
    "cap2": bytes.fromhex("97B12751243C4334AD22D6ABF73F1492"),
    "cap4": CAP_SERVER_RELAY,
    "cap8": bytes.fromhex("2E7A6475FADF4DC8886FEA3595FDB6DF"),
    "cap16": bytes.fromhex("094614494C7F11D18222445553540000"),
}

USER_CLASS_ICQ = 0x0050

ERROR_URL = b"https://sandbox.invalid/login-error"
LOGIN_ERR_UNKNOWN_UIN = 0x0001
LOGIN_ERR_BAD_PASSWORD = 0x0005
LOGIN_ERR_TOO_OFTEN = 0x0018

# Prefix that the server puts in front of the data of its family-0x13 SNACs
# (announced by SNAC flag 0x8000): a length 6, then TLV 1 with two bytes.
SSI_PREFIX = u16(6) + tlv16(0x0001, 0x0002)
SNAC_FLAG_PREFIX = 0x8000
SNAC_FLAG_MORE = 0x0001


def hello():
    return PROTOCOL_VERSION


# --- login server replies (channel 4) --------------------------------------

def login_ok(uin, address, cookie, prefix8e=False):
    data = b""
    if prefix8e:
        data += tlv(0x008E, b"\x00")
    return data + tlv(0x0001, str(uin).encode()) + tlv(0x0005, address) + tlv(0x0006, cookie)


def login_bad_password(uin_text, code=LOGIN_ERR_BAD_PASSWORD):
    return tlv(0x0001, uin_text) + tlv(0x0004, ERROR_URL) + tlv16(0x0008, code)


def login_too_often(uin_text):
    return tlv(0x0001, uin_text) + tlv16(0x0008, LOGIN_ERR_TOO_OFTEN)


def session_closed_elsewhere():
    """Channel-4 data for a session replaced by a newer login of its account."""
    return tlv16(0x0009, 0x0001)


# --- login sequence SNACs ---------------------------------------------------

def families():
    return snac(0x0001, 0x0003, b"".join(u16(f) for f in FAMILIES))


def family_versions(pairs, reqid=0):
    return snac(0x0001, 0x0018, b"".join(u16(f) + u16(v) for f, v in pairs), reqid=reqid)


def motd(text=b"Sandbox OSCAR server: a test double."):
    return snac(0x0001, 0x0013, u16(0x0004) + tlv(0x000B, text))


RATE_CLASSES = 5
RATE_FIELDS = ("window", "clear", "alert", "limit", "disconnect", "current", "max")
# What the server announces unless told otherwise (levels in milliseconds).
DEFAULT_RATES = dict(window=0x50, clear=0x09C4, alert=0x07D0, limit=0x05DC, disconnect=0x0320,
                     current=0x0D69, max=0x1770)
# (class, family, subtype): the SNACs each class limits.
RATE_MEMBERS = [(1, 0x0001, 0x0002), (1, 0x0001, 0x0006), (1, 0x0001, 0x0008),
                (1, 0x0004, 0x0006), (1, 0x0015, 0x0002)]
RATE_CHANGE_WARNING = 2


def rate_class(cls, rates, level=None, layout="new", last=0, state=0):
    """One class record: id, window, five levels, the current level and the
    maximum; the newer layout adds the last time and a state byte."""
    values = [rates[f] for f in RATE_FIELDS]
    if level is not None:
        values[5] = level
    body = u16(cls) + b"".join(u32(v) for v in values)
    if layout == "new":
        body += u32(last) + u8(state)
    return body


def rate_info(reqid=0, rates=None, layout="new"):
    rates = rates or DEFAULT_RATES
    body = u16(RATE_CLASSES)
    for cls in range(1, RATE_CLASSES + 1):
        body += rate_class(cls, rates, layout=layout)
    for cls in range(1, RATE_CLASSES + 1):
        pairs = [(f, s) for c, f, s in RATE_MEMBERS if c == cls]
        body += u16(cls) + u16(len(pairs)) + b"".join(u16(f) + u16(s) for f, s in pairs)
    return snac(0x0001, 0x0007, body, reqid=reqid)


def rate_change(code, cls, rates, level):
    """1/0x0A: a code word and the class with its level now."""
    return snac(0x0001, 0x000A, u16(code) + rate_class(cls, rates, level=int(level)))


def user_info(uin, tlvs, warning=0):
    """Online block of an account: UIN, warning level, TLV count, TLVs."""
    return uin_str(uin) + u16(warning) + u16(len(tlvs)) + b"".join(tlvs)


def self_info(uin, status, signon, reqid=0):
    tlvs = [tlv16(0x0001, USER_CLASS_ICQ), tlv32(0x0006, status),
            tlv(0x000A, bytes([127, 0, 0, 1])), tlv32(0x000F, 0), tlv32(0x0003, signon)]
    return snac(0x0001, 0x000F, user_info(uin, tlvs), reqid=reqid)


def location_rights(reqid=0):
    return snac(0x0002, 0x0003, tlv16(0x0001, 0x0400) + tlv16(0x0002, 0x0010)
                + tlv16(0x0005, 0x000A), reqid=reqid)


def buddy_rights(reqid=0):
    return snac(0x0003, 0x0003, tlv16(0x0001, 0x0258) + tlv16(0x0002, 0x07D0)
                + tlv16(0x0003, 0x0200), reqid=reqid)


def icbm_params(reqid=0):
    # channel, flags, max message size, max sender/receiver warning, min interval
    body = u16(0x0002) + u32(0x00000003) + u16(0x1F40) + u16(0x03E7) + u16(0x03E7) + u32(0)
    return snac(0x0004, 0x0005, body, reqid=reqid)


def privacy_rights(reqid=0):
    return snac(0x0009, 0x0003, tlv16(0x0001, 0x00A0) + tlv16(0x0002, 0x00A0), reqid=reqid)


# --- presence -----------------------------------------------------------------

def dc_block(int_ip=b"\x00\x00\x00\x00", port=0, conntype=4, proto=8, cookie=0,
             icqver=0, mirver=0, cookie_order="le"):
    """The 37-byte direct-connection block of a presence notice.

    Offsets: 0 internal IP, 4 port (BE32), 8 connection type, 9 protocol
    version (BE16), 11 DC cookie, 15 web port and features, 23 and 27 two
    version stamps (BE32), 31 six more bytes. The reading client takes the
    cookie as LE; cookie_order="be" writes it the other way round.
    """
    cookie_bytes = u32le(cookie) if cookie_order == "le" else u32(cookie)
    block = (int_ip + u32(port) + u8(conntype) + u16(proto) + cookie_bytes
             + u32(0x50) + u32(3) + u32(icqver) + u32(mirver) + u32(0) + u16(0))
    assert len(block) == 37
    return block


def presence_online(uin, tlvs):
    return snac(0x0003, 0x000B, user_info(uin, tlvs))


def presence_offline(uin):
    return snac(0x0003, 0x000C, user_info(uin, []))


# --- incoming messages (4/7) -------------------------------------------------

def sender_tlvs(status=0, signon=None):
    """Fixed TLVs that precede the message data of 4/7."""
    if signon is None:
        signon = int(time.time())
    return [tlv16(0x0001, USER_CLASS_ICQ), tlv32(0x0006, status), tlv32(0x000F, 0),
            tlv32(0x0003, signon)]


def message_block(text, charset=0, subset=0, features=b"\x01"):
    """Value of TLV 2 of a channel-1 message: features and one text fragment."""
    return tlv(0x0501, features) + tlv(0x0101, u16(charset) + u16(subset) + text)


def incoming_ch1(cookie, sender, block, fixed_tlvs=None):
    if fixed_tlvs is None:
        fixed_tlvs = sender_tlvs()
    body = (cookie + u16(1) + uin_str(sender) + u16(0) + u16(len(fixed_tlvs))
            + b"".join(fixed_tlvs) + tlv(0x0002, block))
    return snac(0x0004, 0x0007, body)


def ext_header(msgtype, msgflags, seq):
    """The 47-byte header of TLV 0x2711.

    0: 0x1B (length of the first chunk), 2: version, 4: plug-in id, 22:
    features, 27: sequence (read BE), 29: second chunk (length 14, sequence
    LE, zeros), 45: message type, 46: message flags.
    """
    h = bytearray(47)
    h[0:2] = u16le(0x1B)
    h[2:4] = u16le(8)
    h[22:26] = u32le(3)
    h[27:29] = u16(seq)
    h[29:31] = u16le(14)
    h[31:33] = u16le(seq)
    h[45] = msgtype & 0xFF
    h[46] = msgflags & 0xFF
    return bytes(h)


def ext_data(msgtype, msgflags, seq, body, status=0, priority=1):
    return ext_header(msgtype, msgflags, seq) + u16le(status) + u16le(priority) + body


def rendezvous(cookie, ext, request=False, request_type=0, capability=CAP_SERVER_RELAY):
    inner = tlv16(0x000A, 0x0001)
    if request:
        inner += tlv(0x000F, b"")
    inner += tlv(0x2711, ext)
    return u16(request_type) + cookie + capability + inner


def plugin_body(name, data, text=b""):
    """Body of a type-0x1A message: ignored text, 20 bytes, name, 19 bytes, data."""
    return (zstr_le(text) + u16le(0x1B) + bytes(18) + u32le(len(name)) + name
            + bytes(19) + data)


def file_request_body(description, filename, size):
    """Body of a classic file request (type 3)."""
    return zstr_le(description) + bytes(4) + zstr_le(filename) + u32le(size)


def incoming_ch2(cookie, sender, rdv, fixed_tlvs=None):
    if fixed_tlvs is None:
        fixed_tlvs = sender_tlvs()
    body = (cookie + u16(2) + uin_str(sender) + u16(0) + u16(len(fixed_tlvs))
            + b"".join(fixed_tlvs) + tlv(0x0005, rdv))
    return snac(0x0004, 0x0007, body)


def typed_block(sender, msgtype, msgflags, text):
    """TLV 5 value of a channel-4 message: sender (LE), type word, text."""
    return u32le(sender) + u8(msgtype) + u8(msgflags) + zstr_le(text)


def incoming_ch4(cookie, sender, block):
    # No TLVs between the warning level and TLV 5: the receiving client finds
    # TLV 5 by scanning from the warning level.
    body = cookie + u16(4) + uin_str(sender) + u16(0) + u16(0) + tlv(0x0005, block)
    return snac(0x0004, 0x0007, body)


def icbm_error(code, reqid=0):
    return snac(0x0004, 0x0001, u16(code), reqid=reqid)


# --- acknowledgements --------------------------------------------------------

def server_ack(cookie, channel, uin, reqid=0):
    return snac(0x0004, 0x000C, cookie + u16(channel) + uin_str(uin), reqid=reqid)


def client_ack(cookie, channel, uin, msgtype, msgflags, accept, text=b"", reason=3, seq=0):
    body = (cookie + u16(channel) + uin_str(uin) + u16(reason)
            + ext_header(msgtype, msgflags, seq) + u16le(accept) + u16le(0) + zstr_le(text))
    return snac(0x0004, 0x000B, body)


# --- meta replies (15/3) -------------------------------------------------------

META_OFFLINE_MSG = 0x0041
META_OFFLINE_END = 0x0042
META_INFO = 0x07DA
META_REQ_OFFLINE = 0x003C
META_REQ_OFFLINE_DELETE = 0x003E
META_REQ_INFO = 0x07D0


def meta_reply(owner, reply_type, seq, data, reqid=0, flags=0):
    chunk = u32le(owner) + u16le(reply_type) + u16le(seq) + data
    return snac(0x0015, 0x0003, tlv(0x0001, u16le(len(chunk)) + chunk), flags=flags, reqid=reqid)


def offline_msg_data(sender, when, msgtype, msgflags, text):
    """Data of reply 0x41: sender, date and time as sent, type word, text."""
    year, month, day, hour, minute = when
    return (u32le(sender) + u16le(year) + u8(month) + u8(day) + u8(hour) + u8(minute)
            + u8(msgtype) + u8(msgflags) + zstr_le(text))


def offline_end_data():
    return b"\x00"


# --- server-stored list and authorisation (family 0x13) -----------------------

def ssi_item(name, gid, iid, itype, tlvs=b""):
    return str16(name) + u16(gid) + u16(iid) + u16(itype) + u16(len(tlvs)) + tlvs


def ssi_list(items, version=0, stamp=0):
    body = SSI_PREFIX + u8(version) + u16(len(items)) + b"".join(items) + u32(stamp)
    return snac(0x0013, 0x0006, body, flags=SNAC_FLAG_PREFIX)


def ssi_change_ack(codes):
    return snac(0x0013, 0x000E, SSI_PREFIX + b"".join(u16(c) for c in codes),
                flags=SNAC_FLAG_PREFIX)


def auth_request(uin, reason):
    return snac(0x0013, 0x0019, SSI_PREFIX + uin_str(uin) + str16(reason) + u16(0),
                flags=SNAC_FLAG_PREFIX)


def auth_response(uin, granted, reason):
    return snac(0x0013, 0x001B, SSI_PREFIX + uin_str(uin) + u8(1 if granted else 0)
                + str16(reason), flags=SNAC_FLAG_PREFIX)


def added_you(uin):
    return snac(0x0013, 0x001C, SSI_PREFIX + uin_str(uin), flags=SNAC_FLAG_PREFIX)

