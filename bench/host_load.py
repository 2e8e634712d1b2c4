#!/usr/bin/python3
"""Load on the reference host: runs vantrel-nmosd with a configuration and
keeps 8 clients PATCHing its receivers' and senders' staged parameters (each
an immediate activation, a receiver's with a transport file of its own) and 8
clients GETting its Node API and Connection API documents, one request per
connection, for a bounded time. Prints the elapsed seconds, the requests
answered so far and the host's VmRSS every --every seconds.

  host_load.py [--seconds N] [--every N] [--patchers N] [--getters N] HOST CONFIG

Run it only inside a private network namespace (bench/host_load_rss.sh does):
the host listens on 127.0.0.1:8080 and every request goes there.
"""

import argparse
import http.client
import json
import subprocess
import sys
import threading
import time

PORT = 8080
CONNECTION = "/x-nmos/connection/v1.1/single"
NODE = "/x-nmos/node/v1.3"


def request(method, path, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
    try:
        headers = {"Content-Type": "application/json"} if body is not None else {}
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def ids(kind):
    status, body = request("GET", CONNECTION + "/" + kind + "/")
    return [item.rstrip("/") for item in json.loads(body)] if status == 200 else []


def resident_kilobytes(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


class Load:
    def __init__(self, deadline):
        self.deadline, self.lock, self.answered, self.failed = deadline, threading.Lock(), 0, 0

    def count(self, ok):
        with self.lock:
            if ok:
                self.answered += 1
            else:
                self.failed += 1

    def patcher(self, number, receivers, senders):
        i = 0
        while time.monotonic() < self.deadline:
            i += 1
            if i % 2 and receivers:
                receiver = receivers[(number + i) % len(receivers)]
                sdp = ("v=0\r\no=- %d %d IN IP4 127.0.0.1\r\ns=load %d\r\nt=0 0\r\nm=video 5004 RTP/AVP 112\r\n"
                       "c=IN IP4 239.20.0.1/32\r\na=rtpmap:112 jxsv/90000\r\n" % (number, i, i))
                body = {"master_enable": i % 4 != 1, "activation": {"mode": "activate_immediate"},
                        "transport_file": {"type": "application/sdp", "data": sdp}}
                path = CONNECTION + "/receivers/" + receiver + "/staged"
            elif senders:
                sender = senders[(number + i) % len(senders)]
                body = {"master_enable": i % 4 != 0, "activation": {"mode": "activate_immediate"}}
                path = CONNECTION + "/senders/" + sender + "/staged"
            else:
                return
            try:
                status, _ = request("PATCH", path, json.dumps(body))
                self.count(status in (200, 202, 423))
            except OSError:
                self.count(False)

    def getter(self, number, paths):
        i = number
        while time.monotonic() < self.deadline:
            i += 1
            try:
                status, _ = request("GET", paths[i % len(paths)])
                self.count(status == 200)
            except OSError:
                self.count(False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=300)
    parser.add_argument("--every", type=int, default=30)
    parser.add_argument("--patchers", type=int, default=8)
    parser.add_argument("--getters", type=int, default=8)
    parser.add_argument("host")
    parser.add_argument("config")
    args = parser.parse_args()

    log = open("/var/opt/host-load.log", "w")
    host = subprocess.Popen([args.host, args.config], stdout=log, stderr=subprocess.STDOUT)
    try:
        for _ in range(300):
            try:
                request("GET", NODE + "/self")
                break
            except OSError:
                time.sleep(0.1)
        receivers, senders = ids("receivers"), ids("senders")
        paths = [NODE + "/self", NODE + "/senders", NODE + "/receivers", NODE + "/flows", NODE + "/devices",
                 CONNECTION + "/senders/", CONNECTION + "/receivers/"]
        paths += [CONNECTION + "/senders/" + s + "/active" for s in senders]
        paths += [CONNECTION + "/receivers/" + r + "/staged" for r in receivers]
        paths += [CONNECTION + "/senders/" + s + "/transportfile" for s in senders]
        begin = time.monotonic()
        load = Load(begin + args.seconds)
        threads = [threading.Thread(target=load.patcher, args=(n, receivers, senders)) for n in range(args.patchers)]
        threads += [threading.Thread(target=load.getter, args=(n, paths)) for n in range(args.getters)]
        print("seconds answered failed rss_kB")
        print("%7d %8d %6d %6d" % (0, 0, 0, resident_kilobytes(host.pid)), flush=True)
        for thread in threads:
            thread.start()
        for elapsed in range(args.every, args.seconds + 1, args.every):
            time.sleep(max(0.0, begin + elapsed - time.monotonic()))
            with load.lock:
                answered, failed = load.answered, load.failed
            print("%7d %8d %6d %6d" % (elapsed, answered, failed, resident_kilobytes(host.pid)), flush=True)
        for thread in threads:
            thread.join()
    finally:
        host.terminate()
        host.wait(timeout=30)
    return 0


if __name__ == "__main__":
    sys.exit(main())
