// GET /tls over HTTPS with Node.js's tls.connect, verifying the server's
// certificate and its name.
//
// Usage: node tls_client.js BUNDLE NAME ADDRESS PORT
// Trusts only the certificates in BUNDLE, connects to ADDRESS:PORT and checks
// that the server's certificate names NAME: a host name is also sent as the
// server name; an IP address is checked as the host connected to. Prints the
// response; exits non-zero when the handshake or the check fails.
'use strict';
const fs = require('fs');
const net = require('net');
const tls = require('tls');

const [bundle, name, address, port] = process.argv.slice(2);
const options = { host: address, port: Number(port), ca: fs.readFileSync(bundle), rejectUnauthorized: true };
if (!net.isIP(name)) options.servername = name;
const timer = setTimeout(() => { console.error('timed out'); process.exit(2); }, 10000);
let response = '';
const socket = tls.connect(options, () => {
  socket.write(`GET /tls HTTP/1.1\r\nHost: ${name}\r\n\r\n`);
});
socket.setEncoding('utf8');
socket.on('data', (data) => { response += data; });
socket.on('end', () => { clearTimeout(timer); console.log(response); });
socket.on('error', (error) => { console.error(error.message); process.exit(1); });
