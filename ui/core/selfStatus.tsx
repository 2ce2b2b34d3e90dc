// The user's own status: local to this machine, it only colours the dot on the user's own avatar.
import { useSyncExternalStore } from 'react';
import { SELF_STATUSES, STORAGE_KEYS, readSelfStatus, writeItem, type SelfStatus } from './storage';
import { usePalette } from './theme';

export { SELF_STATUSES, type SelfStatus };

export const SELF_STATUS_LABELS: Record<SelfStatus, string> = {
  online: 'В сети',
  idle: 'Не в сети',
  invisible: 'Невидимый',
  dnd: 'Не беспокоить',
};

const listeners = new Set<() => void>();
let current: SelfStatus | null = null;

const snapshot = () => (current ??= readSelfStatus());
const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};

export function setSelfStatus(status: SelfStatus) {
  current = status;
  writeItem(STORAGE_KEYS.selfStatus, status);
  listeners.forEach((listener) => listener());
}

export function useSelfStatus(): [SelfStatus, (status: SelfStatus) => void] {
  return [useSyncExternalStore(subscribe, snapshot), setSelfStatus];
}

export function useSelfStatusColor(status: SelfStatus): string {
  const palette = usePalette();
  return { online: palette.semantic.success, idle: palette.semantic.warning, invisible: '#666', dnd: palette.semantic.error }[status];
}

function StatusRow({ status, active, onSelect }: { status: SelfStatus; active: boolean; onSelect(status: SelfStatus): void }) {
  const color = useSelfStatusColor(status);
  return (
    <button type="button" className={`status-menu-item${active ? ' active' : ''}`} onClick={() => onSelect(status)} data-status={status}>
      <span className="status-dot" style={{ background: color }} />
      {SELF_STATUS_LABELS[status]}
    </button>
  );
}

/** The own-status menu: the four statuses in their fixed order. */
export function SelfStatusMenu({ onClose }: { onClose?: () => void }) {
  const [status, setStatus] = useSelfStatus();
  return (
    <div className="status-menu" role="menu">
      {SELF_STATUSES.map((s) => (
        <StatusRow
          key={s}
          status={s}
          active={s === status}
          onSelect={(next) => {
            setStatus(next);
            onClose?.();
          }}
        />
      ))}
    </div>
  );
}
