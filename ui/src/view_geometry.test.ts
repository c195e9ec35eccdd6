import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  StampList,
  centredRect,
  clampToBox,
  copiedRect,
  enlargedTo,
  nearestZoomLevel,
  orientedMinimum,
  ownRect,
  pageScale,
  pixelsPerPoint,
  rectFromPoints,
  reportedStamp,
  resizedRect,
  seenPage,
  seenPoint,
  seenRect,
  turnedRect,
  zoomLevelAfter,
  type Rect,
} from './view_geometry.ts';
import { newWheelBurst, wheelBurstStep } from './wheel_burst.ts';

const a4 = [0, 0, 595.28, 841.89];
const letter = [0, 0, 612, 792];
const close = (actual: readonly number[], expected: readonly number[]) =>
  assert.deepEqual(
    actual.map((v) => Math.round(v * 1e6) / 1e6),
    expected.map((v) => Math.round(v * 1e6) / 1e6),
  );

describe('stamp rectangles', () => {
  const cases: [string, () => Rect, Rect][] = [
    [
      'a click at the top-left corner of A4 is moved inside',
      () => clampToBox(centredRect(0, 841.89, 220, 66), a4),
      [0, 775.89, 220, 841.89],
    ],
    ['a click in the middle stays centred', () => clampToBox(centredRect(300, 400, 220, 66), a4), [190, 367, 410, 433]],
    ['a larger box shrinks to the view box', () => clampToBox([-10, -10, 700, 50], [0, 0, 200, 300]), [0, 0, 200, 60]],
    [
      'a small outline grows to 80 × 24 about its centre',
      () => enlargedTo(rectFromPoints([130, 110], [100, 100]), orientedMinimum(false)),
      [75, 93, 155, 117],
    ],
    [
      'on a vertical stamp the minimum is 24 × 80',
      () => enlargedTo(rectFromPoints([100, 100], [110, 110]), orientedMinimum(true)),
      [93, 65, 117, 145],
    ],
    [
      'a large outline keeps its size',
      () => enlargedTo(rectFromPoints([10, 20], [300, 120]), orientedMinimum(false)),
      [10, 20, 300, 120],
    ],
    [
      'resizing past the left and top edges stops at the minimum',
      () => resizedRect([100, 100, 320, 166], 50, 300, false),
      [100, 142, 180, 166],
    ],
    [
      'resizing a vertical stamp uses 24 × 80',
      () => resizedRect([100, 100, 166, 320], 0, 400, true),
      [100, 240, 124, 320],
    ],
    [
      'resizing follows the pointer beyond the minimum',
      () => resizedRect([100, 100, 320, 166], 400, 20, false),
      [100, 20, 400, 166],
    ],
    [
      'turning swaps width and height about the centre',
      () => clampToBox(turnedRect([100, 100, 320, 166]), a4),
      [177, 23, 243, 243],
    ],
    [
      'turning back restores the box',
      () => clampToBox(turnedRect(clampToBox(turnedRect([100, 100, 320, 166]), a4)), a4),
      [100, 100, 320, 166],
    ],
    [
      'copying to Letter keeps the offset',
      () => copiedRect([355.28, 20, 575.28, 86], a4, letter),
      [355.28, 20, 575.28, 86],
    ],
    [
      'copying to a 200 × 300 page keeps the size, right edge on the box',
      () => copiedRect([355.28, 20, 575.28, 86], a4, [0, 0, 200, 300]),
      [-20, 20, 200, 86],
    ],
    [
      'copying to an offset view box keeps the offset from its corner',
      () => copiedRect([10, 20, 230, 86], [0, 0, 600, 800], [50, 100, 650, 900]),
      [60, 120, 280, 186],
    ],
  ];
  for (const [name, make, expected] of cases) it(name, () => close(make(), expected));
});

describe('pages as seen on screen', () => {
  // An A4 page whose crop box starts at (30, 40), under each rotation: its view box as seen,
  // the lower-left corner of the page as seen in its own coordinates, and where a point one
  // to the right of and two above that corner (as seen) lies in them.
  const box = [30, 40, 625.28, 881.89];
  const cases: [number, Rect, [number, number], [number, number]][] = [
    [0, [30, 40, 625.28, 881.89], [30, 40], [31, 42]],
    [90, [40, -625.28, 881.89, -30], [625.28, 40], [623.28, 41]],
    [180, [-625.28, -881.89, -30, -40], [625.28, 881.89], [624.28, 879.89]],
    [270, [-881.89, 30, -40, 625.28], [30, 881.89], [32, 880.89]],
  ];
  for (const [rotation, seenBox, corner, step] of cases) {
    it(`turns a page with /Rotate ${rotation}`, () => {
      const page = seenPage(box, rotation);
      assert.deepEqual(page.box, seenBox);
      const [x, y] = seenPoint(page.rotation, corner);
      assert.deepEqual([x, y], [page.box[0], page.box[1]]);
      assert.deepEqual(seenPoint(page.rotation, step), [x + 1, y + 2]);
      // A 220 × 66 stamp as seen is 66 × 220 on a page turned by a quarter, and comes back.
      const stamp: Rect = [x + 10, y + 20, x + 230, y + 86];
      const own = ownRect(page.rotation, stamp);
      const quarter = rotation % 180 === 90;
      assert.deepEqual([own[2] - own[0], own[3] - own[1]], quarter ? [66, 220] : [220, 66]);
      assert.deepEqual(seenRect(page.rotation, own), stamp);
    });
  }
  it('reads -90 and 450 as 270 and 90', () => {
    assert.equal(seenPage(box, -90).rotation, 270);
    assert.equal(seenPage(box, 450).rotation, 90);
  });
  it('leaves the numbers of an unturned page exactly as they are', () => {
    const rects: Rect[] = [
      [0.1, 0.2, 0.30000000000000004, 775.885],
      [-0.125, 1e-9, 595.28, 841.89],
      [355.28, 20, 575.28, 86],
    ];
    for (const rect of rects) {
      for (const turned of [seenRect(0, rect), ownRect(0, rect)])
        turned.forEach((v, i) => assert.ok(Object.is(v, rect[i]), `${turned} vs ${rect}`));
    }
  });
});

describe('reported stamps', () => {
  const cases: [number, number][] = [
    [0.125, 0.13],
    [-0.125, -0.12],
    [775.885, 775.89],
    [100.004, 100],
    [-0.005, 0],
  ];
  for (const [value, expected] of cases) {
    it(`${value} is reported as ${expected}`, () => {
      const r = reportedStamp({ pageIndex: 0, rect: [value, 0, 1, 1], vertical: false });
      assert.equal(Object.is(r.rect[0], -0) ? 0 : r.rect[0], expected);
    });
  }

  it('keeps the order in which pages received their stamp', () => {
    const list = new StampList();
    const at = (x: number) => ({ rect: [x, 0, x + 80, 24] as Rect, vertical: false });
    list.set(2, at(1));
    list.set(0, at(2));
    list.set(5, at(3));
    list.set(2, at(4)); // replaced in place
    list.set(0, null); // removed
    list.set(0, at(5)); // and placed again: at the end
    list.set(9, null); // nothing to remove
    assert.deepEqual(
      list.all.map((s) => [s.pageIndex, s.rect[0]]),
      [
        [2, 4],
        [5, 3],
        [0, 5],
      ],
    );
    assert.equal(list.of(7), null);
    // The reported list is a copy: the view's own records stay unrounded.
    const stamp = list.of(2)!;
    stamp.rect[0] = 4.125;
    list.reported()[0]!.rect[0] = 99;
    assert.equal(list.of(2)!.rect[0], 4.125);
  });
});

describe('zoom levels', () => {
  const next: [number, number, number | null][] = [
    [4, 1, null],
    [0.5, -1, null],
    [1.1029, 1, 1.25],
    [1.1029, -1, 1],
    [1.0005, 1, 1.25],
    [1.0005, -1, 0.75],
    [1, 1, 1.25],
    [2.9995, 1, 4],
  ];
  for (const [zoom, direction, expected] of next) {
    it(`after ${zoom} going ${direction > 0 ? 'up' : 'down'} comes ${expected}`, () =>
      assert.equal(zoomLevelAfter(zoom, direction), expected));
  }
  const nearest: [number, number][] = [
    [0.6, 0.5],
    [0.62, 0.75],
    [1.2, 1.25],
    [1.11, 1],
    [1.12, 1.25],
    [0.1, 0.5],
    [9, 4],
  ];
  for (const [factor, expected] of nearest) {
    it(`the level nearest ${factor} is ${expected}`, () => assert.equal(nearestZoomLevel(factor), expected));
  }
  const scales: [string, 'fit' | number, number, number, number][] = [
    ['fit at 900 px', 'fit', 900, 612, 1.4706],
    ['fit at 1,200 px stops at 125 %', 'fit', 1200, 612, 1.6667],
    ['a level', 2, 900, 612, 2.6667],
  ];
  for (const [name, mode, width, pageWidth, expected] of scales) {
    it(`${name}`, () => {
      const scale = pageScale(mode, width, pageWidth);
      assert.equal(Math.round(scale * 1e4) / 1e4, expected);
    });
  }
  it('fit at 900 px is a zoom of 1.1029', () =>
    assert.equal(Math.round((pageScale('fit', 900, 612) / pixelsPerPoint) * 1e4) / 1e4, 1.1029));
});

describe('wheel bursts', () => {
  // [deltaY, deltaMode, time] per event, and the zoom steps they give.
  const cases: [string, [number, number, number][], number[]][] = [
    ['one notch zooms out at once', [[71, 0, 1000]], [-1]],
    [
      'three line-mode notches within 200 ms zoom three steps',
      [
        [3, 1, 0],
        [3, 1, 50],
        [3, 1, 100],
      ],
      [-1, -1, -1],
    ],
    [
      'pixel deltas of 10 step at the first event and after each further 60',
      Array.from({ length: 13 }, (_, i) => [-10, 0, i * 10] as [number, number, number]),
      [1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1],
    ],
    [
      'a pause of 200 ms starts a new burst',
      [
        [10, 0, 0],
        [10, 0, 200],
      ],
      [-1, -1],
    ],
    [
      'a reversal zooms in the new direction at once',
      [
        [10, 0, 0],
        [-10, 0, 50],
      ],
      [-1, 1],
    ],
    [
      'page-mode deltas count as one step each',
      [
        [1, 2, 0],
        [1, 2, 10],
      ],
      [-1, -1],
    ],
  ];
  for (const [name, events, expected] of cases) {
    it(name, () => {
      const burst = newWheelBurst();
      assert.deepEqual(
        events.map(([d, m, t]) => wheelBurstStep(burst, d, m, t)),
        expected,
      );
    });
  }
});
