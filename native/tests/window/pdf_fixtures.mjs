// Small PDFs built in the tests: one page showing an image through a given filter, or a
// line of text in a predefined CJK encoding that needs its character map.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { constants as zlibConstants, deflateRawSync } from 'node:zlib';

function pdf(objects) {
  const parts = ['%PDF-1.7\n%\xe2\xe3\xcf\xd3\n'].map((s) => Buffer.from(s, 'latin1'));
  let length = parts[0].length;
  const offsets = [];
  objects.forEach((object, i) => {
    offsets.push(length);
    const body = typeof object === 'string' ? Buffer.from(object, 'latin1') : object;
    const chunk = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), body, Buffer.from('\nendobj\n')]);
    parts.push(chunk);
    length += chunk.length;
  });
  const xref = [`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`];
  for (const o of offsets) xref.push(`${String(o).padStart(10, '0')} 00000 n \n`);
  xref.push(`trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`);
  parts.push(Buffer.from(xref.join(''), 'latin1'));
  return Buffer.concat(parts);
}

function stream(dict, data) {
  return Buffer.concat([
    Buffer.from(`<< ${dict} /Length ${data.length} >>\nstream\n`),
    data,
    Buffer.from('\nendstream'),
  ]);
}

function onePage(resources, content, extra = []) {
  return pdf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources ${resources} /Contents 4 0 R >>`,
    stream('', Buffer.from(content)),
    ...extra,
  ]);
}

const convert = '/usr/bin/convert';
const drawing = ['-size', '200x100', 'xc:white', '-fill', 'black', '-draw', 'rectangle 20,20 180,80'];

// The G4 data of a one-strip TIFF: the strip that StripOffsets/StripByteCounts point at.
function tiffStrip(tiff) {
  const little = tiff.toString('latin1', 0, 2) === 'II';
  const u16 = (o) => (little ? tiff.readUInt16LE(o) : tiff.readUInt16BE(o));
  const u32 = (o) => (little ? tiff.readUInt32LE(o) : tiff.readUInt32BE(o));
  const ifd = u32(4);
  let offset, count;
  for (let i = 0; i < u16(ifd); i++) {
    const e = ifd + 2 + i * 12;
    const value = u16(e + 2) === 3 ? u16(e + 8) : u32(e + 8);
    if (u16(e) === 273) offset = value;
    if (u16(e) === 279) count = value;
  }
  return tiff.subarray(offset, offset + count);
}

function imagePdf(filter, dict, data) {
  return onePage('<< /XObject << /Im0 5 0 R >> >>', 'q 200 0 0 100 0 0 cm /Im0 Do Q', [
    stream(`/Type /XObject /Subtype /Image /Width 200 /Height 100 /Filter /${filter} ${dict}`, data),
  ]);
}

export function ccittPdf() {
  const dir = mkdtempSync(join(tmpdir(), 'zarto-fixture-'));
  const tif = join(dir, 'g4.tif');
  execFileSync(convert, [...drawing, '-monochrome', '-compress', 'Group4', '-define', 'tiff:rows-per-strip=100', tif]);
  return imagePdf(
    'CCITTFaxDecode',
    '/BitsPerComponent 1 /ColorSpace /DeviceGray /DecodeParms << /K -1 /Columns 200 /Rows 100 >>',
    tiffStrip(readFileSync(tif)),
  );
}

export function jpxPdf() {
  const dir = mkdtempSync(join(tmpdir(), 'zarto-fixture-'));
  const jp2 = join(dir, 'image.jp2');
  execFileSync(convert, [...drawing, '-type', 'truecolor', '-depth', '8', jp2]);
  return imagePdf('JPXDecode', '', readFileSync(jp2));
}

export function jpegPdf() {
  const dir = mkdtempSync(join(tmpdir(), 'zarto-fixture-'));
  const jpeg = join(dir, 'image.jpg');
  execFileSync(convert, [...drawing, '-type', 'truecolor', '-quality', '95', jpeg]);
  return imagePdf('DCTDecode', '/BitsPerComponent 8 /ColorSpace /DeviceRGB', readFileSync(jpeg));
}

// "あい" in UniJIS-UCS2-H with a non-embedded Japanese font.
export function cjkTextPdf() {
  return onePage('<< /Font << /F1 5 0 R >> >>', 'BT /F1 24 Tf 10 40 Td <30423044> Tj ET', [
    '<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPro-Regular /Encoding /UniJIS-UCS2-H /DescendantFonts [6 0 R] >>',
    '<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPro-Regular /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor 7 0 R >>',
    '<< /Type /FontDescriptor /FontName /KozMinPro-Regular /Flags 4 /FontBBox [0 -120 1000 880] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>',
  ]);
}

/**
 * Pages of several sizes, each with a black frame 10 points inside its edge and the page's
 * number: A4, Letter, A4 turned by /Rotate 90, and a 200 × 300 page.
 */
export function mixedPagesPdf() {
  const sizes = [
    [595.28, 841.89, 0],
    [612, 792, 0],
    [595.28, 841.89, 90],
    [200, 300, 0],
  ];
  const kids = sizes.map((_, i) => `${4 + 2 * i} 0 R`).join(' ');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    `<< /Type /Pages /Kids [${kids}] /Count ${sizes.length} >>`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  sizes.forEach(([w, h, rotate], i) => {
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${w} ${h}] /Rotate ${rotate} ` +
        `/Resources << /Font << /F1 3 0 R >> >> /Contents ${5 + 2 * i} 0 R >>`,
    );
    objects.push(
      stream('', Buffer.from(`4 w 10 10 ${w - 20} ${h - 20} re S BT /F1 48 Tf 30 ${h - 80} Td (${i + 1}) Tj ET`)),
    );
  });
  return pdf(objects);
}

/** `count` A4 pages of text, all drawing one shared content stream. */
export function longPdf(count) {
  const kids = Array.from({ length: count }, (_, i) => `${5 + i} 0 R`).join(' ');
  const lines = Array.from(
    { length: 50 },
    (_, i) => `(Line ${i + 1} of a long document, the same on every page.) Tj 0 -14 Td`,
  );
  return pdf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    `<< /Type /Pages /Kids [${kids}] /Count ${count} >>`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    stream('', Buffer.from(`BT /F1 11 Tf 56 790 Td ${lines.join(' ')} ET`)),
    ...Array.from(
      { length: count },
      () =>
        '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>',
    ),
  ]);
}

// zlib data of `chunk` repeated `times` times, made without holding the whole: the chunk is
// deflated once as a block that refers to nothing before it, and repeated.
function repeatedFlate(chunk, times) {
  const block = deflateRawSync(chunk, { finishFlush: zlibConstants.Z_FULL_FLUSH, level: 9 });
  // Adler-32 of the whole: the chunk's byte sum and sum of running sums, taken once, carry
  // the checksum over each repetition.
  const M = 65521;
  let sum = 0;
  let sums = 0;
  for (let i = 0; i < chunk.length; i++) {
    sum = (sum + chunk[i]) % M;
    sums = (sums + sum) % M;
  }
  let a = 1;
  let b = 0;
  for (let t = 0; t < times; t++) {
    b = (b + (chunk.length % M) * a + sums) % M;
    a = (a + sum) % M;
  }
  const adler = Buffer.alloc(4);
  adler.writeUInt32BE(((b << 16) | a) >>> 0);
  const blocks = Array.from({ length: times }, () => block);
  return Buffer.concat([Buffer.from([0x78, 0xda]), ...blocks, deflateRawSync(Buffer.alloc(0)), adler]);
}

function pageWithImage(mediaBox, width, height, colorSpace, data) {
  return pdf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${mediaBox[0]} ${mediaBox[1]}] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>`,
    stream('', Buffer.from(`q ${mediaBox[0]} 0 0 ${mediaBox[1]} 0 0 cm /Im0 Do Q 0 0 1 rg 10 10 50 50 re f`)),
    stream(
      `/Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /${colorSpace} /BitsPerComponent 8 /Filter /FlateDecode`,
      data,
    ),
  ]);
}

// A 600 dpi A3 scan (7,016 × 9,921 RGB pixels, a fine pattern of one-pixel lines) on an A3
// page, with a blue square drawn over it.
export function a3ScanPdf() {
  const [width, height] = [7016, 9921];
  const row = Buffer.alloc(width * 3);
  for (let x = 0; x < width; x++) row.fill(x % 2 ? 255 : 40, x * 3, x * 3 + 3);
  return pageWithImage(
    [842, 1191],
    width,
    height,
    'DeviceRGB',
    repeatedFlate(Buffer.concat([row, row, row]), height / 3),
  );
}

// A page of a few megabytes whose image is 30,000 × 30,000 grey pixels: 900 MB to decode.
export function hugeImagePdf() {
  const side = 30000;
  return pageWithImage([595, 842], side, side, 'DeviceGray', repeatedFlate(Buffer.alloc(side * 100, 200), side / 100));
}

// A page whose content stream of about a megabyte inflates to 1 GiB of spaces, after a
// blue square that is drawn first.
export function hugeContentPdf() {
  const content = Buffer.concat([Buffer.from('0 0 1 rg 10 10 50 50 re f\n')]);
  const spaces = repeatedFlate(Buffer.alloc(1 << 20, 0x20), 1024);
  return pdf([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents [4 0 R 5 0 R] >>',
    stream('', content),
    stream('/Filter /FlateDecode', spaces),
  ]);
}
