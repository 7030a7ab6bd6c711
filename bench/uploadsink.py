# An HTTP server on 127.0.0.1 for the upload benchmark: reads every request
# body in 1 MiB pieces and throws it away, answers 200 with an empty digest
# list ("hashes:"), so the time measured is the client's. Prints its port.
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

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
