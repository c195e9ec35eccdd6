// Handles on the page's elements, taken once at start-up. Each field holds the element whose id
// is the field's name in lower case with hyphens (`openEmpty` holds `open-empty`).

const names = [
  'openEmpty',
  'openStep',
  'documentName',
  'documentSummary',
  'openAgain',
  'certificateSummary',
  'certificateInfo',
  'certificateMore',
  'changeCertificate',
  'useCertificate',
  'placeSummary',
  'zoomBar',
  'zoom',
  'zoomIn',
  'zoomOut',
  'certificate',
  'certificateDetails',
  'preview',
  'installGuide',
  'placed',
  'hint',
  'sign',
  'signed',
  'signedActions',
  'openSigned',
  'revealSigned',
  'banner',
  'viewer',
  'empty',
  'pages',
] as const;

type Name = (typeof names)[number];

export type PageElements = Record<Name, HTMLElement> & {
  certificate: HTMLSelectElement;
  zoom: HTMLSelectElement;
  preview: HTMLCanvasElement;
  sign: HTMLButtonElement;
  /** The four steps in order: certificate, document, place, sign. */
  steps: HTMLElement[];
};

export const idOf = (name: string) => name.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);

/** The element with this id; a page without it is a broken build, named as such. */
export function elementById<T extends HTMLElement = HTMLElement>(doc: Document, id: string): T {
  const element = doc.getElementById(id);
  if (element === null) throw new Error(`the page has no element #${id}`);
  return element as T;
}

export function takePageElements(doc: Document): PageElements {
  const elements = Object.fromEntries(
    names.map((name) => [name, elementById(doc, idOf(name))]),
  ) as unknown as PageElements;
  elements.steps = ['step-certificate', 'step-document', 'step-place', 'step-sign'].map((id) => elementById(doc, id));
  return elements;
}
