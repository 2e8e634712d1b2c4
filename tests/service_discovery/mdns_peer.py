#!/usr/bin/python3
"""An independent mDNS peer for the tests, run in a network namespace of its own.

Started as `unshare -n mdns_peer.py --interface IF --address CIDR [--address CIDR]`:
prints "netns" once it runs in its namespace, waits until the test has moved
the interface IF in, gives it the addresses, prints "ready" and then takes one
JSON command per line on standard input, answering with JSON lines on standard
output:

  {"op": "register", "address": A, "type": T, "name": N, "port": P, "host": H,
   "txt": [[key, value], ...], "host_address": HA}
                                  publish an instance with python3-zeroconf
                                  (one responder per address A), its host H
                                  at HA (A unless given)        -> {"event": "registered"}
  {"op": "update", ... as register}  publish a registered instance anew
                                  (its new TXT record; its host stays at its
                                  address unless HA is given)   -> {"event": "updated"}
  {"op": "unregister", "address": A, "name": N, "type": T}       -> {"event": "unregistered"}
  {"op": "browse", "address": A, "type": T}   browse and resolve; every instance
      seen -> {"event": "service", "name", "port", "server", "addresses", "txt"}
      and every TXT record that arrives -> {"event": "txt", "name", "ttl", "txt"}
      (TXT strings as they stand on the wire, in their order)
  {"op": "craft", "address": A, "question": Q, "replies": [hex, ...], "keep_id": B,
   "announce": [hex, ...], "announce_delay_ms": D}
      a byte-level responder on port 5353 of A: every query whose first
      question is Q is answered with the given datagrams, sent to the querier
      (the id of each set to the query's unless keep_id), and D milliseconds
      later the "announce" datagrams go to the mDNS group -> {"event": "crafted"}
      every query it receives -> {"event": "query", "name", "from"}
  {"op": "sniff", "address": A, "match": M}   every record of every mDNS response
      on the link, and of every probe, whose name (or PTR target) holds M, in
      any case -> {"event": "heard", "name", "type", "ttl", "time", "txt", "from", "probe"}
  {"op": "watch", "address": A, "type": T, "name": N, "every_ms": E}
      resolves instance N of T again and again, E ms apart (from the cache while
      it holds the instance, as a browsing peer does) ->
      {"event": "resolved", "ok", "time", "txt"} each time
"""

import argparse
import json
from dnslib import QTYPE, DNSRecord
import socket
import struct
import subprocess
import sys
import threading
import time

from zeroconf import (IPVersion, RecordUpdateListener, ServiceBrowser, ServiceInfo, ServiceStateChange,
                      Zeroconf)
from zeroconf.const import _TYPE_TXT

OUT_LOCK = threading.Lock()


def emit(event):
    with OUT_LOCK:
        sys.stdout.write(json.dumps(event) + "\n")
        sys.stdout.flush()


def txt_strings(raw):
    strings, at = [], 0
    while at < len(raw):
        length = raw[at]
        strings.append(raw[at + 1:at + 1 + length].decode("utf-8", "replace"))
        at += 1 + length
    return strings


def setup_interface(name, addresses):
    while subprocess.run(["ip", "link", "show", name], capture_output=True).returncode != 0:
        time.sleep(0.02)
    for address in addresses:
        subprocess.run(["ip", "addr", "add", address, "dev", name], check=True)
    subprocess.run(["ip", "link", "set", name, "up"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["ip", "route", "add", "224.0.0.0/4", "dev", name], check=True)
    # Until the link is up on both ends nothing gets through.
    while "LOWER_UP" not in subprocess.run(["ip", "link", "show", name], capture_output=True,
                                           text=True).stdout:
        time.sleep(0.02)


class TxtListener(RecordUpdateListener):
    def __init__(self, service_type):
        self.service_type = service_type.lower()

    def async_update_records(self, zc, now, records):
        for update in records:
            record = update.new
            if record.type == _TYPE_TXT and record.name.lower().endswith(self.service_type):
                emit({"event": "txt", "name": record.name, "ttl": record.ttl, "txt": txt_strings(record.text)})


def question_name(data):
    at, labels = 12, []
    while at < len(data) and data[at] != 0 and len(labels) < 128:
        length = data[at]
        if length & 0xC0:
            return None
        labels.append(data[at + 1:at + 1 + length].decode("utf-8", "replace"))
        at += 1 + length
    return ".".join(labels) + "."


def mdns_socket(address):
    """A socket on port 5353 (shared with the other responders), in the mDNS group on `address`."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.bind(("", 5353))
    membership = socket.inet_aton("224.0.0.251") + socket.inet_aton(address)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    return sock


class CraftedResponder(threading.Thread):
    def __init__(self, address):
        super().__init__(daemon=True)
        self.rules = {}
        self.sock = mdns_socket(address)
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))

    def run(self):
        while True:
            data, source = self.sock.recvfrom(9000)
            if len(data) < 12 or data[2] & 0x80:
                continue  # a response
            name = question_name(data)
            emit({"event": "query", "name": name, "from": "%s:%d" % source})
            rule = self.rules.get((name or "").lower())
            if not rule:
                continue
            for reply in rule["replies"]:
                datagram = bytes.fromhex(reply)
                if not rule.get("keep_id") and len(datagram) >= 2:
                    datagram = data[:2] + datagram[2:]
                self.sock.sendto(datagram, source)
            if rule.get("announce"):
                threading.Timer(rule.get("announce_delay_ms", 0) / 1000.0, self.announce,
                                [rule["announce"]]).start()

    def announce(self, datagrams):
        for datagram in datagrams:
            self.sock.sendto(bytes.fromhex(datagram), ("224.0.0.251", 5353))


class Sniffer(threading.Thread):
    def __init__(self, address, match):
        super().__init__(daemon=True)
        self.match = match.lower()
        self.sock = mdns_socket(address)

    def run(self):
        while True:
            data, source = self.sock.recvfrom(9000)
            heard = time.time()
            try:
                message = DNSRecord.parse(data)
            except Exception:
                continue
            # Of a query only its authority records: those of a probe.
            records = message.rr + message.auth + message.ar if message.header.qr else message.auth
            for record in records:
                name, target = str(record.rname), str(record.rdata) if record.rtype == QTYPE.PTR else ""
                if self.match not in name.lower() and self.match not in target.lower():
                    continue
                txt = [part.decode("utf-8", "replace") for part in record.rdata.data] \
                    if record.rtype == QTYPE.TXT else []
                emit({"event": "heard", "name": name, "type": QTYPE.get(record.rtype, str(record.rtype)),
                      "ttl": record.ttl, "time": heard, "txt": txt, "from": "%s:%d" % source,
                      "probe": not message.header.qr})


def watch(zc, service_type, name, every_ms):
    while True:
        info = zc.get_service_info(service_type, name, timeout=1000)
        emit({"event": "resolved", "ok": info is not None, "time": time.time(),
              "txt": txt_strings(info.text) if info and info.text else []})
        time.sleep(every_ms / 1000.0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interface", required=True)
    parser.add_argument("--address", action="append", required=True)
    args = parser.parse_args()
    emit("netns")
    setup_interface(args.interface, args.address)

    responders, infos, crafted, browsers = {}, {}, {}, []

    def responder(address):
        if address not in responders:
            responders[address] = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
        return responders[address]

    def on_change(zeroconf, service_type, name, state_change):
        if state_change is ServiceStateChange.Removed:
            emit({"event": "removed", "name": name})
            return
        info = zeroconf.get_service_info(service_type, name, timeout=3000)
        if info:
            emit({"event": "service", "name": name, "port": info.port, "server": info.server,
                  "addresses": info.parsed_addresses(), "txt": txt_strings(info.text)})

    emit("ready")
    for line in sys.stdin:
        command = json.loads(line)
        op, address = command["op"], command.get("address", args.address[0].split("/")[0])
        if op in ("register", "update"):
            host_addresses = [socket.inet_aton(command.get("host_address") or address)]
            if op == "update" and not command.get("host_address"):
                host_addresses = infos[(address, command["name"])].addresses  # the host stays where it was
            info = ServiceInfo(command["type"], command["name"] + "." + command["type"],
                               addresses=host_addresses, port=command["port"],
                               properties={key.encode(): value.encode() for key, value in command["txt"]},
                               server=command.get("host"))
            if op == "register":
                responder(address).register_service(info, allow_name_change=False)
            else:
                responder(address).update_service(info)
            infos[(address, command["name"])] = info
            emit({"event": "registered" if op == "register" else "updated", "name": command["name"]})
        elif op == "unregister":
            responder(address).unregister_service(infos.pop((address, command["name"])))
            emit({"event": "unregistered", "name": command["name"]})
        elif op == "browse":
            zc = responder(address)
            zc.add_listener(TxtListener(command["type"]), None)
            browsers.append(ServiceBrowser(zc, command["type"], handlers=[on_change]))
            emit({"event": "browsing"})
        elif op == "craft":
            if address not in crafted:
                crafted[address] = CraftedResponder(address)
                crafted[address].start()
            crafted[address].rules[command["question"].lower()] = command
            emit({"event": "crafted"})
        elif op == "sniff":
            Sniffer(address, command["match"]).start()
            emit({"event": "sniffing"})
        elif op == "watch":
            threading.Thread(target=watch, args=(responder(address), command["type"], command["name"],
                                                 command.get("every_ms", 250)), daemon=True).start()
            emit({"event": "watching"})


if __name__ == "__main__":
    try:
        main()
    except (BrokenPipeError, KeyboardInterrupt):
        pass
