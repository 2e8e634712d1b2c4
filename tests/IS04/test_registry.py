#!/usr/bin/python3
"""An IS-04 registry for the registration tests: the Registration API calls a
node makes, a fault table, and a log of every request.

Listens on --address at --port (0: a free one) and prints the port on stdout
once it accepts. Serves, under /x-nmos/registration/{version} for the given
versions:

  POST   .../resource                   201 for a new resource, 200 for a known one;
                                        400 when the body is not valid against the
                                        official registration request schema
  DELETE .../resource/{plural}/{id}     204, or 404 for an unknown resource (the
                                        node's takes everything with it)
  POST   .../health/nodes/{id}          200 for a registered node, else 404

Control (not logged):
  PUT  /_control/faults     a JSON list of fault rules, replacing the table
  POST /_control/forget     the registry forgets every resource (an expiry)
  GET  /_control/resources  what the registry holds: {id: version}
  PUT  /_control/replica    a change made at a registry of the same cluster:
                            {"op": "post" or "delete", "plural", "id", "data"}

With --mirror HOST:PORT (repeatable) the registry is one of a cluster: every
change a normal answer makes is sent to each mirror's /_control/replica before
the answer goes out (a mirror that cannot be reached is skipped).

A fault rule is an object; the first rule that matches a request is applied:
  "method", "path"  the request's method and path ("*" at the end: a prefix);
                    either may be left out
  "type"            the posted document's "type" (only POSTs of a resource)
  "delay"           seconds to wait before answering
  "drop"            true: close the connection without an answer
  "status"          answer this status instead of the normal answer
  "location"        with "status": a Location header for the answer
  "probability"     apply the rule to this share of matching requests (0..1)
  "times"           apply it this many times, then remove it

Every request is logged as one JSON line:
{"time" (arrival), "answered", "method", "path", "type", "id", "version", "status", "fault",
"invalid", "headers" (names in lower case), "body"}, written just before the
answer goes out; "status" is "dropped" for a dropped connection.
"""

import argparse
import http.server
import json
import pathlib
import random
import socket
import sys
import threading
import time
import urllib.request
import warnings

import jsonschema

warnings.simplefilter("ignore", DeprecationWarning)

PREFIX = "/x-nmos/registration/"
PLURALS = {"node": "nodes", "device": "devices", "sender": "senders", "receiver": "receivers",
           "flow": "flows", "source": "sources"}


class Registry:
    def __init__(self, versions, schema_dir, validate, mirrors):
        self.lock = threading.Lock()
        self.resources = {}  # (plural, id) -> data
        self.faults = []
        self.mirrors = mirrors
        self.validators = {}
        for version in versions:
            validator = None
            if validate:
                path = pathlib.Path(schema_dir, "is-04", version,
                                    "registrationapi-resource-post-request.json").resolve()
                schema = json.loads(path.read_text())
                resolver = jsonschema.RefResolver(base_uri=path.as_uri(), referrer=schema)
                validator_class = jsonschema.validators.validator_for(schema)
                validator = validator_class(schema, resolver=resolver,
                                            format_checker=jsonschema.FormatChecker())
            self.validators[version] = validator

    def apply(self, change):
        """A change of the cluster's store; the caller holds the lock."""
        key = (change["plural"], change["id"])
        if change["op"] == "post":
            self.resources[key] = change["data"]
        elif key[0] == "nodes":
            self.resources.clear()
        else:
            self.resources.pop(key, None)

    def replicate(self, change):
        for mirror in self.mirrors:
            request = urllib.request.Request("http://%s/_control/replica" % mirror,
                                             data=json.dumps(change).encode("utf-8"), method="PUT")
            try:
                urllib.request.urlopen(request, timeout=1).read()
            except OSError:
                pass

    def take_fault(self, method, path, document_type):
        with self.lock:
            for rule in self.faults:
                if "method" in rule and rule["method"] != method:
                    continue
                wanted = rule.get("path")
                if wanted is not None:
                    if wanted.endswith("*"):
                        if not path.startswith(wanted[:-1]):
                            continue
                    elif wanted != path:
                        continue
                if "type" in rule and rule["type"] != document_type:
                    continue
                if random.random() >= rule.get("probability", 1.0):
                    continue
                if "times" in rule:
                    rule["times"] -= 1
                    if rule["times"] <= 0:
                        self.faults.remove(rule)
                return dict(rule)
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_PUT(self):
        body = self.read_body()
        if self.path == "/_control/faults":
            with self.server.registry.lock:
                self.server.registry.faults = json.loads(body)
            self.answer(200, "[]")
        elif self.path == "/_control/replica":
            with self.server.registry.lock:
                self.server.registry.apply(json.loads(body))
            self.answer(200, "{}")
        else:
            self.answer(*self.error(404, "no such path"))

    def do_GET(self):
        if self.path == "/_control/resources":
            with self.server.registry.lock:
                held = {key[1]: data.get("version", "") for key, data in self.server.registry.resources.items()}
            self.answer(200, json.dumps(held))
        else:
            self.answer(*self.error(404, "no such path"))

    def do_POST(self):
        self.handle_call()

    def do_DELETE(self):
        self.handle_call()

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length).decode("utf-8", "replace") if length else ""

    def handle_call(self):
        registry = self.server.registry
        body = self.read_body()
        if self.path == "/_control/forget":
            with registry.lock:
                registry.resources.clear()
            self.answer(200, "{}")
            return
        entry = {"time": time.time(), "method": self.command, "path": self.path, "type": "", "id": "",
                 "version": "", "status": None, "fault": False, "invalid": "",
                 "headers": {name.lower(): value for name, value in self.headers.items()}, "body": body}
        document = None
        if self.command == "POST" and self.path.endswith("/resource"):
            try:
                document = json.loads(body)
                entry["type"] = document.get("type", "")
                entry["id"] = document.get("data", {}).get("id", "")
                entry["version"] = document.get("data", {}).get("version", "")
            except (ValueError, AttributeError):
                document = None
        fault = registry.take_fault(self.command, self.path, entry["type"])
        if fault:
            entry["fault"] = True
            time.sleep(fault.get("delay", 0))
        if fault and fault.get("drop"):
            entry["status"] = "dropped"
            self.server.write_log(entry)
            self.drop()
            return
        if fault and "status" in fault:
            # 204 and 304 answers carry no body.
            answer = self.error(fault["status"], "fault") if fault["status"] not in (204, 304) else \
                (fault["status"], None, [])
            if "location" in fault:
                answer[2].append(("Location", fault["location"]))
        else:
            answer = self.answer_call(document, entry)
        # Logged before the answer goes out, so that a client that has its
        # answer finds the request in the log.
        entry["status"] = answer[0]
        self.server.write_log(entry)
        try:
            self.answer(*answer)
        except OSError:
            pass  # the client gave up first

    def answer_call(self, document, entry):
        """The normal answer to a Registration API call: (status, body, headers)."""
        registry = self.server.registry
        parts = self.path.split("/")
        # "", "x-nmos", "registration", version, ...
        if len(parts) < 5 or not self.path.startswith(PREFIX) or parts[3] not in registry.validators:
            return self.error(404, "no such path")
        version, rest = parts[3], parts[4:]
        if self.command == "POST" and rest == ["resource"]:
            if document is None:
                return self.error(400, "body is not JSON")
            validator = registry.validators[version]
            if validator is not None:
                errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
                if errors:
                    entry["invalid"] = "; ".join("%s: %s" % ("/".join(str(p) for p in error.path), error.message)
                                                 for error in errors)
                    return self.error(400, entry["invalid"])
            key = (PLURALS[document["type"]], document["data"]["id"])
            with registry.lock:
                known = key in registry.resources
                registry.resources[key] = document["data"]
            registry.replicate({"op": "post", "plural": key[0], "id": key[1], "data": document["data"]})
            if known:
                return 200, json.dumps(document["data"]), []
            return 201, json.dumps(document["data"]), [("Location", "%s%s/resource/%s/%s" % (PREFIX, version,
                                                                                             key[0], key[1]))]
        if self.command == "DELETE" and len(rest) == 3 and rest[0] == "resource":
            key = (rest[1], rest[2])
            change = {"op": "delete", "plural": key[0], "id": key[1]}
            with registry.lock:
                if key not in registry.resources:
                    return self.error(404, "no such resource")
                registry.apply(change)
            registry.replicate(change)
            return 204, None, []
        if self.command == "POST" and len(rest) == 3 and rest[:2] == ["health", "nodes"]:
            with registry.lock:
                known = ("nodes", rest[2]) in registry.resources
            if not known:
                return self.error(404, "node not registered")
            return 200, json.dumps({"health": str(int(time.time()))}), []
        return self.error(404, "no such path")

    @staticmethod
    def error(code, message):
        return code, json.dumps({"code": code, "error": message, "debug": None}), []

    def answer(self, code, body, headers=()):
        data = body.encode("utf-8") if body is not None else b""
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if body is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, registry, log_path):
        super().__init__(address, Handler)
        self.registry = registry
        self.log_path = log_path
        self.log_lock = threading.Lock()

    def write_log(self, entry):
        entry["answered"] = time.time()
        with self.log_lock, open(self.log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--versions", default="v1.2,v1.3")
    parser.add_argument("--schemas", required=True, help="directory holding is-04/{version}/")
    parser.add_argument("--no-validate", action="store_true")
    parser.add_argument("--log", required=True)
    parser.add_argument("--mirror", action="append", default=[], help="HOST:PORT of a registry of the cluster")
    args = parser.parse_args()

    registry = Registry(args.versions.split(","), args.schemas, not args.no_validate, args.mirror)
    server = Server((args.address, args.port), registry, args.log)
    open(args.log, "a").close()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
