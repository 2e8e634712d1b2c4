#!/usr/bin/python3
"""A small DNS server for the discovery tests, where dnsmasq cannot do what a
test needs: answers after a delay, an AAAA answer before the A answer,
NXDOMAIN, malformed replies, or no answer at all.

The zone is a JSON file, read again for every query (so a test may change it
while the server runs):

  {"records": [{"name": "reg1._nmos-register._tcp.example.test", "type": "SRV",
                "value": "0 0 8235 reg1.example.test", "delay": 0.3}, ...],
   "mode": "answer" | "silent" | "malformed",
   "missing": "NXDOMAIN" | "REFUSED"}

"value" is the record data in zone-file form; a TXT value is a list of strings.
Records have a TTL of 0 unless "ttl" says otherwise, so that avahi-core's
wide-area cache keeps nothing and every lookup reaches this server.
A name with a CNAME record is answered, whatever the type asked for, with its
CNAME and those of the names it leads to (each name once, as a server
following the chain writes it), then the records of the asked type at the
last name. Records marked "additional": true go only into the additional
section, of every reply. A reply with a record marked "copies": N among its
answers goes out N times, each a fraction of a millisecond after the one
before (a server, or someone else, repeating it). A record with "wire" (hex
bytes) has a query that finds it answered with those bytes, under the query's
ID: a reply crafted byte by byte.
Every query is logged as one JSON line {"time", "id", "name", "type"} to --log,
and each reply once it has gone out, as the same line with "answered": true.
Prints its port once it is listening.
"""
import argparse
import json
import random
import socket
import threading
import time

from dnslib import AAAA, CNAME, A, PTR, QTYPE, RCODE, RR, SRV, TXT, DNSRecord


def record_data(rtype, value):
    if rtype == "A":
        return A(value)
    if rtype == "AAAA":
        return AAAA(value)
    if rtype == "PTR":
        return PTR(value)
    if rtype == "CNAME":
        return CNAME(value)
    if rtype == "SRV":
        priority, weight, port, target = value.split()
        return SRV(int(priority), int(weight), int(port), target)
    if rtype == "TXT":
        return TXT([text.encode() for text in value])
    raise ValueError("unknown record type " + rtype)


def same_name(a, b):
    return a.rstrip(".").lower() == b.rstrip(".").lower()


class Server:
    def __init__(self, zone_path, log_path):
        self.zone_path = zone_path
        self.log_path = log_path
        self.log_lock = threading.Lock()

    def zone(self):
        with open(self.zone_path) as zone_file:
            return json.load(zone_file)

    def log(self, query, answered=False):
        entry = {"time": time.time(), "id": query.header.id, "name": str(query.q.qname),
                 "type": QTYPE[query.q.qtype]}
        if answered:
            entry["answered"] = True
        with self.log_lock:
            with open(self.log_path, "a") as log_file:
                log_file.write(json.dumps(entry) + "\n")

    def answer(self, sock, data, peer):
        try:
            query = DNSRecord.parse(data)
        except Exception:
            return
        self.log(query)
        zone = self.zone()
        mode = zone.get("mode", "answer")
        if mode == "silent":
            return
        if mode == "malformed":
            sock.sendto(data[:2] + b"\x81\x80\x00\x01\x00\x05\x00\x00\x00\x00\xc0", peer)
            self.log(query, answered=True)
            return
        name = str(query.q.qname)
        rtype = QTYPE[query.q.qtype]
        records = [r for r in zone.get("records", []) if not r.get("additional")]
        reply = query.reply()
        chain, seen = [], {name.rstrip(".").lower()}
        while True:
            alias = next((r for r in records if same_name(r["name"], name) and r["type"] == "CNAME"), None)
            if not alias or rtype == "CNAME":
                break
            chain.append(alias)
            name = alias["value"]
            if name.rstrip(".").lower() in seen:
                break
            seen.add(name.rstrip(".").lower())
        matches = [r for r in records if same_name(r["name"], name) and r["type"] == rtype]
        if matches:
            time.sleep(max(r.get("delay", 0) for r in matches))
        wire = next((r["wire"] for r in chain + matches if "wire" in r), None)
        if wire:
            sock.sendto(data[:2] + bytes.fromhex(wire)[2:], peer)
            self.log(query, answered=True)
            return
        for r in chain + matches:
            reply.add_answer(RR(r["name"], getattr(QTYPE, r["type"]), rdata=record_data(r["type"], r["value"]),
                                ttl=r.get("ttl", 0)))
        for r in zone.get("records", []):
            if r.get("additional"):
                reply.add_ar(RR(r["name"], getattr(QTYPE, r["type"]), rdata=record_data(r["type"], r["value"]),
                                ttl=r.get("ttl", 0)))
        if not chain and not matches and not any(same_name(r["name"], name) for r in records):
            reply.header.rcode = getattr(RCODE, zone.get("missing", "NXDOMAIN"))
        packed = reply.pack()
        for copy in range(max([r.get("copies", 1) for r in chain + matches], default=1)):
            if copy:
                time.sleep(random.uniform(0, 0.0005))
            sock.sendto(packed, peer)
        self.log(query, answered=True)

    def run(self, address, port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((address, port))
        print(sock.getsockname()[1], flush=True)
        while True:
            data, peer = sock.recvfrom(4096)
            threading.Thread(target=self.answer, args=(sock, data, peer), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zone", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=53)
    args = parser.parse_args()
    Server(args.zone, args.log).run(args.address, args.port)


if __name__ == "__main__":
    main()
