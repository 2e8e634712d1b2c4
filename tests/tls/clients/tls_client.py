"""GET /tls over HTTPS with Python's ssl module, verifying the server's
certificate and its name as a client that follows DNS-SD would.

Usage: tls_client.py BUNDLE NAME ADDRESS PORT
Trusts only the certificates in BUNDLE, connects to ADDRESS:PORT and checks
that the server's certificate names NAME (a host name or an IP address).
Prints the response; exits non-zero when the handshake or the check fails.
"""
import socket
import ssl
import sys

bundle, name, address, port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
context = ssl.create_default_context(cafile=bundle)  # the bundle alone, no system roots
assert context.check_hostname and context.verify_mode == ssl.CERT_REQUIRED
with socket.create_connection((address, port), timeout=10) as raw:
    with context.wrap_socket(raw, server_hostname=name) as tls:
        tls.sendall(b"GET /tls HTTP/1.1\r\nHost: " + name.encode() + b"\r\n\r\n")
        response = b""
        while chunk := tls.recv(4096):
            response += chunk
print(response.decode(errors="replace"))
