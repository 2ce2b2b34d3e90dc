// Console lines of the pages by level. Errors, warnings and info lines show by default; debug lines
// (such as every hub invocation) only when the local-storage key `zorvane-log-level` says "debug".
// The key is read at each line, so it can be changed from the developer tools without a reload.
import { readItem, STORAGE_KEYS } from './storage';

export type LogLevel = 'error' | 'warn' | 'info' | 'debug';

const RANK: Record<LogLevel, number> = { error: 0, warn: 1, info: 2, debug: 3 };
export const DEFAULT_LOG_LEVEL: LogLevel = 'info';

export function logLevel(): LogLevel {
  const stored = readItem(STORAGE_KEYS.logLevel);
  return stored !== null && stored in RANK ? (stored as LogLevel) : DEFAULT_LOG_LEVEL;
}

const enabled = (level: LogLevel) => RANK[level] <= RANK[logLevel()];

export interface Logger {
  error(message: string, ...details: unknown[]): void;
  warn(message: string, ...details: unknown[]): void;
  info(message: string, ...details: unknown[]): void;
  debug(message: string, ...details: unknown[]): void;
}

/** A logger whose lines begin with the module's bracketed prefix, such as "[SignalR]". */
export function createLogger(prefix: string): Logger {
  const line =
    (level: LogLevel, write: (...args: unknown[]) => void) =>
    (message: string, ...details: unknown[]) => {
      if (enabled(level)) write(`${prefix} ${message}`, ...details);
    };
  return {
    error: line('error', (...args) => console.error(...args)),
    warn: line('warn', (...args) => console.warn(...args)),
    info: line('info', (...args) => console.log(...args)),
    debug: line('debug', (...args) => console.debug(...args)),
  };
}
