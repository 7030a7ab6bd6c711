#!/usr/bin/python3
"""A small image-database server for the client's tests.

Usage: orvanik_server.py FOLDER [CERT KEY]
Serves the XML replies below, the files in FOLDER under /files/<name>, and
FOLDER/thumb.bmp for every thumbnail request. Prints its port, then serves
until killed. With CERT and KEY it speaks HTTPS. It listens on 127.0.0.1 at
a free port, or where ORVANIK_ADDRESS ("address:port") says.

What a test waits for is printed as it happens, a line each:
"request PATH holding N" as each request comes in, N the requests held
unanswered whose clients are still there; "held PATH" when the server starts
holding one (a slow answer, a stalled body), "released PATH" when its client
went away. A slow answer is held for as long as the client waits (at most
ten minutes), so only the client's limit or cancel ends it.
"""
import base64
import html
import http.server
import os
import select
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

FOLDER = sys.argv[1]

IMAGES = """<?xml version="1.0"?>
<resource>
 <image uri="{base}/ds/images/1" src="{base}/files/cells.png" x="512" y="256" z="1" t="1" ch="3" perm="1" ts="2008-06-30 14:22:05"/>
 <image uri="{base}/ds/images/2" src="{base}/files/none.png" x="4" y="3" z="1" t="1" ch="1"/>
</resource>"""

SLOW_IMAGES = """<resource>
 <image uri="{base}/ds/images/1" src="{base}/files/cells.png" x="512" y="256" z="1" t="1" ch="3"/>
 <image uri="{base}/ds/images/8" src="{base}/slowfiles/big.png" x="1" y="1" z="1" t="1" ch="1"/>
</resource>"""

RECORD = """<resource><image uri="{base}/ds/images/1" src="{base}/files/cells.png" x="512" y="256" z="1" t="1" ch="3" ts="2008-06-30 14:22:05"/></resource>"""
RECORD_SLOW = """<resource><image uri="{base}/ds/images/5" src="{base}/slow"/></resource>"""
RECORD_BAD_GOBJECTS = """<resource><image uri="{base}/ds/images/3" src="{base}/files/cells.png"/></resource>"""
RECORD_MISSING = """<resource><image uri="{base}/ds/images/9" src="{base}/files/missing.png"/></resource>"""
# Records whose files test the download's limits: a body of a given size, one
# that never ends, one that stops moving, and one that needs the account.
RECORD_STREAM = """<resource><image uri="{base}/stream/{name}" src="{base}/stream/{name}"/></resource>"""
RECORD_PRIVATE = """<resource><image uri="{base}/ds/images/private" src="{base}/private/cells.png"/></resource>"""

FILENAME = {
    "/files/cells.png": '<resource><image><tag name="filename" value="C:\\data\\run 1/cells.png"/></image></resource>',
    "/files/missing.png": '<resource><image><tag name="filename" value="missing.png"/></image></resource>',
    "/files/second.png": '<resource><image><tag name="owner" value="x"/><tag name="filename" value="later.png"/></image></resource>',
    "/files/dots.png": '<resource><image><tag name="filename" value="a/.."/></image></resource>',
}

# Records whose server file names test the download's naming: /ds/images/named-<key>
# with its file under /named/<key>/cells.png (the bytes of cells.png).
NAMES = {
    "hidden": ".bash_aliases",
    "utf8": "日本.tif",
    "latin1": "Grün.tif",
    "long": "顕微鏡画像" * 16 + ".tif",
    "long-ome": "顕微鏡画像" * 16 + ".ome.tiff",
    "plain": "plain.png",
    # Hidden behind what stands before the dot, or disguised.
    "blank-dot": " .bashrc",
    "nbsp-dot": "\u00a0.bash_aliases",
    "dot-blank-dot": ". .profile",
    "newline-blank-dot": "\n .bash_logout",
    "ideographic-blank-dot": "\u3000.bashrc",
    "zero-width-dot": "\u200b.bashrc",
    "bom-dot": "\ufeff.profile",
    "isolate-dot": "\u2066.bash_aliases\u2069",
    "trailing": "cells.tif. \u00a0",
    "override": "\u202egpj.exe",
    "override-inside": "report\u202efdp.exe",
}
RECORD_NAMED = """<resource><image uri="{base}/ds/images/named-{key}" src="{base}/named/{key}/cells.png"/></resource>"""
RECORD_REDIRECTED = """<resource><image uri="{base}/ds/images/redirected{kind}" src="{base}/redirect{kind}"/></resource>"""
# Records whose file is cut off: /ds/images/cut-close and /ds/images/cut-reset.
RECORD_CUT = """<resource><image uri="{base}/ds/images/cut-{how}" src="{base}/cut/{how}"/></resource>"""

TAGS = """<resource><tag name="filename" value="cells.png"/><tag name="stain" value="DAPI"/>
<tag name="stain" value="GFP"/><tag name="empty"/></resource>"""

# In the viewer's gobject XML: a rectangle over most of cells.png.
GOBJECTS = """<resource><gobject name="cells" type="rectangle"><tag name="color" value="#00ff00"/>
<tag name="line_width" value="1"/><vertex index="0" x="1" y="1"/><vertex index="1" x="5" y="3"/></gobject></resource>"""

BROWSER = """<!DOCTYPE html><html><head><title>Orvane browser</title></head>
<body style="font-family: sans-serif; background: #eef">
<h1>Orvane image browser</h1><p id="who">Signed in as {who}</p><p id="agent">{agent}</p>
<ul><li><a id="cells" href="{base}/orvanik/browser?resource=x?resource={base}/ds/images/1">cells.png</a> 512x256</li>
<li><a id="away" href="{away}">elsewhere</a></li></ul>
<img src="{base}/files/cells.png" width="120" height="80"></body></html>"""

CONFIG = """<?xml version="1.0" encoding="UTF-8"?><orvane><config transfer="/upload/put" notify="/upload/notify"/></orvane>"""
CONFIG_NO_NOTIFY = """<orvane><config transfer="/other/put"/></orvane>"""
NO_CONFIG = """<orvane><settings/></orvane>"""


# The connections of requests held unanswered, and one writer at a time on stdout.
HELD = set()
HELD_LOCK = threading.Lock()
SAY_LOCK = threading.Lock()


def say(line):
    with SAY_LOCK:
        print(line, flush=True)


def gone(connection, wait=0.0):
    """Whether the client closed the connection (it is readable and there is
    nothing to read), waiting up to `wait` seconds for something to happen."""
    try:
        if not select.select([connection], [], [], wait)[0]:
            return False
        return isinstance(connection, ssl.SSLSocket) or connection.recv(1, socket.MSG_PEEK) == b""
    except (OSError, ValueError):
        return True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def hold(self):
        """Answers nothing for as long as the client waits, ten minutes at most."""
        with HELD_LOCK:
            HELD.add(self.connection)
        say("held " + self.path)
        end = time.monotonic() + 600
        try:
            while time.monotonic() < end and not gone(self.connection, 0.5):
                pass
        finally:
            with HELD_LOCK:
                HELD.discard(self.connection)
        say("released " + self.path)
        self.close_connection = True

    def log_message(self, *args):
        pass

    def reply(self, status, body, ctype="text/xml"):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location, close=False):
        """A 302 to location, without a body; with close, the connection ends
        after it, so the next hop needs a new one."""
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()

    def stream(self, name):
        """Serves /stream/<bytes>, /stream/endless and /stream/stall<bytes>."""
        chunk = bytes(range(256)) * 4096
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if name.isdigit():
            left = int(name)
            self.send_header("Content-Length", str(left))
        else:
            self.send_header("Connection", "close")
            left = int(name[5:]) if name.startswith("stall") else -1
        self.end_headers()
        try:
            while left != 0:
                piece = chunk if left < 0 else chunk[:min(left, len(chunk))]
                self.wfile.write(piece)
                left -= len(piece) if left > 0 else 0
            if name.startswith("stall"):
                self.wfile.flush()
                self.hold()
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def cut(self, name):
        """Serves /cut/close and /cut/reset: announces 100000 bytes, sends 5000,
        then closes the connection or resets it."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", "100000")
        self.end_headers()
        self.wfile.write(b"x" * 5000)
        self.wfile.flush()
        if name == "reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True

    def account(self):
        auth = self.headers.get("Authorization", "")
        return base64.b64decode(auth[6:]).decode("latin-1") if auth.startswith("Basic ") else "nobody"

    def do_GET(self):
        with HELD_LOCK:
            waiting = [c for c in HELD if not gone(c)]
        say("request %s holding %d" % (self.path, len(waiting)))
        scheme = "https" if len(sys.argv) > 3 else "http"
        base = "%s://%s" % (scheme, self.headers.get("Host"))
        path, _, query = self.path.partition("?")
        if path == "/whoami":
            auth = self.headers.get("Authorization", "")
            text = base64.b64decode(auth[6:]).decode("latin-1") if auth.startswith("Basic ") else "none"
            return self.reply(200, text.encode("latin-1"), "text/plain")
        if path in ("/target", "/"):
            return self.reply(200, self.path, "text/plain")
        if path == "/slow" and not query:
            return self.hold()
        if path == "/redirect-slow":
            # A hundred redirects within the server, each 300 ms late, then
            # the answer: only a limit that covers them all ends it sooner.
            hop = int(query or 0)
            time.sleep(0.3)
            if hop == 100:
                return self.reply(200, "arrived", "text/plain")
            return self.redirect("/redirect-slow?%d" % (hop + 1))
        if path.startswith("/redirect"):
            # Within the server (once, twice, once to a slow answer, without end, with or without
            # its port written), to another host, to another port of the
            # same host. With the query "close" the redirect closes its
            # connection, so the next hop needs a new one.
            address, port = self.server.server_address[:2]
            target = {"/redirect": "/whoami",
                      "/redirect-default-port": "%s://%s/whoami" % (scheme, address),
                      "/redirect-written-port": "%s://%s:%d/whoami" % (scheme, address, port),
                      "/redirect-twice": "/redirect",
                      "/redirect-slow-once": "/slow",
                      "/redirect-away": "%s://localhost:%d/whoami" % (scheme, port),
                      "/redirect-port": "%s://127.0.0.1:%d/whoami" % (scheme, port + 1),
                      "/redirect-loop": "/redirect-loop?%d" % (int(query) + 1 if query.isdigit() else 1)}.get(path)
            if target:
                return self.redirect(target, close=query == "close")
        if path == "/orvanik/browser":
            user, _, _ = self.account().partition(":")
            # The same server under another name: another origin, reachable at once.
            away = "%s://localhost:%d/orvanik/browser" % (scheme, self.server.server_address[1])
            return self.reply(200, BROWSER.format(base=base, who=html.escape(user), away=away,
                                                  agent=html.escape(self.headers.get("User-Agent", ""))), "text/html")
        if path == "/orvanik/login":
            if self.account() == "alice:secret":
                return self.reply(200, "<html><body><p>Welcome alice</p></body></html>", "text/html")
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="orvane"')
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == "/ds/images" and query == "tag_query=moved":
            # A search the server sends to another host.
            return self.redirect("%s://localhost:%d/ds/images?%s" % (scheme, self.server.server_address[1], query))
        if path == "/ds/images" and query == "tag_query=who":
            # The account as the server saw it: the user and the password's length.
            user, _, password = self.account().partition(":")
            return self.reply(200, '<resource><image uri="%s/ds/images/%s-%d" x="1" y="1" z="1" t="1" ch="1"/></resource>'
                              % (base, urllib.parse.quote(user), len(password)))
        if path == "/ds/images" and query == "tag_query=slow":
            return self.reply(200, SLOW_IMAGES.format(base=base))
        if path.startswith("/slowfiles/"):
            return self.hold()
        if path == "/ds/images" and query.startswith("tag_query="):
            wanted = urllib.parse.unquote(query[len("tag_query="):])
            return self.reply(200, IMAGES.format(base=base) if wanted == "stain:DAPI & ü" else "<resource/>")
        if path == "/ds/images/1":
            return self.reply(200, RECORD.format(base=base))
        if path == "/ds/images/5":
            return self.reply(200, RECORD_SLOW.format(base=base))
        if path == "/ds/images/3":
            return self.reply(200, RECORD_BAD_GOBJECTS.format(base=base))
        if path == "/ds/images/3/gobjects":
            return self.reply(200, '<resource><gobject name="cut off" type="rectangle"><vertex')
        if path.startswith("/ds/images/cut-"):
            return self.reply(200, RECORD_CUT.format(base=base, how=path[len("/ds/images/cut-"):]))
        if path.startswith("/ds/images/stream-"):
            return self.reply(200, RECORD_STREAM.format(base=base, name=path[len("/ds/images/stream-"):]))
        if path.startswith("/stream/"):
            if query == "filename":
                return self.reply(200, '<resource><image><tag name="filename" value="stream.raw"/></image></resource>')
            if query.startswith("view="):
                return self.reply(200, GOBJECTS)
            return self.stream(path[len("/stream/"):])
        if path.startswith("/ds/images/private") or path.startswith("/private/"):
            if self.account() != "alice:secret":
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="orvane"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if path == "/ds/images/private":
                return self.reply(200, RECORD_PRIVATE.format(base=base))
            if path == "/ds/images/private/gobjects":
                return self.reply(200, GOBJECTS)
            if query == "filename":
                return self.reply(200, FILENAME["/files/cells.png"])
            with open(os.path.join(FOLDER, "cells.png"), "rb") as f:
                return self.reply(200, f.read(), "application/octet-stream")
        if path.startswith("/ds/images/named-"):
            key = path[len("/ds/images/named-"):]
            if key.endswith("/gobjects"):
                # The "plain" record's annotations are missing on the server.
                return self.reply(404 if key.startswith("plain") else 200,
                                  "<html>gone</html>" if key.startswith("plain") else GOBJECTS)
            return self.reply(200, RECORD_NAMED.format(base=base, key=key))
        if path.startswith("/named/"):
            key = path.split("/")[2]
            if query == "filename":
                # Control characters as references: XML turns a raw newline
                # in an attribute into a blank.
                value = "".join(c if ord(c) >= 0x20 else "&#%d;" % ord(c) for c in html.escape(NAMES[key], quote=True))
                if key == "latin1":
                    body = ('<?xml version="1.0" encoding="ISO-8859-1"?><resource><image><tag name="filename" value="%s"/>'
                            '</image></resource>' % value).encode("latin-1")
                    return self.reply(200, body)
                return self.reply(200, '<?xml version="1.0" encoding="UTF-8"?><resource><image><tag name="filename" '
                                  'value="%s"/></image></resource>' % value)
            with open(os.path.join(FOLDER, "cells.png"), "rb") as f:
                return self.reply(200, f.read(), "application/octet-stream")
        if path.startswith("/ds/images/redirected"):
            return self.reply(200, RECORD_REDIRECTED.format(base=base, kind=path[len("/ds/images/redirected"):]))
        if path.startswith("/cut/"):
            if query == "filename":
                return self.reply(200, '<resource><image><tag name="filename" value="cut.raw"/></image></resource>')
            return self.cut(path[len("/cut/"):])
        if path == "/ds/images/9":
            return self.reply(200, RECORD_MISSING.format(base=base))
        if path in ("/ds/images/1/tags",):
            return self.reply(200, TAGS)
        if path in ("/ds/images/1/gobjects", "/ds/images/9/gobjects", "/gobjects/7") and query == "view=deep,canonical":
            return self.reply(200, GOBJECTS)
        if path == "/config.xml":
            return self.reply(200, CONFIG)
        if path == "/slow-config.xml":
            return self.hold()
        if path == "/config-no-notify.xml":
            return self.reply(200, CONFIG_NO_NOTIFY)
        if path == "/no-config.xml":
            return self.reply(200, NO_CONFIG)
        if path == "/ds/images/deep/tags":
            return self.reply(200, '<?xml version="1.0" encoding="UTF-16"?><!DOCTYPE resource []><resource><tag name="stain" value="GFP"/>'
                              + "<a>" * 60000 + "</a>" * 60000 + "</resource>")
        if path == "/deep.xml":
            return self.reply(200, "<a>" * 1000 + "</a>" * 1000)
        if path.startswith("/files/"):
            if query == "filename":
                return self.reply(200, FILENAME.get(path, "<resource/>"))
            if query.startswith("remap=display") or query.startswith("thumbnail="):
                name = "thumb.bmp"
            else:
                name = os.path.basename(path)
            full = os.path.join(FOLDER, name)
            if os.path.isfile(full):
                with open(full, "rb") as f:
                    return self.reply(200, f.read(), "application/octet-stream")
        self.reply(404, "<html><body>not found</body></html>", "text/html")


address, _, port = os.environ.get("ORVANIK_ADDRESS", "127.0.0.1:0").rpartition(":")
server = http.server.ThreadingHTTPServer((address, int(port)), Handler)
server.daemon_threads = True
if len(sys.argv) > 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
