#!/usr/bin/env python3
"""Throwaway HTTPS stand-in of the three cloud providers for the cloud
collector tests, checking each request the way the provider documents it.

Listens on 127.0.0.1 at a free port (--port), prints "port <n>" once it
accepts. The behaviour comes from the JSON file --config, read again at every
request (tests rewrite it between collections); counts and the last request
of each kind go to the JSON file --stats after every connection.

- CloudWatch (POST / with an AWS4-HMAC-SHA256 Authorization): the Signature
  Version 4 is recomputed from the received method, path, query, signed
  headers and body with config.aws.secret; a mismatch, another key id or an
  X-Amz-Date more than 15 minutes off answers 403. Otherwise a
  GetMetricStatisticsResponse with config.aws.datapoints
  ([{"Timestamp": ..., "<stat>": value}], in the order given).
- Azure identity platform (POST /<tenant>/oauth2/v2.0/token): the form must
  hold grant_type client_credentials and config.azure's tenant, client_id,
  client_secret and scope, else 401. Answers a new token "az<n>" with
  config.azure.expires_in (a number or a text).
- Azure Resource Manager (GET /subscriptions/...): the bearer must be a token
  issued here or one of config.azure.bearers (a token stand-in of its own
  issued it); config.azure.unauthorized answers 401 to that many requests
  first. Answers config.azure.body.
- Google OAuth (POST /token): the JWT bearer assertion's RS256 signature is
  verified with config.gcp.public_key (PEM) and its claims checked (iss,
  scope, aud, iat within 300 s, exp = iat + 3600), else 400. Answers
  config.gcp.token_status (200) with a token "g<n>" and config.gcp.expires_in.
- Cloud Monitoring (GET /v3/projects/<project>/timeSeries): bearer issued
  here or in config.gcp.bearers, config.gcp.unauthorized first, then config.gcp.body.
"""
import argparse
import base64
import hashlib
import hmac
import json
import os
import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

LOCK = threading.Lock()
STATS = {"connections": 0, "tls_failures": 0, "aws_ok": 0, "aws_refused": 0, "azure_tokens": 0,
         "azure_token_refused": 0, "azure_requests": 0, "azure_401": 0, "gcp_tokens": 0,
         "gcp_token_refused": 0, "gcp_requests": 0, "gcp_401": 0, "last_error": "",
         "aws_body": "", "azure_path": "", "gcp_path": "", "azure_token_form": {}}
ISSUED = set()
ARGS = None


def save_stats():
    tmp = ARGS.stats + ".tmp"
    with open(tmp, "w") as f:
        json.dump(STATS, f)
    os.replace(tmp, ARGS.stats)


def config():
    try:
        with open(ARGS.config) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def aws_quote(text):
    return urllib.parse.quote(text, safe="-_.~")


def sigv4_error(handler, body, key, secret):
    auth = handler.headers.get("Authorization", "")
    m = re.match(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, ?"
                 r"SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$", auth)
    if not m:
        return "no Signature Version 4 authorization"
    key_id, date, region, service, signed, signature = m.groups()
    if key_id != key:
        return "unknown access key id"
    amz_date = handler.headers.get("X-Amz-Date", "")
    try:
        when = datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ").replace(tzinfo=timezone.utc).timestamp()
    except ValueError:
        return "bad X-Amz-Date"
    if abs(when - time.time()) > 900 or amz_date[:8] != date:
        return "X-Amz-Date out of range"
    path, _, query = handler.path.partition("?")
    pairs = sorted((aws_quote(n), aws_quote(v)) for n, v in urllib.parse.parse_qsl(query, keep_blank_values=True))
    canonical_query = "&".join(n + "=" + v for n, v in pairs)
    names = signed.split(";")
    if "host" not in names:
        return "host not signed"
    headers = ""
    for name in names:
        value = handler.headers.get(name)
        if value is None:
            return "signed header %s missing" % name
        headers += name + ":" + " ".join(value.strip().split()) + "\n"
    canonical = "\n".join([handler.command, urllib.parse.quote(path or "/", safe="/-_.~"), canonical_query, headers,
                           signed, hashlib.sha256(body).hexdigest()])
    scope = "%s/%s/%s/aws4_request" % (date, region, service)
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(canonical.encode()).hexdigest()])
    k = ("AWS4" + secret).encode()
    for part in (date, region, service, "aws4_request"):
        k = hmac.new(k, part.encode(), hashlib.sha256).digest()
    expected = hmac.new(k, to_sign.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(expected, signature):
        return "signature mismatch"
    return ""


def jwt_error(assertion, gcp):
    parts = assertion.split(".")
    if len(parts) != 3:
        return "assertion is not a JWT"
    try:
        header = json.loads(b64url_decode(parts[0]))
        claims = json.loads(b64url_decode(parts[1]))
        signature = b64url_decode(parts[2])
    except ValueError:
        return "assertion does not decode"
    if header.get("alg") != "RS256" or header.get("typ") != "JWT":
        return "header is not RS256 JWT"
    key = serialization.load_pem_public_key(gcp.get("public_key", "").encode())
    try:
        key.verify(signature, (parts[0] + "." + parts[1]).encode(), padding.PKCS1v15(), hashes.SHA256())
    except Exception:  # InvalidSignature
        return "RS256 signature does not verify"
    if claims.get("iss") != gcp.get("email"):
        return "iss is not the account"
    if claims.get("aud") != "https://oauth2.googleapis.com/token":
        return "aud is not the token endpoint"
    if claims.get("scope") != "https://www.googleapis.com/auth/monitoring.read":
        return "scope is not monitoring.read"
    iat, exp = claims.get("iat"), claims.get("exp")
    if not isinstance(iat, int) or not isinstance(exp, int) or exp != iat + 3600 or abs(iat - time.time()) > 300:
        return "iat/exp wrong"
    return ""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, kind="application/json"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def body(self):
        n = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(n) if n else b""

    def refuse(self, counter, status, why):
        with LOCK:
            STATS[counter] += 1
            STATS["last_error"] = why
        self.answer(status, json.dumps({"error": why}))

    def do_POST(self):
        cfg = config()
        body = self.body()
        path = self.path
        if path == "/" and self.headers.get("Authorization", "").startswith("AWS4-HMAC-SHA256"):
            aws = cfg.get("aws", {})
            why = sigv4_error(self, body, aws.get("key", ""), aws.get("secret", ""))
            if why:
                return self.refuse("aws_refused", 403, why)
            with LOCK:
                STATS["aws_ok"] += 1
                STATS["aws_body"] = body.decode(errors="replace")
            members = ""
            for p in aws.get("datapoints", []):
                members += "<member>" + "".join("<%s>%s</%s>" % (k, v, k) for k, v in p.items()) + "</member>"
            xml = ('<GetMetricStatisticsResponse xmlns="http://monitoring.amazonaws.com/doc/2010-08-01/">'
                   "<GetMetricStatisticsResult><Datapoints>" + members + "</Datapoints><Label>m</Label>"
                   "</GetMetricStatisticsResult><ResponseMetadata><RequestId>r1</RequestId></ResponseMetadata>"
                   "</GetMetricStatisticsResponse>")
            return self.answer(200, xml, "text/xml")
        m = re.match(r"^/([^/]+)/oauth2/v2\.0/token$", path)
        if m:
            az = cfg.get("azure", {})
            form = dict(urllib.parse.parse_qsl(body.decode(errors="replace"), keep_blank_values=True))
            expected = {"grant_type": "client_credentials", "client_id": az.get("client_id"),
                        "client_secret": az.get("client_secret"), "scope": az.get("scope")}
            if urllib.parse.unquote(m.group(1)) != az.get("tenant") or form != expected:
                return self.refuse("azure_token_refused", 401, "invalid_client")
            with LOCK:
                STATS["azure_tokens"] += 1
                token = "az%d" % STATS["azure_tokens"]
                ISSUED.add(token)
            return self.answer(200, json.dumps({"token_type": "Bearer", "expires_in": az.get("expires_in", 3599),
                                                "access_token": token}))
        if path == "/token":
            gcp = cfg.get("gcp", {})
            form = dict(urllib.parse.parse_qsl(body.decode(errors="replace"), keep_blank_values=True))
            if form.get("grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer":
                return self.refuse("gcp_token_refused", 400, "unsupported_grant_type")
            why = jwt_error(form.get("assertion", ""), gcp)
            if why:
                return self.refuse("gcp_token_refused", 400, why)
            with LOCK:
                STATS["gcp_tokens"] += 1
                token = "g%d" % STATS["gcp_tokens"]
                ISSUED.add(token)
            return self.answer(gcp.get("token_status", 200),
                               json.dumps({"access_token": token, "expires_in": gcp.get("expires_in", 3599),
                                           "token_type": "Bearer"}))
        self.answer(404, "{}")

    def do_GET(self):
        cfg = config()
        if self.path.startswith("/subscriptions/"):
            section, kind = cfg.get("azure", {}), "azure"
        elif self.path.startswith("/v3/projects/"):
            section, kind = cfg.get("gcp", {}), "gcp"
        else:
            return self.answer(404, "{}")
        token = self.headers.get("Authorization", "")
        with LOCK:
            STATS[kind + "_requests"] += 1
            STATS[kind + "_path"] = self.path
            used = STATS[kind + "_requests"]
            valid = token.startswith("Bearer ") and (token[7:] in ISSUED or token[7:] in section.get("bearers", []))
            forced = used <= section.get("unauthorized", 0)
            if not valid or forced:
                STATS[kind + "_401"] += 1
                STATS["last_error"] = "bearer not issued here" if not valid else "401 asked for"
        if not valid or forced:
            return self.answer(401, json.dumps({"error": "invalid_token"}))
        self.answer(200, section.get("body", "{}"))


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
        try:
            Handler(tls, client_address, self)
        finally:
            with LOCK:
                save_stats()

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
