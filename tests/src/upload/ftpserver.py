# A pyftpdlib server on 127.0.0.1 for the upload tests: one user "u" with the
# password "secret" whose home is ROOT; explicit TLS when CERT is given (TLS
# 1.2 only, unless FTP_TLS is "1.3": TLS 1.3 too, or "1.3-only"), each data
# connection's version logged; a throttled data channel when SLOW is 1.
# Prints its port, then serves.
#   ftpserver.py ROOT CERT SLOW
# With FTP_FAULT=NAME:HOW in the environment, the first file stored under
# NAME is stored whole, and then, in place of "226 Transfer complete.", the
# server answers "451 ..." (HOW "451") or nothing at all (HOW "silent"); with
# HOW "cutN" the server reads N bytes of it, keeps them, resets the data
# connection and answers "426 ...", as one whose disk or link gave out; with
# HOW "resetN" it reads N bytes, keeps them and resets both the data and the
# control connection without a word, as one that went down; with HOW "short" the server stores it whole, keeps only its first half and
# answers "226" all the same; with HOW "stall" it reads none of the file's
# data and logs "STOR stream ended: NAME" once the client has closed the data
# connection (all of the file then lies in the sockets between).
# With FTP_QUIRK set, the server answers as some servers do:
#   "550", "502"   SIZE refused;
#   "late"         the first SIZE answered only when the client's next command
#                  comes (as a busy server answers, late but in order);
#   "slow-size"    every SIZE of a file answered 12 s late, logged as sent or
#                  as dropped where the client has closed the connection;
#   "ascii"        SIZE answered with the size the file has in ASCII mode (each
#                  bare LF counted as CR LF), whatever the TYPE;
#   "ascii-after"  back in ASCII mode after each transfer, SIZE answered so;
#   "no-binary"    TYPE I refused;
#   "no-list"      LIST refused (as upload-only accounts may);
#   "drain"        a file's data read to its end before a control connection
#                  the client closed is looked at (one process a session, one
#                  loop a file; pyftpdlib drops the transfer with the
#                  session), and a reset data connection taken for a failed
#                  transfer, "426" (pyftpdlib takes it for the file's end).
import errno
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

    def handle_ssl_established(self):
        logging.info("data connection over %s", self.socket.get_protocol_version_name())
        super().handle_ssl_established()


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
                if fault_how == "short":
                    os.truncate(faulted[-1], os.path.getsize(faulted[-1]) // 2)
                else:
                    resp = "451 Requested action aborted: local error in processing."
            super().respond(resp, logfun)
    return Faulty


late_done = []


def ascii_size(path):
    with open(path, 'rb') as f:
        data = f.read()
    return len(data) + data.count(b'\n') - data.count(b'\r\n')


def with_quirk(base, quirk):
    class Quirky(base):
        def ftp_SIZE(self, path):
            if quirk == "slow-size" and os.path.isfile(path):
                name = os.path.basename(path)
                logging.info("SIZE asked: %s", name)
                answer = "213 %d" % os.path.getsize(path)

                def late():
                    if getattr(self, "_closed", False) or not self.connected:
                        logging.info("SIZE answer dropped, the client had gone: %s", name)
                        return
                    logging.info("SIZE answer sent late: %s", name)
                    self.respond(answer)
                self.ioloop.call_later(12, late)
                return
            if quirk == "late" and not late_done:
                late_done.append(path)
                self.late_answer = "213 %d" % os.path.getsize(path)
                return
            if quirk in ("550", "502"):
                why = "Could not get file size" if quirk == "550" else "Command not implemented"
                return self.respond("%s %s." % (quirk, why))
            ascii_mode = quirk == "ascii" or (quirk == "ascii-after" and self._current_type == 'a')
            if ascii_mode and os.path.isfile(path):
                return self.respond("213 %d" % ascii_size(path))
            return super().ftp_SIZE(path)

        def ftp_LIST(self, path):
            if quirk == "no-list":
                return self.respond("550 Permission denied.")
            return super().ftp_LIST(path)

        def pre_process_command(self, line, cmd, arg):
            # A late answer still comes in order, before the next one.
            if getattr(self, "late_answer", None):
                self.respond(self.late_answer)
                self.late_answer = None
            return super().pre_process_command(line, cmd, arg)

        def ftp_TYPE(self, line):
            if quirk == "no-binary" and line.upper().replace(' ', '') in ("I", "L8"):
                return self.respond("504 Type not supported.")
            return super().ftp_TYPE(line)

        def handle_close(self):
            dtp = self.data_channel
            if quirk == "drain" and dtp is not None and dtp.receive and not dtp._closed:
                self.del_channel()
                self.client_gone = True
                return
            super().handle_close()

        def respond(self, resp, logfun=logging.debug):
            if getattr(self, "client_gone", False):
                # The transfer's end ends the session.
                self.ioloop.call_later(0, self.close)
                return
            if quirk == "ascii-after" and resp.startswith("226"):
                self._current_type = 'a'
            super().respond(resp, logfun)
    return Quirky


def with_stall(base):
    class Stalled(base):
        def enable_receiving(self, type, cmd):
            super().enable_receiving(type, cmd)
            if getattr(self.cmd_channel, "fault_now", False):
                self.del_channel()
                self.watch = self.ioloop.call_every(0.02, self.watch_stream)

        def watch_stream(self):
            # The first byte of TCP_INFO is the state; 8 is CLOSE_WAIT: the
            # client's FIN has come.
            if self._closed or self.socket.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0] == 8:
                if not self._closed:
                    logging.info("STOR stream ended: %s", fault_name)
                self.watch.cancel()
    return Stalled


def with_drain(base):
    class Draining(base):
        def handle_read(self):
            if self.socket.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == errno.ECONNRESET:
                self._resp = ("426 Failure reading network stream.", logging.warning)
                return self.close()
            return super().handle_read()

        handle_read_event = handle_read
    return Draining


def with_cut(base):
    silent = fault_how.startswith("reset")
    cut_at = int(fault_how[5:] if silent else fault_how[3:])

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
                if silent:
                    self.file_obj.flush()
                    logging.info("STOR reset after %d bytes: %s", cut_at, fault_name)
                    control = self.cmd_channel
                    control.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    self.close()
                    control.close()
                    return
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
    # TLS 1.2 unless asked. Under TLS 1.3 the server sends session tickets
    # after the handshake, which libcurl before 8.9 never reads on an
    # upload's data connection; closing with them unread makes its kernel
    # answer with a reset, which drops whatever tail of the file this server
    # had not read yet (the log shows ECONNRESET, then 226 for a short file).
    tls = os.environ.get("FTP_TLS", "")
    if tls == "1.3-only":
        handler.ssl_options |= SSL.OP_NO_TLSv1_2
    elif tls != "1.3":
        handler.ssl_options |= SSL.OP_NO_TLSv1_3
    dtp = ThrottledHandshakeFirstDTPHandler if slow else HandshakeFirstDTPHandler
else:
    handler = FTPHandler
    dtp = ThrottledDTPHandler if slow else handler.dtp_handler
if slow:
    dtp.read_limit = 64 * 1024
if fault_name:
    handler = with_fault(handler)
if os.environ.get("FTP_QUIRK"):
    handler = with_quirk(handler, os.environ["FTP_QUIRK"])
if fault_how.startswith("cut") or fault_how.startswith("reset"):
    dtp = with_cut(dtp)
if fault_how == "stall":
    dtp = with_stall(dtp)
if os.environ.get("FTP_QUIRK") == "drain":
    dtp = with_drain(dtp)
handler.dtp_handler = dtp
handler.authorizer = auth
server = FTPServer(('127.0.0.1', 0), handler)
print(server.address[1], flush=True)
server.serve_forever()
