// The member picker of the create and add-members dialogs: renders a useMemberPicker model only.
import { Avatar } from '../../core/kit/Avatar';
import type { MemberPicker as Picker, Pickable } from './useMemberPicker';

function Row({ user, picked, onToggle }: { user: Pickable; picked: boolean; onToggle(): void }) {
  return (
    <button type="button" className={`msg-user-row${picked ? ' picked' : ''}`} aria-pressed={picked} onClick={onToggle} data-testid="pick-user">
      <Avatar path={user.avatar} name={user.shown} fallback="U" size={32} />
      <span className="grp-pick-name">{user.shown}</span>
      {picked && <span className="grp-pick-mark">✓</span>}
    </button>
  );
}

export function MemberPicker({ picker, emptyText, autoFocus = false }: { picker: Picker; emptyText: string; autoFocus?: boolean }) {
  const nothing = picker.contacts.length === 0 && picker.users.length === 0;
  return (
    <>
      <input className="msg-input" placeholder="Поиск по никнейму..." value={picker.search} onChange={(e) => picker.setSearch(e.target.value)} autoFocus={autoFocus} />
      {picker.chosen.length > 0 && (
        <div className="grp-chips">
          {picker.chosen.map((u) => (
            <button key={u.id} type="button" className="grp-chip" onClick={() => picker.toggle(u)} title="Убрать">
              {u.shown} ✕
            </button>
          ))}
        </div>
      )}
      <div className="msg-user-list grp-pick-list">
        {picker.contacts.map((u) => (
          <Row key={u.id} user={u} picked={picker.isChosen(u.id)} onToggle={() => picker.toggle(u)} />
        ))}
        {picker.users.length > 0 && <div className="msg-label">Пользователи</div>}
        {picker.users.map((u) => (
          <Row key={u.id} user={u} picked={picker.isChosen(u.id)} onToggle={() => picker.toggle(u)} />
        ))}
        {nothing && <div className="msg-note">{picker.searching || picker.hasContacts ? 'Не найдено' : emptyText}</div>}
      </div>
    </>
  );
}
