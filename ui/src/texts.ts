// The page's texts in Spanish and English, the choice of language, and the small formatters
// that turn a certificate's description and a list of pages into text.
import type { CertificateInfo } from './core/certificate.ts';

/** A text chosen by the platform's name, falling back to `other`. */
export interface PerPlatform {
  macos?: string;
  windows?: string;
  linux?: string;
  other: string;
}

export type Language = 'es' | 'en';

declare const __WEBSITE_HOST__: string | undefined;

/**
 * Host of the product website, handed to the bundle at build time from the same build
 * setting the native side uses. Unbundled runs (the page's unit tests) see a reserved name.
 */
export const websiteHost: string = typeof __WEBSITE_HOST__ === 'string' ? __WEBSITE_HOST__ : 'website.invalid';

const es = {
  // Named by the page markup.
  dropHere: 'Arrastra aquí un PDF',
  openPdf: 'Abrir PDF…',
  zoomOutLabel: 'Reducir',
  zoomInLabel: 'Ampliar',
  signingPanel: 'Firma',
  chooseCertificate: 'Elige tu certificado',
  change: 'Cambiar',
  searchingCertificates: 'Buscando certificados…',
  seeDetails: 'Ver detalles',
  previewLabel: 'Así se verá tu firma',
  howToInstallCertificate: 'Cómo instalar un certificado…',
  useThisCertificate: 'Usar este certificado',
  openThePdf: 'Abre el PDF',
  openAnotherShort: 'Abrir otro…',
  placeTheSignature: 'Coloca la firma',
  sign: 'Firma',
  signButton: 'Firmar…',
  open: 'Abrir',
  newVersionTitle: 'Hay una nueva versión',
  notNow: 'Ahora no',
  download: 'Descargar',
  // The certificate step.
  noCertificate: 'Ningún certificado',
  expired: (label: string): string => `${label} (caducado)`,
  certificateOf: (label: string, position: number, count: number): string => `${label} (${position} de ${count})`,
  expiredOn: (date: string): string => `caducó el ${date}`,
  validUntil: (date: string): string => `válido hasta el ${date}`,
  holder: 'Titular',
  issuedBy: 'Emitido por',
  validFrom: 'Válido desde',
  expiredOnTerm: 'Caducó el',
  validUntilTerm: 'Válido hasta',
  // The document, placing and signing steps.
  openAnother: 'Abrir otro PDF…',
  signatureOnPage: (page: number): string => `Firma en la página ${page}`,
  signatureOnPages: (pages: string): string => `Firma en las páginas ${pages}`,
  openPdfFirst: 'Primero abre el PDF.',
  placeOnSigned:
    'Este PDF ya está firmado; las firmas anteriores seguirán siendo válidas. Haz clic en la página donde quieras tu firma, o arrastra para dibujar el recuadro. Puedes poner una en cada página.',
  place:
    'Haz clic en la página donde quieras la firma, o arrastra para dibujar el recuadro. Puedes poner una en cada página.',
  placed: (summary: string): string =>
    `${summary}. Arrástrala para moverla; usa sus botones para girarla, quitarla o copiarla.`,
  chooseWhereToSave: 'Elige dónde guardar el PDF firmado.',
  signing: 'Firmando…',
  chooseValidCertificate: 'Elige un certificado válido.',
  chooseOneOfSeveral: 'Tienes varios certificados: elige con cuál firmar.',
  openPdfHint: 'Abre un PDF con el botón de arriba o arrástralo a la ventana.',
  placeAtLeastOne: 'Coloca la firma en al menos una página.',
  signsEachPage:
    'Este PDF ya está firmado, así que se firmará cada página por separado y el sistema puede pedirte permiso para cada una.',
  ready: 'Todo listo. Una sola firma protege todo el documento.',
  signedBy: (signer: string): [string, string] => [`Firmado por ${signer} y guardado como «`, '».'],
  // Banner messages and actions.
  onlyPdfs: 'Solo se pueden abrir archivos PDF.',
  cannotReadCertificates: (error: string): string => `No se han podido leer los certificados: ${error}`,
  noCertificates: (skipped: number): string =>
    `No hay certificados para firmar documentos en este ordenador${
      skipped > 0 ? ` (hay ${skipped} que no sirven para firmar documentos)` : ''
    }.`,
  howToInstall: 'Cómo instalarlo',
  cannotOpenPdf: (error: string): string => `No se ha podido abrir el PDF: ${error}`,
  cannotSign: (error: string): string => `No se ha podido firmar: ${error}`,
  cannotTimestamp: (error: string): string =>
    `No se ha podido añadir el sello de tiempo, que demuestra cuándo firmaste aunque tu certificado caduque después: ${error}`,
  signWithoutTimestamp: 'Firmar sin sello de tiempo',
  // Zoom and stamp controls.
  zoomFit: (percent: number): string => `Ajustar (${percent} %)`,
  zoomOut: (shortcut: string): string => `Reducir (${shortcut})`,
  zoomIn: (shortcut: string): string => `Ampliar (${shortcut})`,
  zoomTitle: (fitShortcut: string, wheel: string): string =>
    `Zoom (${fitShortcut} ajusta al ancho; ${wheel} amplía o reduce)`,
  turn: 'Girar 90°',
  allPages: 'En todas las páginas',
  allPagesTitle: 'Poner esta firma igual en todas las páginas',
  remove: 'Quitar esta firma',
  resize: 'Arrastra para cambiar el tamaño',
  // Footer and update notice.
  version: (version: string): string => `Versión ${version}`,
  websiteTitle: `Abrir ${websiteHost} en el navegador`,
  newVersion: (latest: string, current: string): string =>
    `Zarto PDF ${latest} ya está disponible en ${websiteHost}. Tienes la versión ${current}.`,
  // Language data.
  locale: 'es-ES',
  and: 'y',
  signedSuffix: '-firmado',
  // Per platform.
  signingPrompt: {
    macos: 'macOS puede pedirte permiso para usar la clave de tu certificado.',
    windows: 'Windows puede pedirte la contraseña o el PIN de tu certificado.',
    linux: '',
    other: '',
  } as PerPlatform,
  install: {
    macos: 'Instala tu certificado en el Llavero y vuelve a abrir la aplicación.',
    windows: 'Instala tu certificado en Windows (doble clic en el archivo .pfx o .p12) y vuelve a abrir la aplicación.',
    linux: 'Importa tu certificado en Firefox o Chrome y vuelve a abrir la aplicación.',
    other: 'Instala tu certificado y vuelve a abrir la aplicación.',
  } as PerPlatform,
  reveal: {
    macos: 'Mostrar en Finder',
    windows: 'Mostrar en el Explorador',
    other: 'Mostrar en la carpeta',
  } as PerPlatform,
  zoomWheel: {
    macos: 'pellizcar o ⌘ y la rueda',
    other: 'Ctrl y la rueda del ratón',
  } as PerPlatform,
};

export type TextTable = typeof es;
export type TextKey = keyof TextTable;
export type TextValue = TextTable[TextKey];

const en: TextTable = {
  dropHere: 'Drop a PDF here',
  openPdf: 'Open PDF…',
  zoomOutLabel: 'Zoom out',
  zoomInLabel: 'Zoom in',
  signingPanel: 'Signing',
  chooseCertificate: 'Choose your certificate',
  change: 'Change',
  searchingCertificates: 'Looking for certificates…',
  seeDetails: 'Show details',
  previewLabel: 'How your signature will look',
  howToInstallCertificate: 'How to install a certificate…',
  useThisCertificate: 'Use this certificate',
  openThePdf: 'Open the PDF',
  openAnotherShort: 'Open another…',
  placeTheSignature: 'Place the signature',
  sign: 'Sign',
  signButton: 'Sign…',
  open: 'Open',
  newVersionTitle: 'A new version is available',
  notNow: 'Not now',
  download: 'Download',
  noCertificate: 'No certificate',
  expired: (label) => `${label} (expired)`,
  certificateOf: (label, position, count) => `${label} (${position} of ${count})`,
  expiredOn: (date) => `expired on ${date}`,
  validUntil: (date) => `valid until ${date}`,
  holder: 'Holder',
  issuedBy: 'Issued by',
  validFrom: 'Valid from',
  expiredOnTerm: 'Expired on',
  validUntilTerm: 'Valid until',
  openAnother: 'Open another PDF…',
  signatureOnPage: (page) => `Signature on page ${page}`,
  signatureOnPages: (pages) => `Signature on pages ${pages}`,
  openPdfFirst: 'Open the PDF first.',
  placeOnSigned:
    'This PDF is already signed; the earlier signatures will stay valid. Click the page where you want your signature, or drag to draw its box. You can put one on each page.',
  place: 'Click the page where you want the signature, or drag to draw its box. You can put one on each page.',
  placed: (summary) => `${summary}. Drag it to move it; use its buttons to turn, remove or copy it.`,
  chooseWhereToSave: 'Choose where to save the signed PDF.',
  signing: 'Signing…',
  chooseValidCertificate: 'Choose a valid certificate.',
  chooseOneOfSeveral: 'You have several certificates: choose which one to sign with.',
  openPdfHint: 'Open a PDF with the button above or drop it on the window.',
  placeAtLeastOne: 'Place the signature on at least one page.',
  signsEachPage:
    'This PDF is already signed, so each page will be signed separately and the system may ask for permission for each one.',
  ready: 'All set. A single signature protects the whole document.',
  signedBy: (signer) => [`Signed by ${signer} and saved as “`, '”.'],
  onlyPdfs: 'Only PDF files can be opened.',
  cannotReadCertificates: (error) => `Could not read the certificates: ${error}`,
  noCertificates: (skipped) =>
    `There are no certificates for signing documents on this computer${
      skipped > 0 ? ` (${skipped} cannot sign documents)` : ''
    }.`,
  howToInstall: 'How to install one',
  cannotOpenPdf: (error) => `Could not open the PDF: ${error}`,
  cannotSign: (error) => `Could not sign: ${error}`,
  cannotTimestamp: (error) =>
    `Could not add the time stamp, which proves when you signed even after your certificate expires: ${error}`,
  signWithoutTimestamp: 'Sign without a time stamp',
  zoomFit: (percent) => `Fit (${percent} %)`,
  zoomOut: (shortcut) => `Zoom out (${shortcut})`,
  zoomIn: (shortcut) => `Zoom in (${shortcut})`,
  zoomTitle: (fitShortcut, wheel) => `Zoom (${fitShortcut} fits the width; ${wheel} zooms in or out)`,
  turn: 'Turn 90°',
  allPages: 'On every page',
  allPagesTitle: 'Put this signature on every page, in the same place',
  remove: 'Remove this signature',
  resize: 'Drag to resize',
  version: (version) => `Version ${version}`,
  websiteTitle: `Open ${websiteHost} in your browser`,
  newVersion: (latest, current) => `Zarto PDF ${latest} is available at ${websiteHost}. You have version ${current}.`,
  locale: 'en-GB',
  and: 'and',
  signedSuffix: '-signed',
  signingPrompt: {
    macos: 'macOS may ask for permission to use your certificate’s key.',
    windows: 'Windows may ask for your certificate’s password or PIN.',
    linux: '',
    other: '',
  },
  install: {
    macos: 'Install your certificate in Keychain Access and open the app again.',
    windows: 'Install your certificate in Windows (double-click the .pfx or .p12 file) and open the app again.',
    linux: 'Import your certificate into Firefox or Chrome and open the app again.',
    other: 'Install your certificate and open the app again.',
  },
  reveal: {
    macos: 'Show in Finder',
    windows: 'Show in Explorer',
    other: 'Show in folder',
  },
  zoomWheel: {
    macos: 'pinch or ⌘ and scroll',
    other: 'Ctrl and the mouse wheel',
  },
};

/** Both tables, for the page and its tests. */
export const textTables: Readonly<Record<Language, TextTable>> = { es, en };

let active: TextTable = es;

/** Spanish when the first preferred language is Spanish, English otherwise. */
export function chooseLanguage(preferred: readonly unknown[]): Language {
  const first = preferred[0];
  // WebKit hands the page at most one preferred language, and possibly none or "C": the
  // page then starts in English rather than not at all.
  if (typeof first !== 'string' || first === '') return 'en';
  return first.toLowerCase().split(/[-_]/)[0] === 'es' ? 'es' : 'en';
}

export function useLanguage(code: string): void {
  if (!Object.hasOwn(textTables, code)) throw new Error(`no strings for language ${JSON.stringify(code)}`);
  active = textTables[code as Language];
}

/** The active table's value for a key, of whatever kind it is. */
export function uiText<K extends TextKey>(key: K): TextTable[K];
export function uiText(key: string): TextValue;
export function uiText(key: string): TextValue {
  if (!Object.hasOwn(active, key)) throw new Error(`no text ${JSON.stringify(key)}`);
  return active[key as TextKey];
}

/** A per-platform text for the platform named by the `platform` command. */
export function forPlatform(value: PerPlatform, platform: string): string {
  const own = Object.hasOwn(value, platform) ? value[platform as keyof PerPlatform] : undefined;
  // An empty text is a value of its own: only a missing member falls back.
  return own ?? value.other;
}

/** A day in local time as the active language writes short dates (5/3/2026, 05/03/2026). */
export function formatDate(date: Date): string {
  return new Intl.DateTimeFormat(active.locale).format(date);
}

const hasExpired = (certificate: CertificateInfo, now: Date) => certificate.notAfter.getTime() < now.getTime();

/** Issuer and validity on one line: "ACME CA · válido hasta el 5/3/2026". */
export function certificateLine(certificate: CertificateInfo, now: Date = new Date()): string {
  const date = formatDate(certificate.notAfter);
  const validity = hasExpired(certificate, now) ? active.expiredOn(date) : active.validUntil(date);
  return `${certificate.issuer} · ${validity}`;
}

/** The certificate's details as term and description pairs, in the order they are shown. */
export function certificateDetails(certificate: CertificateInfo, now: Date = new Date()): [string, string][] {
  const pairs: [string, string][] = [[active.holder, certificate.name]];
  if (certificate.nif !== null) pairs.push(['NIF', certificate.nif]);
  const organization = certificate.issuerOrganization;
  pairs.push([active.issuedBy, organization === null ? certificate.issuer : `${certificate.issuer} (${organization})`]);
  pairs.push([active.validFrom, formatDate(certificate.notBefore)]);
  pairs.push([
    hasExpired(certificate, now) ? active.expiredOnTerm : active.validUntilTerm,
    formatDate(certificate.notAfter),
  ]);
  return pairs;
}

/** Replaces the description list's content with the certificate's details, as plain text. */
export function fillCertificateDetails(list: HTMLElement, certificate: CertificateInfo, now: Date = new Date()): void {
  const doc = list.ownerDocument;
  list.replaceChildren(
    ...certificateDetails(certificate, now).flatMap(([term, description]) => {
      const dt = doc.createElement('dt');
      dt.textContent = term;
      const dd = doc.createElement('dd');
      dd.textContent = description;
      return [dt, dd];
    }),
  );
}

/** Page numbers as text: runs joined by an en dash, the last item after the word for "and". */
export function formatPageList(pages: readonly number[]): string {
  const sorted = [...new Set(pages)].sort((a, b) => a - b);
  const items: string[] = [];
  for (let i = 0; i < sorted.length;) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j]! + 1) j++;
    items.push(j === i ? `${sorted[i]}` : `${sorted[i]}–${sorted[j]}`);
    i = j + 1;
  }
  if (items.length === 1) return items[0]!;
  return `${items.slice(0, -1).join(', ')} ${active.and} ${items.at(-1)}`;
}
