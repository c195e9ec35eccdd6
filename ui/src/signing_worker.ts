// Entry of the signing worker: the signing core off the page's thread.
import { serveCore } from './signing/serve_core.ts';

serveCore(self as unknown as Parameters<typeof serveCore>[0]);
