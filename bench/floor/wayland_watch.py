"""Sees what Wayland clients hand to the compositor: a relay between the clients and weston that
passes every byte and file descriptor through unchanged and, on each surface commit that
attaches a shared-memory buffer, reads a rectangle of that buffer.

A committed buffer is what the compositor shows from its next repaint on (within one refresh,
16.7 ms on weston's headless output), so the time of the commit is the time the frame was
handed over. Only the requests needed to find the buffers' pixels are decoded: the registry's
binds, wl_shm's pools and buffers, and wl_surface's attach and commit. File descriptors travel
with the bytes of the request that carries them (or earlier), and among the requests that the
clients send at start-up only wl_shm.create_pool carries one, so the relay pairs each pool with
the oldest descriptor it has not yet used.
"""

import array
import mmap
import os
import queue
import selectors
import socket
import struct
import threading
import time

MAX_FDS = 28  # libwayland's limit per message batch


class _Pool:
    def __init__(self, fd, size):
        self.fd = fd
        self.size = size
        self.map = None

    def view(self):
        if self.map is None or len(self.map) < self.size:
            if self.map is not None:
                self.map.close()
            self.map = mmap.mmap(self.fd, self.size, prot=mmap.PROT_READ)
        return self.map

    def close(self):
        if self.map is not None:
            self.map.close()
        os.close(self.fd)


class _Connection:
    """One client's connection: the objects it created and what its surfaces have attached."""

    def __init__(self, client, server, area, events):
        self.client, self.server = client, server
        self.area, self.events = area, events
        self.pending = b""
        self.fds = []  # descriptors received from the client, not yet paired with a pool
        self.interfaces = {1: "wl_display"}
        self.pools = {}
        self.buffers = {}  # id -> (pool, offset, width, height, stride)
        self.attached = {}  # surface -> buffer id, as of the last attach
        self.lost = False  # set once a request could not be followed; the bytes still pass

    def close(self):
        for pool in self.pools.values():
            pool.close()
        for fd in self.fds:
            os.close(fd)
        self.client.close()
        self.server.close()

    def from_client(self, data, fds):
        if self.lost:
            return
        self.fds.extend(os.dup(fd) for fd in fds)
        self.pending += data
        try:
            while len(self.pending) >= 8:
                sender, word = struct.unpack_from("=II", self.pending)
                size = word >> 16
                if size < 8 or len(self.pending) < size:
                    break
                self.request(sender, word & 0xFFFF, self.pending[8:size])
                self.pending = self.pending[size:]
        except (OSError, ValueError, struct.error, UnicodeDecodeError):
            # A pool paired with the wrong descriptor, or a request misread: this client's
            # frames are no longer seen, and the benchmark reports its page as never seen.
            self.lost = True

    def request(self, sender, opcode, args):
        interface = self.interfaces.get(sender)
        if interface == "wl_display" and opcode == 1:  # get_registry(new_id)
            self.interfaces[struct.unpack_from("=I", args)[0]] = "wl_registry"
        elif interface == "wl_registry" and opcode == 0:  # bind(name, new_id of any interface)
            length = struct.unpack_from("=I", args, 4)[0]
            name = args[8:8 + length - 1].decode()
            new_id = struct.unpack_from("=I", args, 8 + (length + 3) // 4 * 4 + 4)[0]
            self.interfaces[new_id] = name
        elif interface == "wl_shm" and opcode == 0:  # create_pool(new_id, fd, size)
            new_id, size = struct.unpack_from("=Ii", args)
            self.interfaces[new_id] = "wl_shm_pool"
            if self.fds:
                self.pools[new_id] = _Pool(self.fds.pop(0), size)
        elif interface == "wl_shm_pool" and opcode == 0:  # create_buffer
            new_id, offset, width, height, stride, _ = struct.unpack_from("=IiiiiI", args)
            self.interfaces[new_id] = "wl_buffer"
            if sender in self.pools:
                self.buffers[new_id] = (self.pools[sender], offset, width, height, stride)
        elif interface == "wl_shm_pool" and opcode == 2 and sender in self.pools:  # resize
            self.pools[sender].size = struct.unpack_from("=i", args)[0]
        elif interface == "wl_compositor" and opcode == 0:  # create_surface(new_id)
            self.interfaces[struct.unpack_from("=I", args)[0]] = "wl_surface"
        elif interface == "wl_surface" and opcode == 1:  # attach(buffer, x, y)
            self.attached[sender] = struct.unpack_from("=I", args)[0]
        elif interface == "wl_surface" and opcode == 6:  # commit
            buffer = self.buffers.get(self.attached.get(sender, 0))
            if buffer is not None:
                self.events.put((time.monotonic(), self.read(buffer)))

    def read(self, buffer):
        """Rows of the area's 4-byte pixels (blue, green, red, alpha), clipped to the buffer."""
        pool, offset, width, height, stride = buffer
        x, y, w, h = self.area
        w, h = max(0, min(w, width - x)), max(0, min(h, height - y))
        memory = pool.view()
        return [memory[offset + row * stride + 4 * x:offset + row * stride + 4 * (x + w)]
                for row in range(y, y + h)]


class WaylandWatch:
    """Listens as the Wayland display `name` in `runtime` and relays every client to the
    compositor's display `upstream`. Every commit of a shared-memory buffer puts (time, rows of
    `area` in buffer coordinates) on `events`."""

    def __init__(self, runtime, name, upstream, area):
        self.path = os.path.join(runtime, name)
        self.upstream = os.path.join(runtime, upstream)
        self.area = area
        self.events = queue.Queue()
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(16)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.listener, selectors.EVENT_READ)
        self.wake_r, self.wake_w = os.pipe()
        self.selector.register(self.wake_r, selectors.EVENT_READ)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def close(self):
        os.write(self.wake_w, b"x")
        self.thread.join()
        os.close(self.wake_r)
        os.close(self.wake_w)
        self.listener.close()
        os.unlink(self.path)

    def _run(self):
        connections = []
        try:
            while True:
                for key, _ in self.selector.select():
                    if key.fileobj == self.wake_r:
                        return
                    if key.fileobj is self.listener:
                        client, _ = self.listener.accept()
                        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                        server.connect(self.upstream)
                        connection = _Connection(client, server, self.area, self.events)
                        connections.append(connection)
                        self.selector.register(client, selectors.EVENT_READ, (connection, True))
                        self.selector.register(server, selectors.EVENT_READ, (connection, False))
                        continue
                    connection, from_client = key.data
                    source = connection.client if from_client else connection.server
                    target = connection.server if from_client else connection.client
                    if not self._pass(connection, source, target, from_client):
                        self.selector.unregister(connection.client)
                        self.selector.unregister(connection.server)
                        connections.remove(connection)
                        connection.close()
        finally:
            for connection in connections:
                connection.close()

    @staticmethod
    def _pass(connection, source, target, from_client):
        fds = array.array("i")
        try:
            data, ancillary, _, _ = source.recvmsg(65536, socket.CMSG_SPACE(MAX_FDS * 4))
        except OSError:
            return False
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                fds.frombytes(payload[:len(payload) - len(payload) % 4])
        try:
            if not data:
                return False
            control = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, fds)] if fds else []
            sent = target.sendmsg([data], control)
            target.sendall(data[sent:])
            if from_client:
                connection.from_client(data, fds)
            return True
        except OSError:
            return False
        finally:
            for fd in fds:
                os.close(fd)
