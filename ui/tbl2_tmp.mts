const n = 40000;
const nums = new Int32Array(n); for (let i = 0; i < n; i++) nums[i] = i + 1;
const gens = new Int32Array(n);
const offsets = new Float64Array(n); for (let i = 0; i < n; i++) offsets[i] = 15 + i * 123;
const buf = new Uint8Array(n * 20 + 4096);
const which = process.argv[2];
const t = performance.now();
let at = 0;
if (which === 'tight') {
  for (let r = 0; r < n; r++) {
    let rest = offsets[r];
    for (let i = at + 9; i >= at; i--) { const q = (rest / 10) | 0; buf[i] = 48 + rest - q * 10; rest = q; }
    buf[at + 10] = 32;
    let g = gens[r];
    for (let i = at + 15; i >= at + 11; i--) { const q = (g / 10) | 0; buf[i] = 48 + g - q * 10; g = q; }
    buf[at + 16] = 32; buf[at + 17] = 110; buf[at + 18] = 32; buf[at + 19] = 10;
    at += 20;
  }
} else if (which === 'pairs') {
  const PAIRS = new Uint8Array(200); for (let i = 0; i < 100; i++) { PAIRS[2*i] = 48 + ((i/10)|0); PAIRS[2*i+1] = 48 + i%10; }
  for (let r = 0; r < n; r++) {
    let rest = offsets[r];
    for (let i = at + 8; i >= at; i -= 2) { const q = (rest / 100) | 0; const p = (rest - q * 100) * 2; buf[i] = PAIRS[p]; buf[i+1] = PAIRS[p+1]; rest = q; }
    buf[at + 10] = 32;
    const g = gens[r];
    if (g === 0) { buf[at+11]=48;buf[at+12]=48;buf[at+13]=48;buf[at+14]=48;buf[at+15]=48; }
    else { let x = g; for (let i = at + 15; i >= at + 11; i--) { const q = (x / 10) | 0; buf[i] = 48 + x - q * 10; x = q; } }
    buf[at + 16] = 32; buf[at + 17] = 110; buf[at + 18] = 32; buf[at + 19] = 10;
    at += 20;
  }
}
console.log(which, (performance.now() - t).toFixed(2));
