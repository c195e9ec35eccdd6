// The parts of the page's script that are bundled apart (scripts/build.mjs) and fetched by
// their addresses when they are needed, so that the page's entry imports nothing and starts
// as soon as it has been parsed. index.html names identity_reading.js too, so that it is
// fetched together with the entry.
export type PagePart = 'pdf_display.js' | 'identity_reading.js';

export function importPart<Module>(part: PagePart, base: string = document.baseURI): Promise<Module> {
  // An address known only at run time: the bundler leaves this import to the web view.
  return import(new URL(part, base).href) as Promise<Module>;
}
