#!/usr/bin/env python3
"""Scripted WS-Management endpoint (WinRM over HTTPS) for the WMI tests.

Listens on --address (127.0.0.1 by default) at a free port (--port), prints
"port <n>" once it accepts. POST /wsman only; every request must carry a
login of config.user and config.password (else 401 with the challenges of
config.auth, ["Basic"] unless set) and a SOAP 1.2 envelope with the WS-Addressing and WS-Management
headers a WQL enumeration needs (To, ResourceURI, ReplyTo, Action,
MessageID, MaxEnvelopeSize); a malformed one answers a Sender fault and
is counted as "bad".

The hosts come from the JSON file --config, in the shape of the scripted WMI
server's description: {"namespaces": {"root\\cimv2": {"Class": {"instances":
[{...}]}}}}, read again at every request. Further keys of the peer:
page (items per answer, at most the request's MaxElements), row_delay_ms
(rows become ready that long after the Enumerate; a Pull whose
OperationTimeout ends first answers the w:TimedOut fault) and faults
({"<WQL text>": <WMI error code>}: answered as a WMI provider fault).

Identify, Enumerate (WQL dialect; OptimizeEnumeration puts the first page
in the answer), Pull and Release are answered as the WS-Management and
WS-Enumeration specifications give them. Counts and the last problem go to
the JSON file --stats.

Logins: "Basic" checks the Basic header; "Negotiate" and "NTLM" take NTLMSSP
tokens under either scheme name (as Windows clients and python3-winrm's
ntlm transport send them under Negotiate): a negotiate message is answered
by a 401 carrying a challenge, the authenticate message's NTLMv2 response is
checked with python3-impacket's NTLM functions against the configured
account ("DOMAIN\\user" or "user@domain", either form matching the other),
and the connection stays logged in, as WinRM's HTTP server keeps it. With
config.kerberos_user set, any other Negotiate token is a Kerberos one,
accepted by python3-gssapi with the keytab of KRB5_KTNAME: that principal
logs in.
"""
import argparse
import base64
import io
import itertools
import os
import struct
import json
import re
import socket
import ssl
import threading
import time
import uuid
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

S = "http://www.w3.org/2003/05/soap-envelope"
A = "http://schemas.xmlsoap.org/ws/2004/08/addressing"
N = "http://schemas.xmlsoap.org/ws/2004/09/enumeration"
W = "http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd"
WMI_URI = "http://schemas.microsoft.com/wbem/wsman/1/wmi/"
WQL = "http://schemas.microsoft.com/wbem/wsman/1/WQL"
ACTIONS = {"Enumerate": N + "/Enumerate", "Pull": N + "/Pull", "Release": N + "/Release"}

WBEM_E_INVALID_NAMESPACE = 0x8004100E
WBEM_E_INVALID_CLASS = 0x80041010
WBEM_E_INVALID_QUERY = 0x80041017

LOCK = threading.Lock()
STATS = {"requests": 0, "rendered": 0, "ntlm_logins": 0, "ntlm_failures": 0, "kerberos_logins": 0,
         "kerberos_failures": 0, "identify": 0, "enumerate": 0, "pull": 0, "release": 0, "unauthorized": 0,
         "bad": 0, "timedout": 0, "tls_failures": 0, "open_contexts": 0, "last_error": "",
         "last_query": "", "last_timeout": ""}
CONTEXTS = {}
ARGS = None
# --bench: answers rendered once per request shape (the request with its
# MessageID left out) for the answers that hold no state (Identify, an
# Enumerate that ends in its first page), the config read again when its
# file changed (looked at every 50 ms), the stats written at most every
# 100 ms, answer MessageIDs from a counter.
ANSWERS = {}
CONFIG = [None, None, b"", 0.0]  # file stamp, config, its Basic header, next look
IDS = itertools.count(1)
DIRTY = threading.Event()
ANSWER_ID = re.compile(r"<a:MessageID>uuid:[0-9a-f-]+</a:MessageID>")


def account_names(user):
    """The (user, domain) spellings that name the configured account, lower case."""
    if "\\" in user:
        domain, name = user.split("\\", 1)
    elif "@" in user:
        name, domain = user.split("@", 1)
    else:
        return {(user.lower(), "")}
    return {(name.lower(), domain.lower()), (("%s@%s" % (name, domain)).lower(), "")}


def ntlm_challenge_token(negotiate):
    """A challenge (type 2) answering a negotiate message: (bytes, server challenge)."""
    from impacket import ntlm
    flags = struct.unpack("<L", negotiate[12:16])[0] if len(negotiate) >= 16 else 0
    ch = ntlm.NTLMAuthChallenge()
    ch["flags"] = (ntlm.NTLMSSP_NEGOTIATE_UNICODE | ntlm.NTLMSSP_REQUEST_TARGET | ntlm.NTLMSSP_NEGOTIATE_NTLM |
                   ntlm.NTLMSSP_NEGOTIATE_ALWAYS_SIGN | ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY |
                   ntlm.NTLMSSP_NEGOTIATE_TARGET_INFO | ntlm.NTLMSSP_TARGET_TYPE_DOMAIN |
                   (flags & (ntlm.NTLMSSP_NEGOTIATE_128 | ntlm.NTLMSSP_NEGOTIATE_56)))
    ch["challenge"] = os.urandom(8)
    ch["domain_name"] = "CORP".encode("utf-16le")
    av = ntlm.AV_PAIRS()
    av[ntlm.NTLMSSP_AV_HOSTNAME] = "PEER".encode("utf-16le")
    av[ntlm.NTLMSSP_AV_DOMAINNAME] = "CORP".encode("utf-16le")
    av[ntlm.NTLMSSP_AV_DNS_HOSTNAME] = "peer.corp".encode("utf-16le")
    av[ntlm.NTLMSSP_AV_DNS_DOMAINNAME] = "corp".encode("utf-16le")
    av[ntlm.NTLMSSP_AV_TIME] = struct.pack("<q", 116444736000000000 + int(time.time() * 10000000))
    ch["TargetInfoFields"] = av
    ch["Version"] = b""
    ch["domain_offset"] = 48
    ch["TargetInfoFields_offset"] = 48 + len(ch["domain_name"])
    return ch.getData(), ch["challenge"]


def ntlm_login_ok(authenticate, server_challenge, cfg):
    """Whether an authenticate message (type 3) proves the configured password by NTLMv2."""
    from impacket import ntlm
    msg = ntlm.NTLMAuthChallengeResponse()
    msg.fromString(authenticate)
    nt = msg["ntlm"]
    if len(nt) <= 24:
        return False  # NTLMv1 or anonymous: refused
    unicode = msg["flags"] & ntlm.NTLMSSP_NEGOTIATE_UNICODE
    dec = (lambda b: b.decode("utf-16le")) if unicode else (lambda b: b.decode("latin-1"))
    user, domain = dec(msg["user_name"]), dec(msg["domain_name"])
    if (user.lower(), domain.lower()) not in account_names(cfg.get("user", "")):
        return False
    key = ntlm.NTOWFv2(user, cfg.get("password", ""), domain)
    return ntlm.hmac_md5(key, server_challenge + nt[16:]) == nt[:16]


def save_stats():
    if ARGS.bench:
        DIRTY.set()  # written by the flusher
        return
    write_stats()


def write_stats():
    STATS["open_contexts"] = len(CONTEXTS)
    tmp = ARGS.stats + ".tmp"
    with open(tmp, "w") as f:
        json.dump(STATS, f)
    os.replace(tmp, ARGS.stats)


def flush_stats():
    while True:
        DIRTY.wait()
        time.sleep(0.1)
        with LOCK:
            DIRTY.clear()
            write_stats()


def config():
    if ARGS.bench:
        now = time.monotonic()
        if now < CONFIG[3]:
            return CONFIG[1]
        stamp = os.stat(ARGS.config).st_mtime_ns
        if CONFIG[0] != stamp:
            with open(ARGS.config) as f:
                cfg = json.load(f)
            CONFIG[:3] = [stamp, cfg, basic_expected(cfg).encode()]
        CONFIG[3] = now + 0.05
        return CONFIG[1]
    with open(ARGS.config) as f:
        return json.load(f)


def basic_expected(cfg):
    return "Basic " + base64.b64encode(("%s:%s" % (cfg.get("user", ""), cfg.get("password", ""))).encode()).decode()


def duration_seconds(text):
    m = re.fullmatch(r"PT(\d+(?:\.\d+)?)S", text or "")
    return float(m.group(1)) if m else None


class Fault(Exception):
    def __init__(self, code, subcode, reason, wsman_code=2150858752, wmi=None):
        super().__init__(reason)
        self.code, self.subcode, self.reason, self.wsman_code, self.wmi = code, subcode, reason, wsman_code, wmi


def fault_envelope(f, relates):
    detail = ('<f:WSManFault xmlns:f="http://schemas.microsoft.com/wbem/wsman/1/wsmanfault" Code="%d" '
              'Machine="peer"><f:Message>' % f.wsman_code)
    if f.wmi is not None:
        detail += ('<f:ProviderFault provider="WMI Provider"><f:WSManFault Code="%d" Machine="peer">'
                   '<f:Message>%s</f:Message></f:WSManFault><f:ExtendedError><p:MSFT_WmiError '
                   'xmlns:p="http://schemas.microsoft.com/wbem/wsman/1/wmi/root/cimv2/MSFT_WmiError">'
                   '<p:error_Code>%d</p:error_Code><p:Message>%s</p:Message></p:MSFT_WmiError>'
                   '</f:ExtendedError></f:ProviderFault>' % (f.wmi, escape(f.reason), f.wmi, escape(f.reason)))
    else:
        detail += escape(f.reason)
    detail += "</f:Message></f:WSManFault>"
    return ('<s:Envelope xmlns:s="%s" xmlns:a="%s" xmlns:w="%s"><s:Header>'
            '<a:Action>http://schemas.dmtf.org/wbem/wsman/1/wsman/fault</a:Action>'
            '<a:MessageID>uuid:%s</a:MessageID><a:RelatesTo>%s</a:RelatesTo></s:Header><s:Body><s:Fault>'
            '<s:Code><s:Value>s:%s</s:Value><s:Subcode><s:Value>w:%s</s:Value></s:Subcode></s:Code>'
            '<s:Reason><s:Text xml:lang="en-US">%s</s:Text></s:Reason><s:Detail>%s</s:Detail>'
            '</s:Fault></s:Body></s:Envelope>' % (S, A, W, uuid.uuid4(), escape(relates), f.code, f.subcode,
                                                  escape(f.reason), detail))


def answer(action, relates, body):
    return ('<s:Envelope xmlns:s="%s" xmlns:a="%s" xmlns:n="%s" xmlns:w="%s" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><s:Header>'
            '<a:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:To>'
            '<a:Action>%s</a:Action><a:MessageID>uuid:%s</a:MessageID><a:RelatesTo>%s</a:RelatesTo>'
            '</s:Header><s:Body>%s</s:Body></s:Envelope>' % (S, A, N, W, action, uuid.uuid4(), escape(relates), body))


def parse_wql(wql):
    m = re.fullmatch(r"\s*SELECT\s+(.+?)\s+FROM\s+(\w+)(?:\s+WHERE\s+(.+?))?\s*", wql, re.I | re.S)
    if not m:
        return None
    props = [p.strip() for p in m.group(1).split(",")]
    if any(not re.fullmatch(r"\*|\w+", p) for p in props):
        return None
    where = []
    if m.group(3):
        for part in re.split(r"\s+AND\s+", m.group(3), flags=re.I):
            c = re.fullmatch(r"(\w+)\s*=\s*(?:'([^']*)'|\"([^\"]*)\"|(-?\d+))", part.strip())
            if not c:
                return None
            where.append((c.group(1), c.group(2) if c.group(2) is not None else
                          c.group(3) if c.group(3) is not None else c.group(4)))
    return props, m.group(2), where


def value_xml(tag, v):
    if v is None:
        return '<%s xsi:nil="true"/>' % tag
    if isinstance(v, list):
        return "".join(value_xml(tag, e) for e in v)
    if isinstance(v, bool):
        v = "true" if v else "false"
    return "<%s>%s</%s>" % (tag, escape(str(v)), tag)


def item_xml(ns, cls, props, inst):
    if props == ["*"]:
        uri = WMI_URI + ns + "/" + cls
        return ('<p:%s xmlns:p="%s">' % (cls, uri) +
                "".join(value_xml("p:" + k, v) for k, v in inst.items()) + "</p:%s>" % cls)
    out = "<w:XmlFragment>"
    for p in props:
        for k, v in inst.items():
            if k.lower() == p.lower():
                out += value_xml(k, v)
    return out + "</w:XmlFragment>"


def enumerate_rows(cfg, resource, wql):
    if not resource.startswith(WMI_URI) or not resource.endswith("/*"):
        raise Fault("Sender", "InvalidParameter", "The resource URI is not a WMI namespace with /*")
    ns = resource[len(WMI_URI):-2]
    namespaces = {k.replace("\\", "/").lower(): v for k, v in cfg.get("namespaces", {}).items()}
    faults = cfg.get("faults", {})
    if wql in faults:
        raise Fault("Sender", "InvalidParameter", "The WMI provider refused the query", wmi=int(faults[wql]))
    if ns.lower() not in namespaces:
        raise Fault("Sender", "InvalidParameter", "Invalid namespace", wmi=WBEM_E_INVALID_NAMESPACE)
    q = parse_wql(wql)
    if q is None:
        raise Fault("Sender", "CannotProcessFilter", "Invalid query", wmi=WBEM_E_INVALID_QUERY)
    props, cls, where = q
    classes = {k.lower(): (k, v) for k, v in namespaces[ns.lower()].items()}
    if cls.lower() not in classes:
        raise Fault("Sender", "InvalidParameter", "Invalid class", wmi=WBEM_E_INVALID_CLASS)
    name, desc = classes[cls.lower()]
    rows = []
    for inst in desc.get("instances", []):
        if all(str(inst.get(k)) == v for k, v in where):
            rows.append(item_xml(ns, name, props, inst))
    return rows


def take(ctx, count, wait):
    """Items of the context ready within wait seconds: (items, ended) or None when none came in time."""
    limit = time.monotonic() + wait
    while time.monotonic() < ctx["ready_at"]:
        if time.monotonic() >= limit:
            return None
        time.sleep(min(0.02, max(0.0, limit - time.monotonic())))
    items = ctx["rows"][:count]
    del ctx["rows"][:count]
    return items, not ctx["rows"]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    ntlm_challenge = None  # the server challenge of this connection's NTLM login under way
    logged_in = False  # an NTLM login holds for the rest of the connection
    pending_body = None  # the body the --bench reader took already
    answer_headers = {}  # headers of the next answer (a Kerberos login's answer token)
    rendered_op = None  # the stats key of an answer that may be rendered once

    def handle_one_request(self):
        if not ARGS.bench:
            return super().handle_one_request()
        line = self.rfile.readline(65537)
        if not line:
            self.close_connection = True
            return
        head = []
        while len(head) < 100:
            h = self.rfile.readline(65537)
            if not h or h in (b"\r\n", b"\n"):
                break
            head.append(h)
        fields = {}
        for h in head:
            k, _, v = h.partition(b":")
            fields[k.strip().lower()] = v.strip()
        try:
            length = int(fields.get(b"content-length", b"0") or b"0")
        except ValueError:
            length = 0
        body = self.rfile.read(length) if length > 0 else b""
        if line.startswith(b"POST /wsman ") and self.answer_rendered(fields, body):
            self.close_connection = fields.get(b"connection", b"").lower() == b"close"
            return
        # The whole way, with the request as read.
        self.raw_requestline = line
        real = self.rfile
        self.rfile = io.BytesIO(b"".join(head) + b"\r\n")
        try:
            ok = self.parse_request()
        finally:
            self.rfile = real
        if not ok:
            return
        self.pending_body = body
        if self.command == "POST":
            self.do_POST()
        else:
            self.send_error(501)
        self.wfile.flush()

    def shape(self, content_type, body):
        at = body.find(b"MessageID")
        start = body.find(b">", at) + 1 if at >= 0 else 0
        end = body.find(b"<", start) if start > 0 else -1
        if end < 0:
            return (CONFIG[0], content_type, body), b""
        return (CONFIG[0], content_type, body[:start] + body[end:]), body[start:end]

    def answer_rendered(self, fields, body):
        cfg = config()
        key, message_id = self.shape(fields.get(b"content-type", b""), body)
        got = ANSWERS.get(key)
        if got is None:
            return False
        auth = fields.get(b"authorization", b"")
        if not ((auth and auth == CONFIG[2] and "Basic" in cfg.get("auth", ["Basic"])) or
                (not auth and self.logged_in)):
            return False
        op, parts = got
        if len(parts) == 3:
            n = next(IDS)
            data = b"".join((parts[0], b"00000000-0000-4000-8000-%012x" % n, parts[1],
                             escape(message_id.decode("utf-8", "replace")).encode(), parts[2]))
        else:
            data = parts[0]
        with LOCK:
            STATS["requests"] += 1
            STATS[op] += 1
            STATS["rendered"] += 1
            save_stats()
        self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml;charset=UTF-8\r\n"
                         b"Content-Length: %d\r\n\r\n" % len(data) + data)
        return True

    def remember(self, body, answer, message_id):
        """Keeps a stateless answer for the requests of the same shape."""
        key, _ = self.shape(self.headers.get("Content-Type", "").encode("latin-1"), body)
        if self.rendered_op == "identify":
            parts = (answer.encode(),)
        else:
            t = ANSWER_ID.sub("<a:MessageID>uuid:\0</a:MessageID>", answer, count=1)
            t = t.replace("<a:RelatesTo>%s</a:RelatesTo>" % escape(message_id), "<a:RelatesTo>\0</a:RelatesTo>", 1)
            pieces = t.encode().split(b"\0")
            if len(pieces) != 3:
                return
            parts = tuple(pieces)
        with LOCK:
            ANSWERS[key] = (self.rendered_op, parts)

    def log_message(self, *args):
        pass

    def reply(self, status, body, extra=None):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/soap+xml;charset=UTF-8")
        self.send_header("Content-Length", str(len(data)))
        extra = dict(extra or {}, **self.answer_headers)
        self.answer_headers = {}
        for k, v in extra.items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def refuse(self, cfg, challenge=None):
        with LOCK:
            STATS["unauthorized"] += 1
            save_stats()
        self.send_response(401)
        if challenge is not None:
            self.send_header("WWW-Authenticate", challenge)
        else:
            for scheme in cfg.get("auth", ["Basic"]):
                self.send_header("WWW-Authenticate", 'Basic realm="WSMAN"' if scheme == "Basic" else scheme)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def authorized(self, cfg):
        """Whether the request may be answered; else its 401 was sent."""
        offered = cfg.get("auth", ["Basic"])
        header = self.headers.get("Authorization", "")
        scheme, _, token = header.partition(" ")
        if scheme == "Basic" and "Basic" in offered:
            if header == basic_expected(cfg):
                return True
        elif scheme in ("Negotiate", "NTLM") and scheme in offered:
            try:
                raw = base64.b64decode(token, validate=True)
            except ValueError:
                raw = b""
            kind = struct.unpack("<L", raw[8:12])[0] if raw[:8] == b"NTLMSSP\0" and len(raw) >= 12 else 0
            if kind == 1:
                message, self.ntlm_challenge = ntlm_challenge_token(raw)
                self.refuse(cfg, "%s %s" % (scheme, base64.b64encode(message).decode()))
                return False
            if kind == 0 and raw and scheme == "Negotiate" and cfg.get("kerberos_user"):
                return self.kerberos_login(raw, cfg)
            if kind == 3 and self.ntlm_challenge is not None:
                challenge, self.ntlm_challenge = self.ntlm_challenge, None
                try:
                    ok = ntlm_login_ok(raw, challenge, cfg)
                except Exception:  # a malformed authenticate message is a failed login
                    ok = False
                with LOCK:
                    STATS["ntlm_logins" if ok else "ntlm_failures"] += 1
                if ok:
                    self.logged_in = True
                    return True
        elif not header and self.logged_in:
            return True
        self.logged_in = False
        self.refuse(cfg)
        return False

    def kerberos_login(self, token, cfg):
        """A Kerberos (SPNEGO) token accepted by python3-gssapi with the keytab of
        KRB5_KTNAME: the configured principal logs in, its answer token goes
        with the answer."""
        import gssapi
        try:
            ctx = gssapi.SecurityContext(creds=gssapi.Credentials(usage="accept"), usage="accept")
            out = ctx.step(token)
            ok = ctx.complete and str(ctx.initiator_name).lower() == cfg["kerberos_user"].lower()
        except gssapi.exceptions.GSSError as e:
            with LOCK:
                STATS["last_error"] = "kerberos: %s" % e.gen_message()
            ok, out = False, None
        with LOCK:
            STATS["kerberos_logins" if ok else "kerberos_failures"] += 1
        if not ok:
            self.logged_in = False
            self.refuse(cfg)
            return False
        self.logged_in = True
        if out:
            self.answer_headers = {"WWW-Authenticate": "Negotiate " + base64.b64encode(out).decode()}
        return True

    def bad(self, why, relates=""):
        with LOCK:
            STATS["bad"] += 1
            STATS["last_error"] = why
            save_stats()
        self.reply(500, fault_envelope(Fault("Sender", "InvalidMessageInformationHeader", why), relates))

    def do_POST(self):
        if self.pending_body is not None:
            body, self.pending_body = self.pending_body, None
        else:
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length) if length > 0 else b""
        self.rendered_op = None
        cfg = config()
        with LOCK:
            STATS["requests"] += 1
        if not self.authorized(cfg):
            return
        if self.path != "/wsman":
            self.bad("path " + self.path)
            return
        if not self.headers.get("Content-Type", "").startswith("application/soap+xml"):
            self.bad("content type")
            return
        try:
            env = ET.fromstring(body)
        except ET.ParseError:
            self.bad("not XML")
            return
        if env.tag != "{%s}Envelope" % S:
            self.bad("not a SOAP 1.2 envelope")
            return
        header, soap_body = env.find("{%s}Header" % S), env.find("{%s}Body" % S)
        if soap_body is None or len(soap_body) != 1:
            self.bad("no body")
            return
        op = soap_body[0]
        if op.tag == "{http://schemas.dmtf.org/wbem/wsman/identity/1/wsmanidentity.xsd}Identify":
            with LOCK:
                STATS["identify"] += 1
                save_stats()
            out = ('<s:Envelope xmlns:s="%s"><s:Header/><s:Body><wsmid:IdentifyResponse '
                   'xmlns:wsmid="http://schemas.dmtf.org/wbem/wsman/identity/1/wsmanidentity.xsd">'
                   '<wsmid:ProtocolVersion>http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd'
                   '</wsmid:ProtocolVersion><wsmid:ProductVendor>Scripted</wsmid:ProductVendor>'
                   '<wsmid:ProductVersion>OS: 0.0.0 SP: 0.0 Stack: 3.0</wsmid:ProductVersion>'
                   '</wsmid:IdentifyResponse></s:Body></s:Envelope>' % S)
            self.reply(200, out)
            if ARGS.bench:
                self.rendered_op = "identify"
                self.remember(body, out, "")
            return
        if header is None:
            self.bad("no header")
            return

        def h(ns, name):
            e = header.find("{%s}%s" % (ns, name))
            return None if e is None else (e.text or "").strip()

        message_id = h(A, "MessageID") or ""
        for ns, name in ((A, "To"), (W, "ResourceURI"), (A, "Action"), (A, "MessageID"), (W, "MaxEnvelopeSize")):
            if not h(ns, name):
                self.bad("missing " + name, message_id)
                return
        reply_to = header.find("{%s}ReplyTo/{%s}Address" % (A, A))
        if reply_to is None or not (reply_to.text or "").endswith("/role/anonymous"):
            self.bad("missing ReplyTo", message_id)
            return
        local = op.tag.split("}")[-1]
        if op.tag != "{%s}%s" % (N, local) or local not in ACTIONS or h(A, "Action") != ACTIONS[local]:
            self.bad("action %s does not match the body" % h(A, "Action"), message_id)
            return
        timeout = duration_seconds(h(W, "OperationTimeout"))
        resource = h(W, "ResourceURI")
        try:
            out = self.operation(local, op, cfg, resource, timeout, message_id)
            self.reply(200, out)
            if ARGS.bench and self.rendered_op and not cfg.get("row_delay_ms", 0):
                self.remember(body, out, message_id)
        except Fault as f:
            if f.subcode == "TimedOut":
                with LOCK:
                    STATS["timedout"] += 1
                    save_stats()
            self.reply(500, fault_envelope(f, message_id))

    def operation(self, local, op, cfg, resource, timeout, message_id):
        page = int(cfg.get("page", 64))
        with LOCK:
            STATS[local.lower()] += 1
            STATS["last_timeout"] = "" if timeout is None else "%.3f" % timeout
            save_stats()
        if local == "Enumerate":
            flt = op.find("{%s}Filter" % W)
            if flt is None or flt.get("Dialect") != WQL:
                raise Fault("Sender", "FilterDialectRequestedUnavailable", "Only WQL filters are served")
            max_el = op.find("{%s}MaxElements" % W)
            optimize = op.find("{%s}OptimizeEnumeration" % W) is not None
            wql = flt.text or ""
            with LOCK:
                STATS["last_query"] = wql
            rows = enumerate_rows(cfg, resource, wql)
            ctx = {"rows": rows, "ready_at": time.monotonic() + cfg.get("row_delay_ms", 0) / 1000.0,
                   "resource": resource}
            context_id = "uuid:%s" % uuid.uuid4()
            items, ended = "", False
            if optimize:
                count = min(page, int(max_el.text) if max_el is not None else 1)
                got = take(ctx, count, timeout if timeout is not None else 60)
                if got is not None:
                    items = "<w:Items>%s</w:Items>" % "".join(got[0])
                    ended = got[1]
            if ended:
                self.rendered_op = "enumerate"
                return answer(N + "/EnumerateResponse", message_id,
                              "<n:EnumerateResponse><n:EnumerationContext/>%s<w:EndOfSequence/>"
                              "</n:EnumerateResponse>" % items)
            with LOCK:
                CONTEXTS[context_id] = ctx
                save_stats()
            return answer(N + "/EnumerateResponse", message_id,
                          "<n:EnumerateResponse><n:EnumerationContext>%s</n:EnumerationContext>%s"
                          "</n:EnumerateResponse>" % (context_id, items))
        context_id = (op.findtext("{%s}EnumerationContext" % N) or "").strip()
        with LOCK:
            ctx = CONTEXTS.get(context_id)
        if ctx is None or ctx["resource"] != resource:
            raise Fault("Sender", "InvalidEnumerationContext", "The enumeration context is not valid")
        if local == "Release":
            with LOCK:
                CONTEXTS.pop(context_id, None)
                save_stats()
            return answer(N + "/ReleaseResponse", message_id, "")
        max_el = op.findtext("{%s}MaxElements" % N)
        count = min(page, int(max_el) if max_el else 1)
        got = take(ctx, count, timeout if timeout is not None else 60)
        if got is None:
            raise Fault("Receiver", "TimedOut", "The WS-Management service cannot complete the operation within "
                        "the time specified in OperationTimeout.", wsman_code=2150858793)
        items, ended = got
        tail = "<n:EndOfSequence/>" if ended else ""
        if ended:
            with LOCK:
                CONTEXTS.pop(context_id, None)
                save_stats()
        return answer(N + "/PullResponse", message_id,
                      "<n:PullResponse><n:EnumerationContext>%s</n:EnumerationContext><n:Items>%s</n:Items>%s"
                      "</n:PullResponse>" % (context_id, "".join(items), tail))


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context):
        self.context = context
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        request.settimeout(30)
        # Headers and body leave in separate writes: without this, each
        # answer waits for the client's delayed acknowledgement.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            with LOCK:
                STATS["tls_failures"] += 1
                save_stats()
            return
        try:
            Handler(tls, client_address, self)
        except OSError:
            pass

    def handle_error(self, request, client_address):
        pass


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--stats", required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--bench", action="store_true")
    ARGS = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(ARGS.cert, ARGS.key)
    server = Server((ARGS.address, ARGS.port), context)
    with LOCK:
        write_stats()
    if ARGS.bench:
        threading.Thread(target=flush_stats, daemon=True).start()
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
