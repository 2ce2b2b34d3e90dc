// Who stored each uploaded file, and who still refers to it. A message may name a stored file only
// when its sender stored it; a file goes only when no record of any feature names it any more, so
// deleting a message, post, channel, group or server never deletes a file someone else still shows.
import { nowIso } from './db.js';

const STORED = /^\/uploads\//;
const IDENTIFIER = /^[a-z_]+$/;

export function createFiles(db, uploads) {
  db.migrate('files', ['CREATE TABLE stored_files (path TEXT PRIMARY KEY, owner_id INTEGER NOT NULL, stored_at TEXT NOT NULL)']);
  const record = db.prepare('INSERT OR REPLACE INTO stored_files (path, owner_id, stored_at) VALUES (?, ?, ?)');
  const ownerOf = db.prepare('SELECT owner_id FROM stored_files WHERE path = ?');
  const forget = db.prepare('DELETE FROM stored_files WHERE path = ?');
  const sources = [];
  let references = null; // prepared on first use, once every feature has named its columns

  const remember = (file, ownerId) => {
    if (file) record.run(file.url ?? file, ownerId, nowIso());
    return file;
  };

  return {
    /**
     * Names a column whose values are stored files' paths (each feature, for its own tables); with
     * `key`, the column holds JSON objects and their `key` holds the path.
     */
    referredBy(table, column, key) {
      if (![table, column, key ?? 'none'].every((name) => IDENTIFIER.test(name))) throw new Error(`bad file reference ${table}.${column}`);
      const value = key ? `CASE WHEN json_valid(${column}) THEN json_extract(${column}, '$.${key}') END` : column;
      sources.push(`(SELECT COUNT(*) FROM ${table} WHERE ${value} = @path)`);
      references = null;
    },

    /** uploads.receive() whose file is recorded as `ownerId`'s. */
    async receive(req, options, ownerId) {
      const received = await uploads.receive(req, options);
      remember(received.file, ownerId);
      return received;
    },

    /** uploads.save() recorded as `ownerId`'s; returns the service path. */
    async save(kind, bytes, extension, ownerId) {
      return remember(await uploads.save(kind, bytes, extension), ownerId);
    },

    /**
     * Stores `bytes` as `ownerId`'s and lets `swap(path)` put it in place of an old file, returning the
     * old path; the old file goes once nothing refers to it, the new one if the swap refuses.
     */
    async replace(kind, bytes, extension, ownerId, swap) {
      const path = await this.save(kind, bytes, extension, ownerId);
      let previous;
      try {
        previous = swap(path);
      } catch (error) {
        await this.release(path);
        throw error;
      }
      await this.release(previous);
      return path;
    },

    /** Whether `userId` may name a path in a message: anything but a stored file, or a file they stored. */
    nameableBy: (userId) => (path) => !STORED.test(path) || ownerOf.get(path)?.owner_id === userId,

    /** Deletes each stored file of `paths` that nothing refers to any more. */
    async release(...paths) {
      references ??= db.prepare(`SELECT ${sources.join(' + ')} AS n`);
      for (const path of new Set(paths)) {
        if (typeof path !== 'string' || !STORED.test(path) || references.get({ path }).n > 0) continue;
        forget.run(path);
        await uploads.remove(path);
      }
    },
  };
}
