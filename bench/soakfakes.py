#!/usr/bin/env python3
"""Loopback stand-ins for the outside services that a ride booking and its notifications reach,
for bench/soak.sh.

    soakfakes.py PORTS_FILE COUNTS_FILE

Starts, each on a free port of 127.0.0.1:
  ride-hailing  the dispatch API: POST /oauth/token (a token valid for an hour), POST
                /v1/dispatches (201, ids "s_D1", "s_D2", ...), GET /v1/dispatches/<id> (the
                dispatched body with its id and status "pending", or "scheduled" when it
                carries a scheduled pickup range; 404 for an unknown id), POST
                /v1/dispatches/<id>/cancel (204), GET /v1/cost, /v1/drivers, /v1/ridetypes,
                /v1/eta (fixed estimates) and PUT /v1/sandbox/dispatches/<id>
  sms           the SMS REST API under /2010-04-01/Accounts/<account>/: GET
                IncomingPhoneNumbers.json?PhoneNumber=<area code> (one owned number of that area
                code), GET AvailablePhoneNumbers/US/Local.json, POST IncomingPhoneNumbers.json,
                POST Messages.json (201 with a message sid)
  shortener     the URL shortener: POST /urlshortener/v1/url (a short link per long link)
  smtp          a plain SMTP server (EHLO, AUTH PLAIN and LOGIN with any credentials, MAIL,
                RCPT, DATA, RSET, NOOP, QUIT) that drops what it receives
  other         every other outside address of the configuration (maps, eligibility, provider
                directory): answers 503, so that a call nobody expected is counted and shows

writes their ports to PORTS_FILE as JSON once all listen, and serves until SIGTERM or SIGINT;
then it writes the calls received, per fake and per method and path (ids replaced by ":id"),
with the answers that were not 2xx, as JSON to COUNTS_FILE. Nothing is limited or delayed;
dispatches are remembered for their details up to the last 100,000.
"""
import collections
import json
import os
import re
import signal
import socketserver
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

counts = collections.Counter()    # (fake, "METHOD /path") -> calls
failures = collections.Counter()  # (fake, "METHOD /path STATUS") -> answers outside 2xx
counts_lock = threading.Lock()


def count(fake, what, status):
    with counts_lock:
        counts[(fake, what)] += 1
        if not 200 <= status <= 299:
            failures[(fake, f"{what} {status}")] += 1


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 1024  # bursts of new connections must not wait for a SYN retry


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    fake = ""

    def log_message(self, *args):  # no line per request
        pass

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def answer(self, status, payload=None, what=""):
        data = b"" if payload is None else json.dumps(payload).encode()
        self.send_response(status)
        if payload is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if data:
            self.wfile.write(data)
        count(self.fake, what, status)

    def route(self, method):
        path, _, query = self.path.partition("?")
        raw = self.body()
        self.serve(method, path, query, raw)

    def do_GET(self):
        self.route("GET")

    def do_POST(self):
        self.route("POST")

    def do_PUT(self):
        self.route("PUT")

    def do_DELETE(self):
        self.route("DELETE")


class RideHailing(Handler):
    fake = "ride-hailing"
    lock = threading.Lock()
    next_id = 0
    dispatched = collections.OrderedDict()
    kept = 100_000

    def serve(self, method, path, query, raw):
        m = re.fullmatch(r"/v1/dispatches/([^/]+)(/cancel)?", path)
        if method == "POST" and path == "/oauth/token":
            return self.answer(200, {"access_token": "soak-token", "token_type": "bearer", "expires_in": 3600},
                               "POST /oauth/token")
        if method == "POST" and path == "/v1/dispatches":
            try:
                body = json.loads(raw or b"{}")
            except ValueError:
                return self.answer(400, {"error": "invalid_request", "error_description": "no JSON"},
                                   "POST /v1/dispatches")
            with RideHailing.lock:
                RideHailing.next_id += 1
                ride_id = f"s_D{RideHailing.next_id}"
                body["ride_id"] = ride_id
                body["status"] = "scheduled" if "scheduled_pickup_range" in body else "pending"
                RideHailing.dispatched[ride_id] = body
                while len(RideHailing.dispatched) > RideHailing.kept:
                    RideHailing.dispatched.popitem(last=False)
            return self.answer(201, {"ride_id": ride_id, "status": "pending"}, "POST /v1/dispatches")
        if m and method == "POST" and m.group(2):
            return self.answer(204, None, "POST /v1/dispatches/:id/cancel")
        if m and method == "GET":
            with RideHailing.lock:
                record = RideHailing.dispatched.get(m.group(1))
            if record is None:
                return self.answer(404, {"error": "not_found", "error_description": "no ride"},
                                   "GET /v1/dispatches/:id")
            return self.answer(200, record, "GET /v1/dispatches/:id")
        if method == "PUT" and path.startswith("/v1/sandbox/dispatches/"):
            return self.answer(200, {}, "PUT /v1/sandbox/dispatches/:id")
        if method == "GET" and path == "/v1/cost":
            return self.answer(200, {"cost_estimates": [{"ride_type": "lyft", "estimated_cost_cents_min": 900,
                                                         "estimated_cost_cents_max": 1200}]}, "GET /v1/cost")
        if method == "GET" and path == "/v1/drivers":
            return self.answer(200, {"nearby_drivers": []}, "GET /v1/drivers")
        if method == "GET" and path == "/v1/ridetypes":
            return self.answer(200, {"ride_types": [{"ride_type": "lyft"}]}, "GET /v1/ridetypes")
        if method == "GET" and path == "/v1/eta":
            return self.answer(200, {"eta_estimates": [{"ride_type": "lyft", "eta_seconds": 300}]}, "GET /v1/eta")
        return self.answer(404, {"error": "not_found"}, f"{method} {path}")


class Sms(Handler):
    fake = "sms"
    lock = threading.Lock()
    next_sid = 0

    def serve(self, method, path, query, raw):
        m = re.fullmatch(r"/2010-04-01/Accounts/[^/]+/(.+)", path)
        what = f"{method} {re.sub(r'/Accounts/[^/]+/', '/Accounts/:account/', path)}"
        rest = m.group(1) if m else ""
        params = dict(p.partition("=")[::2] for p in query.split("&") if p)
        if method == "GET" and rest == "IncomingPhoneNumbers.json":
            area = re.sub(r"\D", "", params.get("PhoneNumber", "")) or "555"
            return self.answer(200, {"incoming_phone_numbers": [{"phone_number": f"+1{area[:3]}0000000"}],
                                     "page": 0, "page_size": 50}, what)
        if method == "GET" and rest == "AvailablePhoneNumbers/US/Local.json":
            area = re.sub(r"\D", "", params.get("AreaCode", "")) or "555"
            return self.answer(200, {"available_phone_numbers": [{"phone_number": f"+1{area[:3]}0000001"}]}, what)
        if method == "POST" and rest == "IncomingPhoneNumbers.json":
            return self.answer(201, {"sid": "PN1", "phone_number": "+15550000001"}, what)
        if method == "POST" and rest == "Messages.json":
            with Sms.lock:
                Sms.next_sid += 1
                sid = f"SM{Sms.next_sid:032d}"
            return self.answer(201, {"sid": sid, "status": "queued"}, what)
        return self.answer(404, {"code": 20404, "message": "not found"}, what)


class Shortener(Handler):
    fake = "shortener"
    lock = threading.Lock()
    next_id = 0

    def serve(self, method, path, query, raw):
        if method == "POST" and path == "/urlshortener/v1/url":
            try:
                long_url = json.loads(raw or b"{}").get("longUrl", "")
            except ValueError:
                long_url = ""
            if not long_url:
                return self.answer(400, {"error": {"code": 400, "message": "Required"}}, "POST /urlshortener/v1/url")
            with Shortener.lock:
                Shortener.next_id += 1
                short = f"https://short.soak/{Shortener.next_id:x}"
            return self.answer(200, {"kind": "urlshortener#url", "id": short, "longUrl": long_url},
                               "POST /urlshortener/v1/url")
        return self.answer(404, {"error": {"code": 404, "message": "Not Found"}}, f"{method} {path}")


class Other(Handler):
    fake = "other"

    def serve(self, method, path, query, raw):
        return self.answer(503, {"error": "not part of the soak"}, f"{method} {path}")


class Smtp(socketserver.StreamRequestHandler):
    def handle(self):
        def say(line):
            self.wfile.write(line.encode() + b"\r\n")
            self.wfile.flush()

        say("220 soak.fake ESMTP")
        while True:
            line = self.rfile.readline()
            if not line:
                return
            verb = line.strip().split(b" ", 1)[0].upper()
            if verb in (b"EHLO", b"HELO"):
                self.wfile.write(b"250-soak.fake\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n")
                self.wfile.flush()
            elif verb == b"AUTH":
                words = line.strip().split()
                if len(words) >= 2 and words[1].upper() == b"LOGIN":
                    for prompt in ([] if len(words) > 2 else ["334 VXNlcm5hbWU6"]) + ["334 UGFzc3dvcmQ6"]:
                        say(prompt)
                        if not self.rfile.readline():
                            return
                elif len(words) == 2:
                    say("334 ")
                    if not self.rfile.readline():
                        return
                say("235 2.7.0 Authentication successful")
            elif verb == b"DATA":
                say("354 End data with <CR><LF>.<CR><LF>")
                while True:
                    data = self.rfile.readline()
                    if not data:
                        return
                    if data in (b".\r\n", b".\n"):
                        break
                say("250 2.0.0 Ok: queued")
                count("smtp", "message", 250)
            elif verb == b"QUIT":
                say("221 2.0.0 Bye")
                return
            elif verb in (b"MAIL", b"RCPT", b"RSET", b"NOOP"):
                say("250 2.0.0 Ok")
            else:
                say("502 5.5.2 Command not recognized")


class SmtpServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 1024


def main():
    if len(sys.argv) != 3:
        print("usage: soakfakes.py PORTS_FILE COUNTS_FILE", file=sys.stderr)
        return 2
    ports_file, counts_file = sys.argv[1], sys.argv[2]
    servers = {
        "ride-hailing": Server(("127.0.0.1", 0), RideHailing),
        "sms": Server(("127.0.0.1", 0), Sms),
        "shortener": Server(("127.0.0.1", 0), Shortener),
        "smtp": SmtpServer(("127.0.0.1", 0), Smtp),
        "other": Server(("127.0.0.1", 0), Other),
    }
    for s in servers.values():
        threading.Thread(target=s.serve_forever, daemon=True).start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    with open(ports_file + ".tmp", "w") as f:
        json.dump({name: s.server_address[1] for name, s in servers.items()}, f)
    os.replace(ports_file + ".tmp", ports_file)
    while not stop.wait(1):
        pass
    with counts_lock:
        out = {name: {"calls": {}, "failed": {}} for name in servers}
        for (fake, what), n in sorted(counts.items()):
            out[fake]["calls"][what] = n
        for (fake, what), n in sorted(failures.items()):
            out[fake]["failed"][what] = n
    with open(counts_file, "w") as f:
        json.dump(out, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
