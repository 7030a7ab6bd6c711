# A pyftpdlib server on 127.0.0.1 for the upload tests: one user "u" with the
# password "secret" whose home is ROOT; explicit TLS when CERT is given; a
# throttled data channel when SLOW is 1. Prints its port, then serves.
#   ftpserver.py ROOT CERT SLOW
# With FTP_FAULT=NAME:HOW in the environment, the first file stored under
# NAME is stored whole, and then, in place of "226 Transfer complete.", the
# server answers "451 ..." (HOW "451") or nothing at all (HOW "silent"); with
# HOW "cutN" the server reads N bytes of it, keeps them, resets the data
# connection and answers "426 ...", as one whose disk or link gave out.
import logging
import os
import socket
import struct
import sys

from OpenSSL import SSL
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


class HandshakeFirstDTPHandler(TLS_DTPHandler):
    # libcurl starts the TLS handshake of a data connection as soon as it is
    # connected, before sending LIST or STOR; pyftpdlib 1.5.7 takes a data
    # channel that turns readable before its command for a hang-up and closes
    # it. Keep it readable while the handshake runs.
    def readable(self):
        return self._ssl_accepting or super().readable()

    # pyOpenSSL hands out one TLS record per recv; records it has already
    # taken off the socket wait inside the connection, where select() cannot
    # see them, and were lost when the client's close arrived first.
    def handle_read_event(self):
        super().handle_read_event()
        while (self.receive and self.socket is not None and self._ssl_established
               and not self._ssl_closing and self.socket.pending()):
            super().handle_read_event()


class ThrottledHandshakeFirstDTPHandler(HandshakeFirstDTPHandler, ThrottledDTPHandler):
    pass


fault_name, _, fault_how = os.environ.get("FTP_FAULT", "").partition(":")
faulted = []


def with_fault(base):
    class Faulty(base):
        def ftp_STOR(self, file, mode='w'):
            self.fault_now = not faulted and os.path.basename(file) == fault_name
            if self.fault_now:
                faulted.append(file)
            return super().ftp_STOR(file, mode)

        def respond(self, resp, logfun=logging.debug):
            if resp.startswith("226") and getattr(self, "fault_now", False):
                self.fault_now = False
                if fault_how == "silent":
                    return
                resp = "451 Requested action aborted: local error in processing."
            super().respond(resp, logfun)
    return Faulty


def with_cut(base):
    cut_at = int(fault_how[3:])

    class Cut(base):
        def handle_read(self):
            if not getattr(self.cmd_channel, "fault_now", False):
                return super().handle_read()
            # Never more than the cut: what the server holds is known.
            chunk = self.recv(min(self.ac_in_buffer_size, cut_at - self.tot_bytes_received))
            self.tot_bytes_received += len(chunk)
            self.file_obj.write(chunk)
            if chunk and self.tot_bytes_received >= cut_at:
                self.cmd_channel.fault_now = False
                self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self._resp = ("426 Connection closed; transfer aborted.", logging.warning)
                self.close()

        # The base class reads through an alias of its own handle_read.
        handle_read_event = handle_read
    return Cut


root, cert, slow = sys.argv[1], sys.argv[2], sys.argv[3] == '1'
logging.basicConfig(filename=root + '/../server.log', level=logging.INFO)
auth = DummyAuthorizer()
auth.add_user('u', 'secret', root, perm='elradfmwMT')
if cert:
    handler = TLS_FTPHandler
    handler.certfile = cert
    # TLS 1.2 only. Under TLS 1.3 the server sends session tickets after the
    # handshake, which libcurl 7.88 never reads on an upload's data
    # connection; closing with them unread makes its kernel answer with a
    # reset, and the reset drops whatever tail of the file this server had not
    # read yet (the log shows ECONNRESET, then 226 for a short file).
    handler.ssl_options |= SSL.OP_NO_TLSv1_3
    dtp = ThrottledHandshakeFirstDTPHandler if slow else HandshakeFirstDTPHandler
else:
    handler = FTPHandler
    dtp = ThrottledDTPHandler if slow else handler.dtp_handler
if slow:
    dtp.read_limit = 64 * 1024
if fault_name:
    handler = with_fault(handler)
if fault_how.startswith("cut"):
    dtp = with_cut(dtp)
handler.dtp_handler = dtp
handler.authorizer = auth
server = FTPServer(('127.0.0.1', 0), handler)
print(server.address[1], flush=True)
server.serve_forever()
