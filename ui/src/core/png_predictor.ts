// PNG row prediction as cross-reference streams use it: each row starts with
// its own filter-type byte; one byte per pixel.

import { PDFDict } from 'pdf-lib';
import { PdfStructureError, plainDecimal } from './errors.ts';
import { optionalNumber, optionalValue } from './pdf_values.ts';

/** The PNG predictor's choice among left, up and upper-left, with the PNG tie-breaks. */
export function paethPredictor(left: number, up: number, upperLeft: number): number {
  const p = left + up - upperLeft;
  const toLeft = Math.abs(p - left);
  const toUp = Math.abs(p - up);
  const toUpperLeft = Math.abs(p - upperLeft);
  if (toLeft <= toUp && toLeft <= toUpperLeft) return left;
  if (toUp <= toUpperLeft) return up;
  return upperLeft;
}

const PNG_NONE = 0;
const PNG_SUB = 1;
const PNG_UP = 2;
const PNG_AVERAGE = 3;
const PNG_PAETH = 4;
const FIRST_PNG_PREDICTOR = 10;

/**
 * The decoded data of the cross-reference stream at byte `offset` with its
 * /DecodeParms predictor undone: the rows of `entryWidth` bytes, without the
 * filter-type bytes.
 */
export function undoPngPredictor(data: Uint8Array, dict: PDFDict, entryWidth: number, offset: number): Uint8Array {
  const where = { offset };
  const owner = { name: `the cross-reference stream at byte ${offset}`, offset };
  const parms = optionalValue(dict, 'DecodeParms', PDFDict, owner);
  const predictor = parms ? optionalNumber(parms, 'Predictor', 1, owner) : 1;
  if (predictor === 1) return data;
  if (predictor < FIRST_PNG_PREDICTOR) {
    throw new PdfStructureError(
      `the cross-reference stream at byte ${offset} uses /Predictor ${plainDecimal(predictor)}, which is not supported`,
      where,
    );
  }
  const columns = parms ? optionalNumber(parms, 'Columns', 1, owner) : 1;
  if (columns !== entryWidth) {
    throw new PdfStructureError(
      `the cross-reference stream at byte ${offset} has /Columns ${plainDecimal(columns)} for ${entryWidth}-byte entries`,
      where,
    );
  }
  const rowLength = columns + 1;
  if (columns === 0 || data.length % rowLength !== 0) {
    throw new PdfStructureError(`the cross-reference stream at byte ${offset} is not a whole number of rows`, where);
  }

  const rows = data.length / rowLength;
  const out = new Uint8Array(rows * columns);
  // One switch per row, then a loop for the row's filter: a cross-reference stream has
  // a row per object, tens of thousands in a long file.
  for (let row = 0; row < rows; row++) {
    const type = data[row * rowLength];
    const input = row * rowLength + 1;
    const at = row * columns;
    // The row above, absent (all zeros) for the first row.
    const above = at - columns;
    switch (type) {
      case PNG_NONE:
        for (let col = 0; col < columns; col++) out[at + col] = data[input + col];
        break;
      case PNG_SUB:
        out[at] = data[input];
        for (let col = 1; col < columns; col++) out[at + col] = (data[input + col] + out[at + col - 1]) & 0xff;
        break;
      case PNG_UP:
        for (let col = 0; col < columns; col++)
          out[at + col] = (data[input + col] + (row > 0 ? out[above + col] : 0)) & 0xff;
        break;
      case PNG_AVERAGE:
        for (let col = 0; col < columns; col++) {
          const left = col > 0 ? out[at + col - 1] : 0;
          const up = row > 0 ? out[above + col] : 0;
          out[at + col] = (data[input + col] + ((left + up) >> 1)) & 0xff;
        }
        break;
      case PNG_PAETH:
        for (let col = 0; col < columns; col++) {
          const left = col > 0 ? out[at + col - 1] : 0;
          const up = row > 0 ? out[above + col] : 0;
          const upperLeft = row > 0 && col > 0 ? out[above + col - 1] : 0;
          out[at + col] = (data[input + col] + paethPredictor(left, up, upperLeft)) & 0xff;
        }
        break;
      default:
        throw new PdfStructureError(
          `the cross-reference stream at byte ${offset} uses PNG filter ${type} in row ${row}`,
          where,
        );
    }
  }
  return out;
}
