#!/usr/bin/python3
"""A peer NMOS node for the peer view tests: serves canned IS-04 Node API and
IS-05 Connection API documents built from a short description, and any
hostile answer a test asks for in their place.

Started as `peer_node.py --address A [--port P] --log LOG [--cert C --key K]`
(port 0, the default, takes a free one; with a certificate it speaks https).
Prints {"event": "listening", "port": P} once it accepts, then takes one JSON
command per line on standard input:

  {"op": "describe", "description": D}   serve D from now on -> {"event": "described"}

Every request is appended to LOG as one JSON line {"time", "method", "path"}
when it arrives.

A description is an object:
  "id", "label", "tags"             the node's own; "href" replaces the href built
                                    from the address and port
  "versions"                        Node API versions served (default v1.2, v1.3)
  "devices": [{"id", "label", "tags"}]   (senders and receivers hang under the first)
  "senders": [{"id", "label", "tags", "flow": {"id", "format": "video" | "audio" | "data"}
               (default: video; the id defaults to the sender's with "f10f" in front),
               "legs": [staged leg objects], "sdp": transport file text}]
  "receivers": [{"id", "label", "tags", "format": "video" | "audio" | "data",
                 "legs": [staged leg objects]}]
  "generate": {"senders": n, "receivers": m, "tag_bytes": t, "legs": l, "stall": s, "delay": d}
      n senders and m receivers more, made when asked for (ids generated_id
      gives), each with about t bytes of tags and l legs (default 2); with
      "stall", every read of one of them stalls s seconds, with "delay" it is
      answered after d seconds
  "overrides": {path: answer or [answers]}   in place of the canned document; a
      list is taken in order, its last answer repeated. An answer is one of
        {"json": value, "status": code}         a JSON body
        {"text": text, "type": content type}    a text body
        {"hex": bytes}                          a body of raw bytes
        {"bytes": n, "announce": bool}          a JSON text of n bytes, with or
                                                without a Content-Length
        {"stall": seconds}                      no answer for that long, then close
        {"canned": true}                        the canned document after all
"""

import argparse
import http.server
import json
import socket
import ssl
import sys
import threading
import time

LOCK = threading.Lock()
FORMATS = {"video": "urn:x-nmos:format:video", "audio": "urn:x-nmos:format:audio",
           "data": "urn:x-nmos:format:data"}
CONNECTION = "/x-nmos/connection/v1.1/single"
NO_ACTIVATION = {"mode": None, "requested_time": None, "activation_time": None}


def core(entry, version):
    return {"id": entry["id"], "version": version, "label": entry.get("label", ""),
            "description": entry.get("description", ""), "tags": entry.get("tags", {})}


def flow_document(flow, device_id, version):
    document = core({"id": flow["id"], "label": flow.get("label", "")}, version)
    document.update({"source_id": flow.get("source_id", "5050" + flow["id"][4:]), "device_id": device_id,
                     "parents": [], "format": FORMATS[flow.get("format", "video")]})
    kind = flow.get("format", "video")
    if kind == "video":
        document.update({"media_type": "video/raw", "frame_width": 1920, "frame_height": 1080,
                         "colorspace": "BT709", "interlace_mode": "progressive",
                         "grain_rate": {"numerator": 50, "denominator": 1},
                         "components": [{"name": name, "width": 1920 if name == "Y" else 960,
                                         "height": 1080, "bit_depth": 10} for name in ("Y", "Cb", "Cr")]})
    elif kind == "audio":
        document.update({"media_type": "audio/L24", "sample_rate": {"numerator": 48000}, "bit_depth": 24})
    else:
        document.update({"media_type": "video/smpte291"})
    return document


def build(description, address, port, secure):
    """Path -> (content type, body bytes) of every canned document."""
    version = description.get("version", "1700000000:0")
    proto = "https" if secure else "http"
    base = "%s://%s:%d" % (proto, address, port)
    node_id = description["id"]
    devices = description.get("devices", [])
    senders = description.get("senders", [])
    receivers = description.get("receivers", [])
    device_id = devices[0]["id"] if devices else node_id
    documents = {}

    def put(path, value):
        documents[path] = ("application/json", json.dumps(value).encode())

    versions = description.get("versions", ["v1.2", "v1.3"])
    node = core(description, version)
    node.update({"href": description.get("href", base + "/"), "hostname": "peer.example",
                 "caps": {}, "api": {"versions": versions,
                                     "endpoints": [{"host": address, "port": port, "protocol": proto}]},
                 "services": [], "clocks": [], "interfaces": []})
    device_documents = []
    for index, device in enumerate(devices):
        document = core(device, version)
        document.update({"type": "urn:x-nmos:device:generic", "node_id": node_id,
                         "senders": [s["id"] for s in senders] if index == 0 else [],
                         "receivers": [r["id"] for r in receivers] if index == 0 else [],
                         "controls": [{"href": base + "/x-nmos/connection/v1.1/",
                                       "type": "urn:x-nmos:control:sr-ctrl/v1.1"}]})
        device_documents.append(document)
    flows = []
    sender_documents = []
    for sender in senders:
        flow = dict(sender.get("flow", {}))
        flow.setdefault("id", "f10f" + sender["id"][4:])
        flows.append(flow_document(flow, device_id, version))
        document = core(sender, version)
        document.update({"flow_id": flow["id"], "transport": "urn:x-nmos:transport:rtp.mcast",
                         "device_id": device_id,
                         "manifest_href": base + CONNECTION + "/senders/" + sender["id"] + "/transportfile",
                         "interface_bindings": ["eth0"] * max(1, len(sender.get("legs", []))),
                         "subscription": {"receiver_id": None, "active": False}})
        sender_documents.append(document)
        put(CONNECTION + "/senders/" + sender["id"] + "/staged",
            {"receiver_id": None, "master_enable": False, "activation": NO_ACTIVATION,
             "transport_params": sender.get("legs", [])})
        documents[CONNECTION + "/senders/" + sender["id"] + "/transportfile"] = (
            "application/sdp", sender.get("sdp", "").encode())
    receiver_documents = []
    for receiver in receivers:
        kind = receiver.get("format", "video")
        document = core(receiver, version)
        document.update({"device_id": device_id, "transport": "urn:x-nmos:transport:rtp.mcast",
                         "interface_bindings": ["eth0"] * max(1, len(receiver.get("legs", []))),
                         "subscription": {"sender_id": None, "active": False}, "format": FORMATS[kind],
                         "caps": {"media_types": [{"video": "video/raw", "audio": "audio/L24",
                                                   "data": "video/smpte291"}[kind]]}})
        receiver_documents.append(document)
        put(CONNECTION + "/receivers/" + receiver["id"] + "/staged",
            {"sender_id": None, "master_enable": False, "activation": NO_ACTIVATION,
             "transport_file": {"data": None, "type": None}, "transport_params": receiver.get("legs", [])})
    for api_version in versions:
        prefix = "/x-nmos/node/" + api_version
        put(prefix + "/self", node)
        for plural, items in (("devices", device_documents), ("senders", sender_documents),
                              ("receivers", receiver_documents), ("flows", flows)):
            put(prefix + "/" + plural, items)
            for item in items:
                put(prefix + "/" + plural + "/" + item["id"], item)
    put(CONNECTION + "/senders/", [s["id"] + "/" for s in senders])
    put(CONNECTION + "/receivers/", [r["id"] + "/" for r in receivers])
    return documents


GENERATED_PREFIX = {"sender": "5e000000", "receiver": "4ec00000", "flow": "f1000000"}


def generated_id(kind, index):
    return "%s-0000-4000-8000-%012x" % (GENERATED_PREFIX[kind], index)


class Generated:
    """The senders and receivers of a "generate" description, made per request."""

    def __init__(self, spec, device_id):
        self.senders, self.receivers = spec.get("senders", 0), spec.get("receivers", 0)
        self.legs, self.stall, self.device_id = spec.get("legs", 2), spec.get("stall"), device_id
        self.delay = spec.get("delay", 0)
        filler = max(0, spec.get("tag_bytes", 0) - len('{"filler":[""]}'))
        self.tags = {"filler": ["t" * filler]} if filler else {}

    def ids(self, kind, count):
        return [generated_id(kind, i) + "/" for i in range(count)]

    def index(self, kind, text, count):
        prefix = GENERATED_PREFIX[kind] + "-0000-4000-8000-"
        if not text.startswith(prefix):
            return None
        try:
            index = int(text[len(prefix):], 16)
        except ValueError:
            return None
        return index if index < count else None

    def answer(self, path):
        """The answer for `path`, or None when it is none of the generated ones."""
        if path == CONNECTION + "/senders/":
            return {"json": self.ids("sender", self.senders)}
        if path == CONNECTION + "/receivers/":
            return {"json": self.ids("receiver", self.receivers)}
        parts = path.strip("/").split("/")
        counts = {"senders": ("sender", self.senders), "receivers": ("receiver", self.receivers),
                  "flows": ("flow", self.senders)}
        if path.startswith(CONNECTION + "/") and len(parts) == 7 and parts[6] == "staged":
            plural, identifier, what = parts[4], parts[5], "staged"
        elif path.startswith("/x-nmos/node/") and len(parts) == 5:
            plural, identifier, what = parts[3], parts[4], "document"
        else:
            return None
        if plural not in counts or (what == "staged" and plural == "flows"):
            return None
        kind, count = counts[plural]
        index = self.index(kind, identifier, count)
        if index is None:
            return None
        if self.stall is not None:
            return {"stall": self.stall}
        document = self.staged(kind, index) if what == "staged" else self.document(kind, index)
        return {"json": document, "delay": self.delay}

    def staged(self, kind, index):
        legs = []
        for leg in range(self.legs):
            address = "239.10.%d.%d" % (index // 250, index % 250 + 1)
            if kind == "sender":
                legs.append({"source_ip": "192.0.2.1", "destination_ip": address, "source_port": 5004 + leg,
                             "destination_port": 5004 + leg, "rtp_enabled": True})
            else:
                legs.append({"interface_ip": "192.0.2.1", "multicast_ip": address, "source_ip": None,
                             "destination_port": 5004 + leg, "rtp_enabled": True})
        staged = {"master_enable": False, "activation": NO_ACTIVATION, "transport_params": legs}
        staged["receiver_id" if kind == "sender" else "sender_id"] = None
        return staged

    def document(self, kind, index):
        document = {"id": generated_id(kind, index), "version": "1700000000:0", "label": "%s %d" % (kind, index),
                    "description": "", "tags": self.tags, "device_id": self.device_id}
        if kind == "sender":
            document["flow_id"] = generated_id("flow", index)
        elif kind == "receiver":
            document["format"] = FORMATS["video"]
        else:
            document.update({"format": FORMATS["video"], "media_type": "video/raw", "tags": {}})
        return document


class Peer:
    def __init__(self, address, secure):
        self.address, self.secure, self.port = address, secure, 0
        self.documents, self.overrides, self.taken, self.generated = {}, {}, {}, None

    def describe(self, description):
        with LOCK:
            self.documents = build(description, self.address, self.port, self.secure)
            self.overrides = description.get("overrides", {})
            self.taken = {}
            self.generated = None
            if "generate" in description:
                devices = description.get("devices", [])
                self.generated = Generated(description["generate"], devices[0]["id"] if devices else description["id"])

    def answer_for(self, path):
        with LOCK:
            answer = {"canned": True}
            if path in self.overrides:
                answer = self.overrides[path]
                if isinstance(answer, list):
                    index = self.taken.get(path, 0)
                    self.taken[path] = index + 1
                    answer = answer[min(index, len(answer) - 1)]
            if "canned" not in answer:
                return answer
            generated = self.generated.answer(path) if self.generated else None
            if generated is not None:
                return generated
            if path in self.documents:
                content_type, body = self.documents[path]
                return {"body": body, "type": content_type}
        return {"json": {"code": 404, "error": "not found", "debug": path}, "status": 404}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        with LOCK, open(self.server.log_path, "a") as log:
            log.write(json.dumps({"time": time.time(), "method": self.command, "path": self.path}) + "\n")
        answer = self.server.peer.answer_for(self.path)
        if "stall" in answer:
            time.sleep(answer["stall"])
            self.close_connection = True
            return
        time.sleep(answer.get("delay", 0))
        if "bytes" in answer:
            self.send_filler(answer["bytes"], answer.get("announce", True))
            return
        status = answer.get("status", 200)
        if "json" in answer:
            body, content_type = json.dumps(answer["json"]).encode(), "application/json"
        elif "text" in answer:
            body, content_type = answer["text"].encode(), answer.get("type", "text/plain")
        elif "hex" in answer:
            body, content_type = bytes.fromhex(answer["hex"]), answer.get("type", "application/sdp")
        else:
            body, content_type = answer["body"], answer["type"]
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def send_filler(self, size, announce):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if announce:
            self.send_header("Content-Length", str(size))
        self.send_header("Connection", "close")
        self.end_headers()
        head, tail = b'{"label": "', b'"}'
        chunk = b"x" * 65536
        left = size - len(head) - len(tail)
        try:
            self.wfile.write(head)
            while left > 0:
                piece = chunk[:min(left, len(chunk))]
                self.wfile.write(piece)
                left -= len(piece)
            self.wfile.write(tail)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that went away


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = Server((args.address, args.port), Handler)
    server.log_path = args.log
    server.peer = Peer(args.address, bool(args.cert))
    server.peer.port = server.server_address[1]
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"event": "listening", "port": server.peer.port}), flush=True)
    for line in sys.stdin:
        command = json.loads(line)
        if command["op"] == "describe":
            server.peer.describe(command["description"])
            print(json.dumps({"event": "described"}), flush=True)


if __name__ == "__main__":
    try:
        main()
    except (BrokenPipeError, KeyboardInterrupt):
        pass
