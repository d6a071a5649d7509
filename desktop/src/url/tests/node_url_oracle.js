// Parses URL texts with Node.js's built-in URL class, the reference for the differential test.
// Input: one JSON string per line. Output: one line per input, `null` when the URL class refuses
// it, otherwise a JSON array of href, protocol, username, password, hostname, port, pathname,
// search and hash.
'use strict';

const fs = require('node:fs');

const lines = fs.readFileSync(0, 'utf8').split('\n');
if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();

const out = lines.map((line) => {
  const text = JSON.parse(line);  // a malformed line is the test's fault: fail loudly
  let url;
  try {
    url = new URL(text);
  } catch {
    return 'null';
  }
  return JSON.stringify([url.href, url.protocol, url.username, url.password, url.hostname,
    url.port, url.pathname, url.search, url.hash]);
});
fs.writeFileSync(1, out.join('\n') + '\n');
