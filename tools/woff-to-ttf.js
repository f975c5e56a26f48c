// Turns a WOFF 1.0 font into the TrueType/OpenType file it wraps: the same tables, inflated
// where they were compressed, behind a fresh table directory. Node's own zlib only.
// Usage: node tools/woff-to-ttf.js <in.woff> <out.ttf>
'use strict';
const fs = require('fs');
const zlib = require('zlib');

function fail(message) {
  console.error('woff-to-ttf: ' + message);
  process.exit(1);
}

const [input, output] = process.argv.slice(2);
if (!input || !output) fail('usage: woff-to-ttf.js <in.woff> <out.ttf>');
const woff = fs.readFileSync(input);
if (woff.length < 44 || woff.toString('latin1', 0, 4) !== 'wOFF') fail('not a WOFF 1.0 file');
const flavor = woff.readUInt32BE(4);
const numTables = woff.readUInt16BE(12);
if (44 + numTables * 20 > woff.length) fail('table directory past the end');

const tables = [];
for (let i = 0; i < numTables; i++) {
  const r = 44 + i * 20;
  const tag = woff.subarray(r, r + 4);
  const offset = woff.readUInt32BE(r + 4);
  const compLength = woff.readUInt32BE(r + 8);
  const origLength = woff.readUInt32BE(r + 12);
  const checksum = woff.readUInt32BE(r + 16);
  if (offset + compLength > woff.length) fail('table past the end');
  let data = woff.subarray(offset, offset + compLength);
  if (compLength < origLength) data = zlib.inflateSync(data);
  if (data.length !== origLength) fail('table of the wrong length');
  tables.push({ tag, checksum, data });
}

let entrySelector = 0;
while ((2 << entrySelector) <= numTables) entrySelector++;
const searchRange = (1 << entrySelector) * 16;
const header = Buffer.alloc(12 + numTables * 16);
header.writeUInt32BE(flavor, 0);
header.writeUInt16BE(numTables, 4);
header.writeUInt16BE(searchRange, 6);
header.writeUInt16BE(entrySelector, 8);
header.writeUInt16BE(numTables * 16 - searchRange, 10);
const parts = [header];
let offset = header.length;
tables.forEach((t, i) => {
  const r = 12 + i * 16;
  t.tag.copy(header, r);
  header.writeUInt32BE(t.checksum, r + 4);
  header.writeUInt32BE(offset, r + 8);
  header.writeUInt32BE(t.data.length, r + 12);
  const padded = Buffer.alloc((t.data.length + 3) & ~3);
  t.data.copy(padded);
  parts.push(padded);
  offset += padded.length;
});
fs.writeFileSync(output, Buffer.concat(parts));
