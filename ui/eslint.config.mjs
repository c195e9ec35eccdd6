// The page's module boundaries, checked on every test run (ctest's ui_lint, or `npm run lint`):
// no import cycles; the signing core imports nothing of the page, the controller, the
// signing worker or the bridge, and touches no DOM; the controller and the document view
// reach each other only through the page's entry. Layout is Prettier's (.prettierrc).
import importX from 'eslint-plugin-import-x';
import tsParser from '@typescript-eslint/parser';
import tsPlugin from '@typescript-eslint/eslint-plugin';

// The document view: the pages, their stamps and the zoom.
const view = ['./src/document_view.ts', './src/view_geometry.ts', './src/zoom_input.ts', './src/wheel_burst.ts'];

export default [
  { ignores: ['node_modules/**', 'dist/**'] },
  {
    files: ['src/**/*.ts', 'scripts/**/*.ts', 'scripts/**/*.mjs'],
    languageOptions: { parser: tsParser, ecmaVersion: 2023, sourceType: 'module' },
    plugins: { 'import-x': importX, '@typescript-eslint': tsPlugin },
    settings: { 'import-x/extensions': ['.ts', '.js', '.mjs'] },
    rules: {
      // `Function` where a callable type says more; the one class-object type is marked.
      '@typescript-eslint/no-unsafe-function-type': 'error',
      'import-x/no-cycle': 'error',
      'import-x/no-self-import': 'error',
      'import-x/no-restricted-paths': [
        'error',
        {
          zones: [
            {
              target: './src/core',
              from: './src',
              except: ['./core'],
              message: 'the signing core runs without the page: it imports only from core/',
            },
            {
              target: './src/controller',
              from: [...view, './src/main.ts', './src/test_page'],
              message: 'the controller reaches the document view only through the ports the entry hands it',
            },
            {
              target: view,
              from: ['./src/controller', './src/signing', './src/main.ts'],
              message: 'the document view knows nothing of the controller or the signing flow',
            },
          ],
        },
      ],
    },
  },
  {
    // The core's own modules (its tests and their fixtures run under Node).
    files: ['src/core/**/*.ts'],
    ignores: ['src/core/**/*.test.ts', 'src/core/testdata/**'],
    rules: {
      'no-restricted-globals': [
        'error',
        ...['document', 'window', 'navigator', 'localStorage', 'location'].map((name) => ({
          name,
          message: 'the signing core touches no page',
        })),
      ],
    },
  },
];
