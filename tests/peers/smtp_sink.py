#!/usr/bin/env python3
"""Throwaway SMTP server for the mail channel tests (aiosmtpd).

Listens on 127.0.0.1 at a free port, prints "port <n>" once it accepts, and
saves every message it is given as <out>/<n>.eml (the bytes as received).
Modes: plain (no TLS offered), starttls (STARTTLS offered), tls (TLS from the
first byte), silent (accepts connections and never answers). With --user
and --password it offers AUTH PLAIN and LOGIN and requires a login before
MAIL; --auth-plain allows a login without TLS.
"""
import argparse
import asyncio
import os
import socket
import ssl
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Saver:
    def __init__(self, out):
        self.out = out
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = os.path.join(self.out, "%d.eml" % self.count)
        with open(path + ".tmp", "wb") as f:
            f.write(b"X-Envelope-From: " + envelope.mail_from.encode() + b"\r\n")
            f.write(b"X-Envelope-To: " + ",".join(envelope.rcpt_tos).encode() + b"\r\n")
            f.write(b"X-Auth-User: " + (getattr(session, "auth_data", None) or b"").__repr__().encode() + b"\r\n")
            f.write(envelope.original_content)
        os.rename(path + ".tmp", path)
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
    a = p.parse_args()

    if a.mode == "silent":
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(16)
        print("port %d" % s.getsockname()[1], flush=True)
        held = []
        while True:
            c, _ = s.accept()
            held.append(c)

    port = free_port()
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
    controller = Controller(Saver(a.out), hostname="127.0.0.1", port=port, ssl_context=ssl_context,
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
