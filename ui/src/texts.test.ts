import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { afterEach, describe, it } from 'node:test';
import type { CertificateInfo } from './core/certificate.ts';
import {
  certificateDetails,
  certificateLine,
  chooseLanguage,
  forPlatform,
  formatPageList,
  textTables,
  uiText,
  useLanguage,
  websiteHost,
  type Language,
} from './texts.ts';

afterEach(() => useLanguage('es'));

const kindOf = (value: unknown) =>
  typeof value === 'function' ? `function/${value.length}` : typeof value === 'object' ? 'platform' : typeof value;

describe('text table', () => {
  it('holds the same 74 keys, in the same order and of the same kinds, in both languages', () => {
    const { es, en } = textTables;
    assert.equal(Object.keys(es).length, 74);
    assert.deepEqual(Object.keys(en), Object.keys(es));
    for (const key of Object.keys(es) as (keyof typeof es)[]) {
      assert.equal(kindOf(en[key]), kindOf(es[key]), key);
      const value = es[key];
      if (typeof value === 'object') {
        assert.deepEqual(Object.keys(en[key] as object), Object.keys(value), key);
        assert.equal(typeof value.other, 'string', key);
      }
    }
  });

  it('gives every text a value in both languages', () => {
    for (const table of Object.values(textTables)) {
      for (const [key, value] of Object.entries(table)) {
        if (typeof value === 'string') assert.notEqual(value, '', key);
      }
    }
  });

  const cases: [Language, string, unknown][] = [
    ['es', 'noCertificates(0)', 'No hay certificados para firmar documentos en este ordenador.'],
    [
      'es',
      'noCertificates(2)',
      'No hay certificados para firmar documentos en este ordenador (hay 2 que no sirven para firmar documentos).',
    ],
    ['en', 'noCertificates(0)', 'There are no certificates for signing documents on this computer.'],
    [
      'en',
      'noCertificates(3)',
      'There are no certificates for signing documents on this computer (3 cannot sign documents).',
    ],
    ['es', 'signedBy', ['Firmado por ANA y guardado como «', '».']],
    ['en', 'signedBy', ['Signed by ANA and saved as “', '”.']],
    ['es', 'certificateOf', 'ANA (2 de 3)'],
    ['en', 'zoomFit', 'Fit (125 %)'],
    ['es', 'zoomTitle', 'Zoom (Ctrl+0 ajusta al ancho; Ctrl y la rueda del ratón amplía o reduce)'],
    ['es', 'websiteTitle', `Abrir ${websiteHost} en el navegador`],
    ['en', 'newVersion', `Zarto PDF 0.4.0 is available at ${websiteHost}. You have version 0.3.4.`],
  ];
  for (const [language, call, expected] of cases) {
    it(`${language}: ${call}`, () => {
      useLanguage(language);
      const t = textTables[language];
      const value = {
        'noCertificates(0)': () => t.noCertificates(0),
        'noCertificates(2)': () => t.noCertificates(2),
        'noCertificates(3)': () => t.noCertificates(3),
        signedBy: () => t.signedBy('ANA'),
        certificateOf: () => t.certificateOf('ANA', 2, 3),
        zoomFit: () => t.zoomFit(125),
        zoomTitle: () => t.zoomTitle('Ctrl+0', forPlatform(t.zoomWheel, 'linux')),
        websiteTitle: () => uiText('websiteTitle'),
        newVersion: () => uiText('newVersion')('0.4.0', '0.3.4'),
      }[call]!();
      assert.deepEqual(value, expected);
    });
  }

  it('names in the page markup only keys of texts, each id once', () => {
    const markup = readFileSync(new URL('../index.html', import.meta.url), 'utf8');
    const keys = [...markup.matchAll(/data-(?:text|label)="([^"]*)"/g)].map((m) => m[1]!);
    assert.equal(keys.length, 23);
    for (const key of keys) {
      for (const table of Object.values(textTables)) {
        assert.equal(typeof table[key as keyof typeof table], 'string', key);
      }
    }
    const ids = [...markup.matchAll(/\sid="([^"]*)"/g)].map((m) => m[1]!);
    assert.equal(ids.length, 41);
    assert.equal(new Set(ids).size, 41);
  });

  it('reads a per-platform text under the platform, else under other; an empty text counts', () => {
    const { es, en } = textTables;
    assert.equal(forPlatform(es.signingPrompt, 'linux'), '');
    assert.equal(`${en.signing} ${forPlatform(en.signingPrompt, 'linux')}`.trim(), 'Signing…');
    assert.equal(forPlatform(en.reveal, 'linux'), 'Show in folder');
    assert.equal(forPlatform(es.reveal, 'macos'), 'Mostrar en Finder');
    assert.equal(
      forPlatform(es.install, 'linux'),
      'Importa tu certificado en Firefox o Chrome y vuelve a abrir la aplicación.',
    );
    assert.equal(forPlatform(en.zoomWheel, 'windows'), 'Ctrl and the mouse wheel');
    assert.equal(forPlatform(en.zoomWheel, 'toString'), 'Ctrl and the mouse wheel');
  });

  it('refuses unknown keys and languages with their names', () => {
    assert.throws(() => uiText('nope'), { message: 'no text "nope"' });
    assert.throws(() => uiText('toString'), { message: 'no text "toString"' });
    assert.throws(() => useLanguage('fr'), { message: 'no strings for language "fr"' });
    assert.equal(uiText('open'), 'Abrir');
    useLanguage('en');
    assert.equal(uiText('open'), 'Open');
  });
});

describe('chooseLanguage', () => {
  const cases: [unknown[], Language][] = [
    [['es-419'], 'es'],
    [['ES_es'], 'es'],
    [['es'], 'es'],
    [['es-ES', 'en'], 'es'],
    [['en-US'], 'en'],
    [['ca-ES'], 'en'],
    [['fr'], 'en'],
    [['est'], 'en'],
    [['en-GB', 'es-ES'], 'en'],
    // WebKit may give the page no usable language at all.
    [[], 'en'],
    [[''], 'en'],
    [[null, 'es'], 'en'],
    [['C'], 'en'],
  ];
  for (const [list, expected] of cases) {
    it(`${JSON.stringify(list)} gives ${expected}`, () => assert.equal(chooseLanguage(list), expected));
  }
});

describe('formatPageList', () => {
  const cases: [Language, number[], string][] = [
    ['es', [4], '4'],
    ['es', [1, 2, 3], '1–3'],
    ['es', [7, 1, 3, 2, 8], '1–3 y 7–8'],
    ['en', [2, 5, 9], '2, 5 and 9'],
    ['en', [3, 3, 1, 2, 2], '1–3'],
    ['en', [10, 9, 2, 1, 4], '1–2, 4 and 9–10'],
    ['es', [5, 6], '5–6'],
  ];
  for (const [language, pages, expected] of cases) {
    it(`${language} ${pages.join(',')} gives ${expected}`, () => {
      useLanguage(language);
      assert.equal(formatPageList(pages), expected);
    });
  }
});

describe('certificate line and details', () => {
  const end = new Date(2026, 2, 5, 12, 0, 0);
  const certificate = (over: Partial<CertificateInfo> = {}): CertificateInfo => ({
    name: 'ANA GARCÍA - 12345678Z',
    nif: '12345678Z',
    issuer: 'ACME CA',
    issuerOrganization: 'ACME',
    notBefore: new Date(2024, 0, 9, 9, 30),
    notAfter: end,
    signsDocuments: true,
    ...over,
  });

  const lines: [Language, Date, string][] = [
    ['es', new Date(2026, 0, 1), 'ACME CA · válido hasta el 5/3/2026'],
    // Ending exactly now still counts as valid.
    ['es', end, 'ACME CA · válido hasta el 5/3/2026'],
    ['es', new Date(end.getTime() + 1), 'ACME CA · caducó el 5/3/2026'],
    ['en', new Date(2026, 0, 1), 'ACME CA · valid until 05/03/2026'],
    ['en', new Date(2027, 0, 1), 'ACME CA · expired on 05/03/2026'],
  ];
  for (const [language, now, expected] of lines) {
    it(`${language} line at ${now.toISOString()}`, () => {
      useLanguage(language);
      assert.equal(certificateLine(certificate(), now), expected);
    });
  }

  const details: [Language, Partial<CertificateInfo>, Date, [string, string][]][] = [
    [
      'es',
      {},
      new Date(2026, 0, 1),
      [
        ['Titular', 'ANA GARCÍA - 12345678Z'],
        ['NIF', '12345678Z'],
        ['Emitido por', 'ACME CA (ACME)'],
        ['Válido desde', '9/1/2024'],
        ['Válido hasta', '5/3/2026'],
      ],
    ],
    [
      'en',
      { nif: null, issuerOrganization: null },
      new Date(2027, 0, 1),
      [
        ['Holder', 'ANA GARCÍA - 12345678Z'],
        ['Issued by', 'ACME CA'],
        ['Valid from', '09/01/2024'],
        ['Expired on', '05/03/2026'],
      ],
    ],
  ];
  for (const [language, over, now, expected] of details) {
    it(`${language} details ${JSON.stringify(over)}`, () => {
      useLanguage(language);
      assert.deepEqual(certificateDetails(certificate(over), now), expected);
    });
  }
});
