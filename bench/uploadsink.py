# An HTTP server on 127.0.0.1 for the upload and download benchmarks: reads
# every request body in 1 MiB pieces and throws it away, answers 200 with an
# empty digest list ("hashes:"), so the time measured is the client's. For a
# link download it serves an image record whose file is 1 GiB of bytes made
# as they are sent. Prints its port.
import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        left = int(self.headers.get("Content-Length", 0))
        buffer = bytearray(1 << 20)
        view = memoryview(buffer)
        while left > 0:
            n = self.rfile.readinto(view[:min(left, len(buffer))])
            if not n:
                break
            left -= n
        data = b"hashes:"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def reply(self, data):
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        base = "http://" + self.headers.get("Host")
        if self.path == "/ds/images/1":
            return self.reply(('<resource><image uri="%s/ds/images/1" src="%s/file"/></resource>'
                               % (base, base)).encode())
        if self.path == "/file?filename":
            return self.reply(b'<resource><image><tag name="filename" value="big.raw"/></image></resource>')
        if self.path.startswith("/ds/images/1/gobjects"):
            return self.reply(b"<resource/>")
        left = 1 << 30
        chunk = bytes(range(256)) * 4096
        self.send_response(200)
        self.send_header("Content-Length", str(left))
        self.end_headers()
        while left > 0:
            self.wfile.write(chunk[:min(left, len(chunk))])
            left -= len(chunk)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
