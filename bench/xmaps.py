"""When top-level windows appear on an X display, timed as they are mapped.

A minimal X11 client (the wire protocol over the display's Unix socket, no library): it asks for
SubstructureNotify on the root window and time-stamps every MapNotify of a child of the root:
Wine maps a Win32 top-level window as one when it is shown (override-redirect when the prefix
hands no window to a window manager, as the project's runner sets it). Waiting on the socket
costs the watched programs nothing, unlike polling them through Wine.
"""
import socket
import struct
import threading
import time

MAP_NOTIFY = 19
CW_EVENT_MASK = 0x800
SUBSTRUCTURE_NOTIFY_MASK = 0x80000


class MapWatcher:
    def __init__(self, display):
        number = display.lstrip(":").split(".")[0]
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.connect("/tmp/.X11-unix/X" + number)
        root = self._handshake()
        self._send(struct.pack("<BBHIII", 2, 0, 4, root, CW_EVENT_MASK, SUBSTRUCTURE_NOTIFY_MASK))
        self._maps = []  # (monotonic seconds, window id)
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._read_events, daemon=True)
        self._thread.start()

    def _send(self, data):
        self._sock.sendall(data)

    def _receive(self, count):
        data = bytearray()
        while len(data) < count:
            chunk = self._sock.recv(count - len(data))
            if not chunk:
                raise ConnectionError("the X server closed the connection")
            data += chunk
        return bytes(data)

    def _handshake(self):
        """Connects without authorisation (the private Xvfb runs without any) and returns the
        first screen's root window."""
        self._send(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
        status, _, _, _, extra_units = struct.unpack("<BBHHH", self._receive(8))
        extra = self._receive(extra_units * 4)
        if status != 1:
            raise ConnectionError("X server refused the connection: " + extra.decode("latin-1", "replace"))
        vendor_length, = struct.unpack_from("<H", extra, 16)
        format_count, = struct.unpack_from("<B", extra, 21)
        screens_at = 32 + (vendor_length + 3) // 4 * 4 + 8 * format_count
        root, = struct.unpack_from("<I", extra, screens_at)
        return root

    def _read_events(self):
        try:
            while True:
                packet = self._receive(32)
                kind = packet[0] & 0x7F
                if kind == 1:  # a reply (none is asked for): skip its extra data
                    self._receive(struct.unpack_from("<I", packet, 4)[0] * 4)
                elif kind == MAP_NOTIFY:
                    window, = struct.unpack_from("<I", packet, 8)
                    with self._changed:
                        self._maps.append((time.monotonic(), window))
                        self._changed.notify_all()
        except (ConnectionError, OSError):
            return

    def count(self):
        with self._changed:
            return len(self._maps)

    def wait_for_map(self, after_count, timeout):
        """The (time, window) of the first map numbered `after_count` or later (counting from 0
        since the watcher started), or None when none comes within `timeout` seconds."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while len(self._maps) <= after_count:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._changed.wait(left)
            return self._maps[after_count]

    def close(self):
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._sock.close()
        self._thread.join(timeout=2)

