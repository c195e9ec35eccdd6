// What the tests learn about a running program from /proc: its processes, the web
// process's sandbox and loaded libraries, memory.
import { readdirSync, readFileSync, readlinkSync, realpathSync } from 'node:fs';

const read = (path) => {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
};

/** Parent pid of `pid` (0 when it is gone). */
function parentOf(pid) {
  const stat = read(`/proc/${pid}/stat`);
  // The command name may hold spaces and parentheses: the fields follow the last ')'.
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[1] || 0);
}

/** Every live descendant of `pid`. */
export function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const parent = parentOf(entry);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  const out = [];
  const walk = (p) => {
    for (const c of children.get(p) || []) {
      out.push(c);
      walk(c);
    }
  };
  walk(pid);
  return out;
}

const exeOf = (pid) => {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return '';
  }
};

/** The pid of the process under `ancestor` running `binary`, or 0. */
export function programPid(ancestor, binary) {
  const want = realpathSync(binary);
  return descendants(ancestor).find((pid) => exeOf(pid) === want) || 0;
}

/** The web processes WebKit started for the program `pid`. */
export function webProcesses(pid) {
  return descendants(pid).filter((p) => read(`/proc/${p}/comm`).startsWith('WebKitWebProces'));
}

/** How the process is shut in: its seccomp mode (2: a filter) and whether its mount namespace differs from ours. */
export function confinement(pid) {
  const seccomp = Number((read(`/proc/${pid}/status`).match(/^Seccomp:\s+(\d+)/m) || [])[1] || 0);
  let ownMounts = false;
  try {
    ownMounts = readlinkSync(`/proc/${pid}/ns/mnt`) !== readlinkSync('/proc/self/ns/mnt');
  } catch {
    ownMounts = false;
  }
  return { seccomp, ownMounts };
}

/** The files mapped into the process (shared libraries among them). */
export function mappedFiles(pid) {
  const files = new Set();
  for (const line of read(`/proc/${pid}/maps`).split('\n')) {
    const path = line.split(/\s+/).slice(5).join(' ');
    if (path.startsWith('/')) files.add(path);
  }
  return [...files];
}

/** Resident memory of the process in MiB. */
export function residentMiB(pid) {
  const kib = Number((read(`/proc/${pid}/status`).match(/^VmRSS:\s+(\d+)/m) || [])[1] || 0);
  return kib / 1024;
}

/** Whether the process exists and is not a zombie. */
export function alive(pid) {
  const stat = read(`/proc/${pid}/stat`);
  return stat !== '' && stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
}
