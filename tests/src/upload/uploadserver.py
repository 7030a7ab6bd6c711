#!/usr/bin/python3
"""A small image-database server for the upload tests.

Usage: uploadserver.py STORE_DIR USER PASSWORD [CERT KEY]
Prints the port it listens on, then serves on 127.0.0.1:
  POST /transfer  multipart: a "Check" form answers "hashes:" and the SHA-1
                  digests of the stored files that the form names; a file
                  part is stored in STORE_DIR
  POST /signal    form-encoded: the raw body is recorded, and the file names
                  it gives (percent-decoded UTF-8)
  anything else   404
Every request is appended to STORE_DIR/log.jsonl. Requests without the
right Basic credentials get 401. With UPLOAD_DROP_AFTER=N in the environment,
a POST of more than N bytes is read up to N bytes and its connection is then
dropped (logged as "dropped"), as by a server that goes away mid-transfer.
With UPLOAD_RESET_REUSED set, a connection serves one request; the next one
on it meets a reset (logged as "reset"), as from a server that closes a
kept-alive connection just as the client reuses it: with "1" the request is
read whole and then reset, with "stored" it is done (a file stored, a check
answered into the log) and then reset in place of the answer, with
"mid-body" half of its body is read and then reset.
With UPLOAD_FAULT=NAME:HOW, the first post of the file NAME is read whole
and then, with HOW "lost", reset before it is stored (logged as "reset");
with "reset" stored and then reset in place of the answer; with "silent"
stored and never answered (the connection is held until the client closes
it); with "late" stored and answered UPLOAD_LATE_MS milliseconds later; with
"refuse" not stored and answered 500.
With UPLOAD_SIGNAL=HOW, the first database signal is recorded (the
database takes it) and then, with HOW "silent", never answered, or with
"late" answered UPLOAD_LATE_MS milliseconds later.
With UPLOAD_CHECK_BEFORE_RUN set, a "Check" answers only from the files held
when the first Check came, as a server whose Check reads a database that
learns of new files later. With UPLOAD_CLOSE set, every answer closes its
connection, so each request comes on a new one.
"""
import base64
import hashlib
import http.server
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

store, user, password = sys.argv[1:4]
expected = "Basic " + base64.b64encode(f"{user}:{password}".encode("latin-1")).decode()


def log(entry):
    with open(os.path.join(store, "log.jsonl"), "a") as f:
        f.write(json.dumps(entry) + "\n")


def parts(body, boundary):
    result = []
    for chunk in body.split(b"--" + boundary)[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, content = chunk[2:].partition(b"\r\n\r\n")
        if content.endswith(b"\r\n"):
            content = content[:-2]
        # Browsers send a file name in UTF-8; bytes that are not are kept
        # visibly wrong rather than guessed at.
        result.append((head.decode("utf-8", errors="replace"), content))
    return result


fault_name, _, fault_how = os.environ.get("UPLOAD_FAULT", "").partition(":")
faulted = []
held_before_run = None
lock = threading.Lock()


def stored_digests():
    digests = {}
    for name in os.listdir(store):
        if name != "log.jsonl":
            with open(os.path.join(store, name), "rb") as f:
                digests[hashlib.sha1(f.read()).hexdigest()] = name
    return digests


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, code, text):
        if getattr(self, "reset_for_answer", False):
            return self.reset("reset")
        data = text.encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        if os.environ.get("UPLOAD_CLOSE"):
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(data)

    def reset(self, kind):
        log({"path": self.path, "kind": kind})
        # A reset, not an orderly close: the sender learns of it at once.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True

    def do_POST(self):
        length = int(self.headers.get("Content-Length", 0))
        drop_after = int(os.environ.get("UPLOAD_DROP_AFTER", "0"))
        if 0 < drop_after < length:
            self.rfile.read(drop_after)
            return self.reset("dropped")
        # One handler serves one connection.
        self.served = getattr(self, "served", 0) + 1
        reset = os.environ.get("UPLOAD_RESET_REUSED", "") if self.served > 1 else ""
        if reset == "mid-body":
            self.rfile.read(length // 2)
            return self.reset("reset")
        body = self.rfile.read(length)
        if reset == "1":
            return self.reset("reset")
        self.reset_for_answer = reset == "stored"
        entry = {"path": self.path, "headers": dict(self.headers.items())}
        if self.headers.get("Authorization") != expected:
            entry["kind"] = "refused"
            log(entry)
            return self.reply(401, "who are you?")
        if self.path == "/signal":
            form = urllib.parse.parse_qs(body.decode("latin-1"), keep_blank_values=True)
            names = [n for key in ("imagefiles", "qixfiles") for n in form.get(key, [""])[0].split(":") if n]
            entry.update(kind="signal", body=body.decode("latin-1"), names=names)
            log(entry)
            with lock:
                fault = os.environ.get("UPLOAD_SIGNAL", "") if "signal" not in faulted else ""
                if fault:
                    faulted.append("signal")
            return self.answer_late(fault, "Database updated <b>ok</b>")
        if self.path != "/transfer":
            entry["kind"] = "missing"
            log(entry)
            return self.reply(404, "no such place <i>here</i>")
        ctype = self.headers.get("Content-Type", "")
        boundary = ctype.split("boundary=", 1)[1].encode()
        fields = parts(body, boundary)
        names = [h for h, _ in fields]
        if any('name="submit"' in h for h in names):
            hashes = [c for h, c in fields if 'name="hashes"' in h][0].decode()
            entry.update(kind="check", hashes=hashes)
            log(entry)
            global held_before_run
            with lock:
                if held_before_run is None or not os.environ.get("UPLOAD_CHECK_BEFORE_RUN"):
                    held_before_run = stored_digests()
                known = held_before_run
            found = [d for d in hashes.split(",\r\n") if d in known]
            return self.reply(200, "hashes:" + ",".join(found))
        head, content = fields[0]
        filename = head.split('filename="', 1)[1].split('"\r\n', 1)[0]
        with lock:
            fault = fault_how if filename == fault_name and not faulted else ""
            if fault:
                faulted.append(filename)
        if fault == "lost":
            return self.reset("reset")
        if fault == "refuse":
            entry["kind"] = "refused"
            log(entry)
            return self.reply(500, "the disk is full")
        with open(os.path.join(store, filename), "wb") as f:
            f.write(content)
        entry.update(kind="file", filename=filename, sha1=hashlib.sha1(content).hexdigest(),
                     size=len(content), head=head)
        log(entry)
        if fault == "reset":
            return self.reset("reset")
        return self.answer_late(fault, "stored")

    def answer_late(self, fault, text):
        if fault == "silent":
            # Held until the client gives up and closes it.
            self.rfile.read(1)
            self.close_connection = True
            return
        try:
            if fault == "late":
                time.sleep(int(os.environ.get("UPLOAD_LATE_MS", "0")) / 1000)
            self.reply(200, text)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if os.environ.get("UPLOAD_RESET_REUSED") == "mid-body":
    # A small receive buffer (the connections inherit it): what the client
    # counts as sent is then little more than what was read, so a reset
    # after half the body comes while the client is still sending.
    server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
if len(sys.argv) > 5:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
