// SQLite storage. Each feature owns its tables and lists its schema as numbered steps; a step runs
// once per database, so a feature grows by appending steps, never by editing old ones.
import Database from 'better-sqlite3';

export function openDatabase(file) {
  const db = new Database(file);
  if (file !== ':memory:') db.pragma('journal_mode = WAL');
  db.pragma('foreign_keys = ON');
  db.pragma('busy_timeout = 5000');
  db.exec('CREATE TABLE IF NOT EXISTS schema_steps (feature TEXT NOT NULL, step INTEGER NOT NULL, PRIMARY KEY (feature, step))');

  const done = db.prepare('SELECT 1 FROM schema_steps WHERE feature = ? AND step = ?');
  const record = db.prepare('INSERT INTO schema_steps (feature, step) VALUES (?, ?)');
  /** Applies the feature's schema steps that this database has not seen yet. */
  db.migrate = (feature, steps) => {
    steps.forEach((sql, step) => {
      if (done.get(feature, step)) return;
      db.transaction(() => {
        db.exec(sql);
        record.run(feature, step);
      })();
    });
  };
  return db;
}

/** Current time as ISO-8601 text, the form every answer uses. */
export const nowIso = () => new Date().toISOString();
