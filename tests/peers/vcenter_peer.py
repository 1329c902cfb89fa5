#!/usr/bin/env python3
"""Throwaway HTTPS stand-in of a vCenter Server's Automation REST API for the
vCenter collector and inventory tests, checking requests the way vSphere
does: a login with HTTP Basic gives a session id, and every data request
must carry a live one in the vmware-api-session-id header, else 401.

Listens on 127.0.0.1 (--port, 0 for a free one), prints "port <n>" once it
accepts. Behaviour comes from the JSON file --config, read again at every
request; counts go to the JSON file --stats after every request.

Config members (all optional):
- user, password: the Basic credentials accepted (default "admin"/"pw").
- login: "api" (POST /api/session answers a bare JSON string, with blanks and
  a line feed around it) or "rest" (/api/session answers 404 and POST
  /rest/com/vmware/cis/session answers {"value": id}).
- form: "bare" (lists as top-level arrays) or "value" ({"value": [...]}).
- hosts: [{host, name, connection_state, power_state}]
- vms: [{vm, name, power_state, cpu_count, memory_size_MiB, host}]
- datastores: [{datastore, name, capacity, free_space}]
- generate_vms, generate_datastores, generate_hosts: that many generated
  entries instead (generated VMs spread over the generated hosts).
- expire: answer 401 to that many data requests (sessions are dropped).
- answers: {path without query: raw body} answered with status 200 as is.
- status: {path without query: status} answered instead.
- hold: a path prefix; such requests wait until the file --config + ".go"
  exists (at most 60 s).
Lists are filtered by hosts= (VMs of these hosts) and vms= / hosts= (these
ids), comma-separated as vSphere takes them.
"""
import argparse
import base64
import json
import os
import secrets
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
STATS = {"connections": 0, "tls_failures": 0, "logins": 0, "logins_refused": 0, "rest_logins": 0,
         "requests": 0, "unauthorized": 0, "expired": 0, "last_query": "", "last_path": "", "held": 0}
SESSIONS = set()
ARGS = None
# Generated list answers by config text and request path, made once: the
# benchmarks time the client, not the making of 8,192 entries.
ANSWERS = {}


def save_stats():
    tmp = ARGS.stats + ".tmp"
    with open(tmp, "w") as f:
        json.dump(STATS, f)
    os.replace(tmp, ARGS.stats)


def config_text():
    try:
        with open(ARGS.config) as f:
            return f.read()
    except OSError:
        return ""


def config():
    try:
        return json.loads(config_text())
    except ValueError:
        return {}


def hosts_of(cfg):
    n = cfg.get("generate_hosts")
    if n is not None:
        return [{"host": "host-%d" % i, "name": "esx%d" % i, "connection_state": "CONNECTED",
                 "power_state": "POWERED_ON"} for i in range(n)]
    return cfg.get("hosts", [])


def vms_of(cfg):
    n = cfg.get("generate_vms")
    if n is not None:
        spread = cfg.get("generate_hosts") or 1
        return [{"vm": "vm-%d" % i, "name": "machine %d" % i, "power_state": "POWERED_ON" if i % 2 else
                 "POWERED_OFF", "cpu_count": 2, "memory_size_MiB": 4096,
                 "host": "host-%d" % (i % spread) if cfg.get("generate_hosts") else "host-1"} for i in range(n)]
    return cfg.get("vms", [])


def datastores_of(cfg):
    n = cfg.get("generate_datastores")
    if n is not None:
        return [{"datastore": "datastore-%d" % i, "name": "ds%d" % i, "type": "VMFS",
                 "capacity": 1000, "free_space": 250} for i in range(n)]
    return cfg.get("datastores", [])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def login(self, cfg, rest):
        user, password = cfg.get("user", "admin"), cfg.get("password", "pw")
        expected = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        with LOCK:
            if self.headers.get("Authorization", "") != expected or self.headers.get("vmware-api-session-id"):
                STATS["logins_refused"] += 1
                save_stats()
                return self.answer(401, json.dumps({"error_type": "UNAUTHENTICATED"}))
            sid = secrets.token_hex(16)
            SESSIONS.add(sid)
            STATS["logins"] += 1
            if rest:
                STATS["rest_logins"] += 1
            save_stats()
        if rest:
            return self.answer(200, json.dumps({"value": sid}))
        self.answer(201, ' \r\n "%s"\n' % sid)

    def do_POST(self):
        cfg = config()
        if self.path == "/api/session":
            if cfg.get("login", "api") == "rest":
                return self.answer(404, json.dumps({"error_type": "NOT_FOUND"}))
            return self.login(cfg, False)
        if self.path == "/rest/com/vmware/cis/session":
            return self.login(cfg, True)
        self.answer(404, "{}")

    def do_GET(self):
        raw = config_text()
        try:
            cfg = json.loads(raw)
        except ValueError:
            cfg = {}
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        with LOCK:
            STATS["requests"] += 1
            STATS["last_path"] = url.path
            STATS["last_query"] = url.query
            sid = self.headers.get("vmware-api-session-id", "")
            live = sid in SESSIONS
            expire = live and STATS["expired"] < cfg.get("expire", 0)
            if expire:
                STATS["expired"] += 1
                SESSIONS.discard(sid)
            if not live or expire:
                STATS["unauthorized"] += 1
            save_stats()
        if not live or expire:
            return self.answer(401, json.dumps({"error_type": "UNAUTHENTICATED"}))
        hold = cfg.get("hold")
        if hold and url.path.startswith(hold):
            with LOCK:
                STATS["held"] += 1
                save_stats()
            for _ in range(600):
                if os.path.exists(ARGS.config + ".go"):
                    break
                time.sleep(0.1)
        if url.path in cfg.get("status", {}):
            return self.answer(cfg["status"][url.path], "{}")
        if url.path in cfg.get("answers", {}):
            return self.answer(200, cfg["answers"][url.path])

        cached = ANSWERS.get((raw, self.path))
        if cached is not None:
            return self.answer(200, cached)

        def ids(name):
            return [i for v in query.get(name, []) for i in v.split(",") if i]

        if url.path == "/api/vcenter/host":
            items = hosts_of(cfg)
            want = ids("hosts")
            if want:
                items = [h for h in items if h.get("host") in want]
        elif url.path == "/api/vcenter/vm":
            items = vms_of(cfg)
            on_hosts, want = ids("hosts"), ids("vms")
            if on_hosts:
                items = [v for v in items if v.get("host") in on_hosts]
            if want:
                items = [v for v in items if v.get("vm") in want]
            items = [{k: v for k, v in item.items() if k != "host"} for item in items]
        elif url.path == "/api/vcenter/datastore":
            items = datastores_of(cfg)
        else:
            return self.answer(404, json.dumps({"error_type": "NOT_FOUND"}))
        body = items if cfg.get("form", "bare") == "bare" else {"value": items}
        text = json.dumps(body, separators=(",", ":"))
        if any(k.startswith("generate_") for k in cfg):
            with LOCK:
                ANSWERS[(raw, self.path)] = text
        self.answer(200, text)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context):
        self.context = context
        super().__init__(address, Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        with LOCK:
            STATS["connections"] += 1
            save_stats()
        return sock, addr

    def finish_request(self, request, client_address):
        request.settimeout(15)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            with LOCK:
                STATS["tls_failures"] += 1
                save_stats()
            return
        Handler(tls, client_address, self)

    def handle_error(self, request, client_address):
        pass


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--stats", required=True)
    parser.add_argument("--port", type=int, default=0)
    ARGS = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(ARGS.cert, ARGS.key)
    server = Server(("127.0.0.1", ARGS.port), context)
    save_stats()
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
