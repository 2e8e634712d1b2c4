// Parses the SDP file named on the command line with sdp-transform and
// prints every line it has no grammar for ("invalid"), one a line, then the
// number of media sections: "media <n>".
'use strict';
const fs = require('fs');
const sdpTransform = require('sdp-transform');

const session = sdpTransform.parse(fs.readFileSync(process.argv[2], 'utf8'));
const media = session.media || [];
for (const part of [session, ...media])
  for (const entry of part.invalid || []) console.log(entry.value);
console.log(`media ${media.length}`);
