#!/usr/bin/python3
"""A scripted MongoDB server of the "mongodb" check's tests, on 127.0.0.1.

It answers what a driver sends: OP_QUERY isMaster on admin.$cmd with an
OP_REPLY, OP_MSG hello/isMaster, saslStart and saslContinue with the server
side of SCRAM-SHA-256 over the users it is given, and serverStatus with an
int32, an int64, a double, a boolean, an embedded document, an array and a
string. Every command it receives is printed as "command NAME" (so a test
counts them). Switches make it misbehave one way at a time.

    mongo_peer.py serve PORT [--user NAME:PASSWORD]... [switches]
    mongo_peer.py client PORT USER PASSWORD   (pymongo logs in, runs serverStatus)
"""
import argparse
import base64
import datetime
import hashlib
import hmac
import os
import socket
import socketserver
import struct
import sys
import threading

import bson
from bson import Int64, Regex, SON

OP_REPLY = 1
OP_QUERY = 2004
OP_MSG = 2013

LOCK = threading.Lock()
LIVE = [0]
OPTIONS = None


def log(text):
    with LOCK:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def ok_value(for_status):
    form = OPTIONS.ok
    if form == "zero":
        return 0.0 if for_status else 1.0
    if form == "int":
        return 1
    if form == "bool":
        return True
    return 1.0


def hello_reply():
    return SON([("ismaster", True), ("isWritablePrimary", True), ("maxBsonObjectSize", 16777216),
                ("maxMessageSizeBytes", 48000000), ("maxWriteBatchSize", 100000),
                ("localTime", datetime.datetime.now(datetime.timezone.utc)), ("minWireVersion", 0),
                ("maxWireVersion", 9), ("readOnly", False), ("ok", ok_value(False))])


def server_status():
    with LOCK:
        live = LIVE[0]
    fields = [
        ("host", "peer.test:27017"),
        ("version", "4.4.0"),
        ("process", "mongod"),
        ("pid", Int64(4242)),
    ]
    if OPTIONS.regex_before:
        fields.append(("pattern", Regex("^peer", "i")))
    fields += [
        ("uptime", 3600),
        ("uptimeMillis", Int64(5000000123)),
        ("localTime", datetime.datetime.now(datetime.timezone.utc)),
        ("connections", SON([("current", live), ("available", 838), ("totalCreated", Int64(17)),
                             ("active", 1)])),
        ("mem", SON([("bits", 64), ("resident", 71), ("virtual", 1500), ("supported", True)])),
        ("globalLock", SON([("totalTime", Int64(3600000000)), ("ratio", 0.125)])),
        ("storageEngine", SON([("name", "wiredTiger"), ("persistent", True), ("readOnly", False)])),
        ("tags", ["primary", 7]),
    ]
    if OPTIONS.regex_before:
        return SON([("ok", ok_value(True))] + fields)
    return SON(fields + [("ok", ok_value(True))])


class Scram:
    """The server side of one SCRAM-SHA-256 conversation."""

    def __init__(self, users):
        self.users = users
        self.step = 0

    def first(self, message):
        text = message.decode("utf-8", "replace")
        if not text.startswith("n,,"):
            return None
        self.bare = text[3:]
        attrs = dict(a.split("=", 1) for a in self.bare.split(",") if "=" in a)
        self.user = attrs.get("n", "")
        nonce = attrs.get("r", "")
        if self.user not in self.users or not nonce:
            return None
        self.salt = os.urandom(16)
        self.iterations = OPTIONS.iterations
        self.nonce = nonce + base64.b64encode(os.urandom(18)).decode()
        self.server_first = "r=%s,s=%s,i=%s" % (self.nonce, base64.b64encode(self.salt).decode(), self.iterations)
        return self.server_first.encode()

    def final(self, message):
        text = message.decode("utf-8", "replace")
        without, _, proof = text.rpartition(",p=")
        if without != "c=biws,r=" + self.nonce:
            return None
        salted = hashlib.pbkdf2_hmac("sha256", self.users[self.user].encode(), self.salt, self.iterations)
        client_key = hmac.new(salted, b"Client Key", hashlib.sha256).digest()
        stored_key = hashlib.sha256(client_key).digest()
        auth = ",".join([self.bare, self.server_first, without]).encode()
        signature = hmac.new(stored_key, auth, hashlib.sha256).digest()
        try:
            given = base64.b64decode(proof)
        except ValueError:
            return None
        if len(given) != 32:
            return None
        if hashlib.sha256(bytes(a ^ b for a, b in zip(given, signature))).digest() != stored_key:
            return None
        server_key = hmac.new(salted, b"Server Key", hashlib.sha256).digest()
        expected = hmac.new(server_key, auth, hashlib.sha256).digest()
        if OPTIONS.wrong_signature:
            expected = bytes([expected[0] ^ 1]) + expected[1:]
        return ("v=" + base64.b64encode(expected).decode()).encode()


def failed(message, code=18):
    return SON([("ok", 0.0), ("errmsg", message), ("code", code), ("codeName", "AuthenticationFailed")])


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        with LOCK:
            LIVE[0] += 1
        self.scram = None
        self.authenticated = False

    def finish(self):
        with LOCK:
            LIVE[0] -= 1

    def receive(self, size):
        data = b""
        while len(data) < size:
            chunk = self.request.recv(size - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def handle(self):
        while True:
            header = self.receive(16)
            if header is None:
                return
            length, request_id, _, op_code = struct.unpack("<iiii", header)
            if length < 16 or length > 48000000:
                return
            body = self.receive(length - 16)
            if body is None:
                return
            if op_code == OP_QUERY:
                # flags, the collection name, skip, count, then the query.
                end = body.index(b"\0", 4)
                collection = body[4:end].decode()
                query = bson.decode(body[end + 9:], codec_options=bson.CodecOptions(document_class=SON))
                name = next(iter(query), "")
                log("command %s on %s" % (name, collection))
                self.send_reply(request_id, hello_reply(), legacy=True)
            elif op_code == OP_MSG:
                document = bson.decode(body[5:5 + struct.unpack("<i", body[5:9])[0]],
                                       codec_options=bson.CodecOptions(document_class=SON))
                name = next(iter(document), "")
                log("command %s" % name)
                reply = self.answer(name, document)
                self.send_reply(request_id, reply, legacy=OPTIONS.op_reply, status=(name == "serverStatus"))
            else:
                return

    def answer(self, name, document):
        lowered = name.lower()
        if lowered in ("ismaster", "hello"):
            return hello_reply()
        if name == "saslStart":
            self.scram = Scram(OPTIONS.users)
            if document.get("mechanism") != "SCRAM-SHA-256":
                return failed("Received authentication for mechanism %s which is unknown" % document.get("mechanism"), 2)
            payload = self.scram.first(bytes(document.get("payload", b"")))
            if payload is None:
                self.scram = None
                return failed("Authentication failed.")
            return SON([("conversationId", 1), ("done", False), ("payload", bson.Binary(payload)),
                        ("ok", ok_value(False))])
        if name == "saslContinue":
            if self.scram is None:
                return failed("No SASL session state found")
            self.scram.step += 1
            if self.scram.step == 1:
                payload = self.scram.final(bytes(document.get("payload", b"")))
                if payload is None:
                    self.scram = None
                    return failed("Authentication failed.")
                self.authenticated = True
                return SON([("conversationId", 1), ("done", OPTIONS.done_first), ("payload", bson.Binary(payload)),
                            ("ok", ok_value(False))])
            return SON([("conversationId", 1), ("done", True), ("payload", bson.Binary(b"")), ("ok", ok_value(False))])
        if name == "serverStatus":
            if OPTIONS.users and not self.authenticated:
                return SON([("ok", 0.0), ("errmsg", "command serverStatus requires authentication"), ("code", 13),
                            ("codeName", "Unauthorized")])
            return server_status()
        return SON([("ok", ok_value(False))])

    def send_reply(self, request_id, document, legacy, status=False):
        data = bson.encode(document)
        if legacy:
            body = struct.pack("<iqii", 8, 0, 0, 1) + data
            op = OP_REPLY
        else:
            body = struct.pack("<IB", 0, 0) + data
            op = OP_MSG
        length = 16 + len(body)
        if status and OPTIONS.length:
            length = OPTIONS.length
            if length > 16 + len(body):
                # Only the header goes out; the connection stays open.
                self.request.sendall(struct.pack("<iiii", length, 0, request_id, op))
                return
        self.request.sendall(struct.pack("<iiii", length, 0, request_id, op) + body)


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def serve(args):
    global OPTIONS
    OPTIONS = args
    args.users = dict(u.split(":", 1) for u in args.user)
    server = Server(("127.0.0.1", args.port), Handler)
    log("listening on 127.0.0.1:%d" % args.port)
    server.serve_forever()


def client(args):
    import pymongo
    c = pymongo.MongoClient("127.0.0.1", args.port, username=args.name, password=args.password,
                            authSource="admin", authMechanism="SCRAM-SHA-256", serverSelectionTimeoutMS=20000,
                            connectTimeoutMS=20000, socketTimeoutMS=20000)
    status = c.admin.command("serverStatus")
    print("uptime %s current %s" % (status["uptime"], status["connections"]["current"]))
    c.close()


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="mode", required=True)
    s = sub.add_parser("serve")
    s.add_argument("port", type=int)
    s.add_argument("--user", action="append", default=[])
    s.add_argument("--iterations", type=int, default=4096)
    s.add_argument("--done-first", action="store_true")
    s.add_argument("--wrong-signature", action="store_true")
    s.add_argument("--ok", choices=["double", "int", "bool", "zero"], default="double")
    s.add_argument("--length", type=int, default=0)
    s.add_argument("--op-reply", action="store_true")
    s.add_argument("--regex-before", action="store_true")
    c = sub.add_parser("client")
    c.add_argument("port", type=int)
    c.add_argument("name")
    c.add_argument("password")
    args = parser.parse_args()
    if args.mode == "serve":
        serve(args)
    else:
        client(args)


if __name__ == "__main__":
    main()
