#!/usr/bin/python3
"""A small client of the viewer's link server.

Connects to a running viewer (its server is started from the viewer's Server
menu), prints every message the viewer pushes as one JSON line, and sends
requests, either from a script given on the command line or typed on stdin.

    link_client.py --port 4242                     # watch and type requests
    link_client.py --port 4242 wait IMAGE_INFO_TEXT send PAGE_CHANGED int 2 idle 500

Script steps (run in order; messages that arrive meanwhile are printed):
    wait NAME                 until a message NAME arrives (fails after --timeout)
    idle MS                   until MS milliseconds pass without a message
    send NAME [TYPE VALUE]    one message; TYPE is one of
                              none bool int double str strlist list size point rect color bytes
                              (strlist and list take JSON, size/point/rect/color comma-separated
                              numbers, color as 8-bit R,G,B, bytes as hex)
    sendfile WIRENAME PATH    an IMAGE_FILE message: PATH's bytes under the name WIRENAME
    sendzeros WIRENAME N      an IMAGE_FILE message of N zero bytes under the name WIRENAME
    close                     end the connection

Interactive lines on stdin take the same steps, one per line. Output lines:
    {"name": ..., "type": ..., "value": ...}   a received message
    {"event": "closed"}                         the viewer ended the connection
Standard library only; the wire format is Qt's data stream at version 12
(Qt 4.6), big-endian, one length-prefixed frame per message.
"""

import argparse
import json
import select
import socket
import struct
import sys
import threading
import time

NULL = 0xFFFFFFFF
MAX_FRAME = 256 * 1024 * 1024
MAX_DEPTH = 32


class Size(tuple):
    pass


class PointF(tuple):
    pass


class RectF(tuple):
    pass


class StringList(list):
    pass


class Color(tuple):
    """Colour spec followed by the five 16-bit words of Qt's colour encoding."""


class Pixmap(bytes):
    """A pixmap as its PNG file; empty for a null pixmap."""


# ---- writing ----

def pack_string(text):
    if text is None:
        return struct.pack(">I", NULL)
    data = text.encode("utf-16-be")
    return struct.pack(">I", len(data)) + data


def pack_bytes(data):
    if data is None:
        return struct.pack(">I", NULL)
    return struct.pack(">I", len(data)) + data


def pack_variant(value, depth=0):
    if depth > MAX_DEPTH:
        raise ValueError("lists nested too deep")
    if value is None:
        return struct.pack(">IB", 0, 1) + pack_string(None)
    if isinstance(value, bool):
        return struct.pack(">IB?", 1, 0, value)
    if isinstance(value, Size):
        return struct.pack(">IBii", 21, 0, *value)
    if isinstance(value, PointF):
        return struct.pack(">IBdd", 26, 0, *value)
    if isinstance(value, RectF):
        return struct.pack(">IBdddd", 20, 0, *value)
    if isinstance(value, Color):
        return struct.pack(">IBbHHHHH", 67, 0, *value)
    if isinstance(value, Pixmap):
        if not value:
            return struct.pack(">IBi", 65, 0, 0)
        return struct.pack(">IBi", 65, 0, 1) + bytes(value)
    if isinstance(value, StringList):
        return struct.pack(">IBI", 11, 0, len(value)) + b"".join(pack_string(s) for s in value)
    if isinstance(value, int):
        return struct.pack(">IBi", 2, 0, value)
    if isinstance(value, float):
        return struct.pack(">IBd", 6, 0, value)
    if isinstance(value, str):
        return struct.pack(">IB", 10, 0) + pack_string(value)
    if isinstance(value, (bytes, bytearray)):
        return struct.pack(">IB", 12, 0) + pack_bytes(bytes(value))
    if isinstance(value, list):
        return struct.pack(">IBI", 9, 0, len(value)) + b"".join(pack_variant(v, depth + 1) for v in value)
    raise TypeError("no link encoding for %r" % (value,))


def encode_frame(name, payload=None):
    body = pack_string(name) + pack_variant(payload)
    return struct.pack(">i", len(body)) + body


def pack_file(wire_name, contents):
    """The packed block of an IMAGE_FILE message."""
    return pack_string(wire_name) + pack_bytes(contents if contents else None)


# ---- reading ----

class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if n > len(self.data) - self.pos:
            raise ValueError("frame ends early: %d bytes wanted, %d left" % (n, len(self.data) - self.pos))
        part = self.data[self.pos:self.pos + n]
        self.pos += n
        return part

    def unpack(self, fmt):
        return struct.unpack(fmt, self.take(struct.calcsize(fmt)))

    def string(self):
        (count,) = self.unpack(">I")
        if count == NULL:
            return None
        return self.take(count).decode("utf-16-be")

    def byte_array(self):
        (count,) = self.unpack(">I")
        return None if count == NULL else self.take(count)

    def pixmap(self):
        (marker,) = self.unpack(">i")
        if marker == 0:
            return Pixmap(b"")
        start = self.pos
        if self.take(8) != b"\x89PNG\r\n\x1a\n":
            raise ValueError("pixmap is not a PNG file")
        while True:
            length, kind = self.unpack(">I4s")
            self.take(length + 4)
            if kind == b"IEND":
                return Pixmap(self.data[start:self.pos])

    def variant(self, depth=0):
        if depth > MAX_DEPTH:
            raise ValueError("lists nested too deep")
        type_id, _null = self.unpack(">IB")
        readers = {
            0: lambda: (self.string(), None)[1],
            1: lambda: self.unpack(">?")[0],
            2: lambda: self.unpack(">i")[0],
            6: lambda: self.unpack(">d")[0],
            9: lambda: [self.variant(depth + 1) for _ in range(self.unpack(">I")[0])],
            10: self.string,
            11: lambda: StringList(self.string() for _ in range(self.unpack(">I")[0])),
            12: self.byte_array,
            20: lambda: RectF(self.unpack(">dddd")),
            21: lambda: Size(self.unpack(">ii")),
            26: lambda: PointF(self.unpack(">dd")),
            65: self.pixmap,
            67: lambda: Color(self.unpack(">bHHHHH")),
        }
        if type_id not in readers:
            raise ValueError("payload type %d is not one the link carries" % type_id)
        return readers[type_id]()


TYPE_NAMES = [(bool, "bool"), (Size, "size"), (PointF, "point"), (RectF, "rect"), (Color, "color"),
              (Pixmap, "pixmap"), (StringList, "strlist"), (int, "int"), (float, "double"), (str, "str"),
              (bytes, "bytes"), (list, "list")]


def type_name(value):
    if value is None:
        return "none"
    return next(name for kind, name in TYPE_NAMES if isinstance(value, kind))


def png_size(png):
    if len(png) >= 24 and png[12:16] == b"IHDR":
        return list(struct.unpack(">II", png[16:24]))
    return None


def to_json(value):
    if isinstance(value, Pixmap):
        return {"png_bytes": len(value), "size": png_size(value)} if value else None
    if isinstance(value, (bytes, bytearray)):
        return {"bytes": len(value), "head": bytes(value[:32]).hex()}
    if isinstance(value, list):
        return [to_json(v) for v in value]
    if isinstance(value, tuple):
        return list(value)
    return value


def decode_body(body):
    reader = Reader(body)
    name = reader.string()
    payload = reader.variant()
    if reader.pos != len(body):
        raise ValueError("%d bytes left after the payload" % (len(body) - reader.pos))
    return name, payload


# ---- the connection ----

class LinkClient:
    def __init__(self, host, port, timeout=10.0, out=sys.stdout):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.buffer = b""
        self.out = out
        self.closed = False
        self.lock = threading.Lock()
        # Interactive mode reads from a thread and from wait/idle steps.
        self.read_lock = threading.RLock()

    def send(self, name, payload=None):
        self.sock.sendall(encode_frame(name, payload))

    def emit(self, record):
        with self.lock:
            self.out.write(json.dumps(record) + "\n")
            self.out.flush()

    def poll(self, seconds):
        """Reads for up to `seconds`; returns the messages that arrived, printing each."""
        with self.read_lock:
            return self._poll(seconds)

    def _poll(self, seconds):
        messages = []
        deadline = time.monotonic() + seconds
        while not self.closed:
            messages.extend(self.drain())
            left = deadline - time.monotonic()
            if left <= 0 or messages:
                break
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                break
            data = self.sock.recv(1 << 16)
            if not data:
                self.closed = True
                messages.extend(self.drain())
                self.emit({"event": "closed"})
                break
            self.buffer += data
        return messages

    def drain(self):
        messages = []
        while len(self.buffer) >= 4:
            (length,) = struct.unpack(">i", self.buffer[:4])
            if length < 0 or length > MAX_FRAME:
                raise ValueError("frame length %d is out of range" % length)
            if len(self.buffer) < 4 + length:
                break
            body, self.buffer = self.buffer[4:4 + length], self.buffer[4 + length:]
            name, payload = decode_body(body)
            self.emit({"name": name, "type": type_name(payload), "value": to_json(payload)})
            messages.append(name)
        return messages

    def wait_for(self, name, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not self.closed:
            if name in self.poll(deadline - time.monotonic()):
                return True
        return False

    def idle(self, millis):
        while not self.closed and self.poll(millis / 1000.0):
            pass

    def close(self):
        self.sock.close()
        self.closed = True


def numbers(text, count, kind=float):
    parts = [kind(p) for p in text.split(",")]
    if len(parts) != count:
        raise ValueError("%r needs %d comma-separated numbers" % (text, count))
    return parts


def json_list_item(value):
    if isinstance(value, list):
        return [json_list_item(v) for v in value]
    return value


PARSERS = {
    "bool": lambda t: t.lower() in ("1", "true", "yes", "on"),
    "int": int,
    "double": float,
    "str": lambda t: t,
    "strlist": lambda t: StringList(str(s) for s in json.loads(t)),
    "list": lambda t: json_list_item(json.loads(t)),
    "size": lambda t: Size(numbers(t, 2, int)),
    "point": lambda t: PointF(numbers(t, 2)),
    "rect": lambda t: RectF(numbers(t, 4)),
    "color": lambda t: Color([1, 0xFFFF] + [c * 257 for c in numbers(t, 3, int)] + [0]),
    "bytes": bytes.fromhex,
}


def run_steps(client, words, timeout):
    """Runs script steps; returns False when one fails."""
    i = 0
    while i < len(words):
        step = words[i]
        if step == "wait":
            name = words[i + 1]
            i += 2
            if not client.wait_for(name, timeout):
                sys.stderr.write("link_client: no %s within %.1f s\n" % (name, timeout))
                return False
        elif step == "idle":
            client.idle(int(words[i + 1]))
            i += 2
        elif step == "send":
            name = words[i + 1]
            if i + 2 < len(words) and words[i + 2] == "none":
                client.send(name)
                i += 3
            elif i + 3 < len(words) and words[i + 2] in PARSERS:
                client.send(name, PARSERS[words[i + 2]](words[i + 3]))
                i += 4
            else:
                client.send(name)
                i += 2
        elif step == "sendfile":
            with open(words[i + 2], "rb") as f:
                client.send("IMAGE_FILE", pack_file(words[i + 1], f.read()))
            i += 3
        elif step == "sendzeros":
            client.send("IMAGE_FILE", pack_file(words[i + 1], bytes(int(words[i + 2]))))
            i += 3
        elif step == "close":
            client.close()
            i += 1
        else:
            sys.stderr.write("link_client: unknown step %r\n" % step)
            return False
    return True


def interactive(client, timeout):
    def pump():
        while not client.closed:
            try:
                client.poll(0.2)
            except (OSError, ValueError):
                # The socket was closed by the main thread, or a frame was malformed.
                return

    threading.Thread(target=pump, daemon=True).start()
    for line in sys.stdin:
        line = line.rstrip("\r\n")
        words = line.split(None, 3) if line.startswith("send ") else line.split()
        try:
            ok = not words or run_steps(client, words, timeout)
        except (ValueError, IndexError, OSError) as e:
            sys.stderr.write("link_client: %s\n" % e)
            ok = False
        if not ok:
            sys.stderr.write("link_client: step failed: %s\n" % line)
        if client.closed:
            break


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds a wait step may take")
    # Steps may hold negative numbers, which must not be taken for options.
    parser.add_argument("steps", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    try:
        client = LinkClient(args.host, args.port, args.timeout)
    except OSError as e:
        sys.stderr.write("link_client: cannot connect to %s:%d: %s\n" % (args.host, args.port, e))
        return 2
    try:
        if args.steps:
            ok = run_steps(client, args.steps, args.timeout)
        else:
            interactive(client, args.timeout)
            ok = True
    except (OSError, ValueError, IndexError) as e:
        sys.stderr.write("link_client: %s\n" % e)
        return 1
    finally:
        if not client.closed:
            client.close()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
