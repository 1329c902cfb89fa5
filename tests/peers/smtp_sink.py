#!/usr/bin/env python3
"""Throwaway SMTP server of the mail tests (aiosmtpd): the mail channel and
the mail checks.

Listens on 127.0.0.1 (--host) at a free port (--port), prints "port <n>" once
it accepts, and saves every message it is given as <out>/<n>.eml (the bytes
as received). Each EHLO is logged to <out>/commands.log as
"EHLO <name> tls=<yes|no>". With --deliver each message is also handed, on
its standard input, to that program (a command line), --deliver-delay
seconds after it was accepted; --refuse answers RCPT TO for that address
with 550. With --hold DIR the sink holds each message, its data received,
before answering it: it makes DIR/holding-<n> (n counts the messages held)
and answers, and keeps the message, only once DIR/release or
DIR/release-<n> exists (at most ten minutes later) -- a client that went
away meanwhile has nothing kept.
Modes: plain (no TLS offered), starttls (STARTTLS offered), tls (TLS from the
first byte), silent (accepts connections and never answers). With --user
and --password it offers AUTH PLAIN and LOGIN and requires a login before
MAIL; --auth-plain allows a login without TLS.
"""
import argparse
import asyncio
import os
import shlex
import socket
import subprocess
import threading
import ssl
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def tls_of(server, session):
    if session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None:
        return b"yes"
    return b"no"


def deliver(command, content):
    subprocess.run(shlex.split(command), input=content, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60, check=False)


class Saver:
    def __init__(self, out, deliver=None, delay=0.0, refuse=None, hold=None):
        self.out = out
        self.count = 0
        self.deliver = deliver
        self.delay = delay
        self.refuse = refuse
        self.hold = hold
        self.held = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        with open(os.path.join(self.out, "commands.log"), "ab") as f:
            f.write(b"EHLO " + hostname.encode() + b" tls=" + tls_of(server, session) + b"\n")
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse and address == self.refuse:
            return "550 5.1.1 <%s>: Recipient address rejected: no such user" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.hold:
            # The client's end going away cancels this handler: nothing kept.
            self.held += 1
            open(os.path.join(self.hold, "holding-%d" % self.held), "w").close()
            release = os.path.join(self.hold, "release")
            this_one = os.path.join(self.hold, "release-%d" % self.held)
            for _ in range(12000):
                if os.path.exists(release) or os.path.exists(this_one):
                    break
                await asyncio.sleep(0.05)
        self.count += 1
        path = os.path.join(self.out, "%d.eml" % self.count)
        with open(path + ".tmp", "wb") as f:
            f.write(b"X-Envelope-From: " + envelope.mail_from.encode() + b"\r\n")
            f.write(b"X-Envelope-To: " + ",".join(envelope.rcpt_tos).encode() + b"\r\n")
            f.write(b"X-Auth-User: " + (getattr(session, "auth_data", None) or b"").__repr__().encode() + b"\r\n")
            f.write(b"X-TLS: " + tls_of(server, session) + b"\r\n")
            f.write(envelope.original_content)
        os.rename(path + ".tmp", path)
        if self.deliver:
            timer = threading.Timer(self.delay, deliver, (self.deliver, envelope.original_content))
            timer.daemon = True
            timer.start()
        return "250 OK"


class Authenticator:
    def __init__(self, user, password):
        self.user = user.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword) and auth_data.login == self.user and auth_data.password == self.password:
            return AuthResult(success=True, auth_data=auth_data.login)
        return AuthResult(success=False, handled=False)


def context(cert, key):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    return ctx


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", default="plain", choices=["plain", "starttls", "tls", "silent"])
    p.add_argument("--out", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--auth-plain", action="store_true")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--deliver")
    p.add_argument("--deliver-delay", type=float, default=0.0)
    p.add_argument("--refuse")
    p.add_argument("--hold")
    a = p.parse_args()

    if a.mode == "silent":
        s = socket.socket()
        s.bind((a.host, a.port))
        s.listen(16)
        print("port %d" % s.getsockname()[1], flush=True)
        held = []
        while True:
            c, _ = s.accept()
            held.append(c)

    port = a.port or free_port()
    kwargs = {}
    if a.user:
        kwargs["authenticator"] = Authenticator(a.user, a.password)
        kwargs["auth_required"] = True
        # aiosmtpd counts only STARTTLS as TLS; a connection that is TLS from
        # its first byte is encrypted as well.
        kwargs["auth_require_tls"] = not a.auth_plain and a.mode != "tls"
    if a.mode == "starttls":
        kwargs["tls_context"] = context(a.cert, a.key)
    ssl_context = context(a.cert, a.key) if a.mode == "tls" else None
    handler = Saver(a.out, a.deliver, a.deliver_delay, a.refuse, a.hold)
    controller = Controller(handler, hostname=a.host, port=port, ssl_context=ssl_context,
                            server_hostname="localhost", ready_timeout=10, **kwargs)
    controller.start()
    print("port %d" % port, flush=True)
    try:
        while True:
            time.sleep(3600)
    finally:
        controller.stop()


if __name__ == "__main__":
    sys.exit(main())
