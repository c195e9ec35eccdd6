const n = 40000;
const gens = new Int32Array(n);
const offsets = new Float64Array(n); for (let i = 0; i < n; i++) offsets[i] = 15 + i * 123;
function rows(buf: Uint8Array, start: number, count: number) {
  let at = start;
  for (let r = 0; r < count; r++) {
    let rest = offsets[r]!;
    for (let i = at + 9; i >= at; i--) { const q = (rest / 10) | 0; buf[i] = 48 + rest - q * 10; rest = q; }
    buf[at + 10] = 32;
    let g = gens[r]!;
    for (let i = at + 15; i >= at + 11; i--) { const q = (g / 10) | 0; buf[i] = 48 + g - q * 10; g = q; }
    buf[at + 16] = 32; buf[at + 17] = 110; buf[at + 18] = 32; buf[at + 19] = 10;
    at += 20;
  }
}
const buf = new Uint8Array(n * 20 + 4096);
const buf2 = new Uint8Array(n * 20 + 4096); buf2.fill(1);
for (const b of [buf, buf2, buf, buf2]) { const t = performance.now(); rows(b, 0, n); console.log((performance.now() - t).toFixed(2)); }
