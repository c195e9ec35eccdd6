// A private D-Bus session for the real-window tests, and the fake file manager on it: the
// program's "show in folder" reaches org.freedesktop.FileManager1 there, never the
// desktop's own file manager.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { waitFor } from '../../../shell/tests/window/driver.mjs';

/** A started helper program and the lines it prints. */
export function startHelper(command, args, env) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (line) => lines.push(line));
  return { child, lines, stop: () => child.kill() };
}

/** A private session bus: its address, and a stop. */
export async function privateBus() {
  const bus = startHelper('dbus-daemon', ['--session', '--nofork', '--print-address=1']);
  const address = await waitFor(() => bus.lines[0], { what: 'the session bus' });
  return { address, stop: bus.stop };
}

/**
 * The fake file manager (the test build's zarto_fake_file_manager, named by
 * FAKE_FILE_MANAGER) on the bus at `address`, once it owns its name. Its `lines` hold one
 * "ShowItems <uri>" a shown item.
 */
export async function startFileManager(address) {
  const manager = startHelper(process.env.FAKE_FILE_MANAGER, [], { DBUS_SESSION_BUS_ADDRESS: address });
  await waitFor(() => manager.lines.includes('ready'), { what: 'the file manager' });
  return manager;
}
