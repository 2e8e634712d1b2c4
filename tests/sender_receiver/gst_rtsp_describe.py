"""Prints the SDP file a GStreamer RTSP server (Debian's gir1.2-gst-rtsp-server-1.0)
describes for one stream: the server runs on 127.0.0.1 (a free port) with a
media factory of the given launch line, and one DESCRIBE is sent to it.

    gst_rtsp_describe.py LAUNCH [MULTICAST_GROUP]

With MULTICAST_GROUP the stream is offered by multicast from that group
(ports 5000 to 5010, TTL 16); without it, by unicast. Exit 0 with the SDP
text on standard output; the caller bounds the run time."""
import socket
import sys
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def describe(port, result, loop):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=20) as connection:
            connection.sendall(b"DESCRIBE rtsp://127.0.0.1:%d/stream RTSP/1.0\r\nCSeq: 1\r\n"
                               b"Accept: application/sdp\r\n\r\n" % port)
            answer = b""
            while True:
                head, separator, body = answer.partition(b"\r\n\r\n")
                if separator:
                    lengths = [int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                               if line.lower().startswith(b"content-length:")]
                    if lengths and len(body) >= lengths[0]:
                        result.append(body[:lengths[0]].decode())
                        break
                chunk = connection.recv(65536)
                if not chunk:
                    break
                answer += chunk
    finally:
        GLib.idle_add(loop.quit)


def main():
    Gst.init(None)
    server = GstRtspServer.RTSPServer.new()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory.new()
    factory.set_launch(sys.argv[1])
    factory.set_shared(True)
    if len(sys.argv) > 2:
        pool = GstRtspServer.RTSPAddressPool.new()
        pool.add_range(sys.argv[2], sys.argv[2], 5000, 5010, 16)
        factory.set_address_pool(pool)
        factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP_MCAST)
    server.get_mount_points().add_factory("/stream", factory)
    server.attach(None)
    loop = GLib.MainLoop()
    result = []
    threading.Thread(target=describe, args=(server.get_bound_port(), result, loop), daemon=True).start()
    loop.run()
    if not result:
        return 1
    sys.stdout.write(result[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
