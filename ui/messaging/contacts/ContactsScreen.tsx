// The contacts screen ("Контакты"): renders useContactsScreen only.
import { Avatar } from '../../core/kit/Avatar';
import type { Contact, UserSummary } from '../../core/api';
import { AddContactDialog, DeleteContactDialog, RenameContactDialog } from './ContactDialogs';
import { contactName, contactSubtitle } from './model';
import { useContactsScreen, type ContactsScreenModel } from './useContactsScreen';
import '../../core/kit/dialog.css';
import './contacts.css';

function ContactRow({ contact, vm }: { contact: Contact; vm: ContactsScreenModel }) {
  const name = contactName(contact);
  const menuOpen = vm.menuFor === contact.id;
  return (
    <div className="contacts-row" data-contact={contact.id} onClick={() => vm.openProfile(contact)}>
      <Avatar path={contact.avatar} name={name} fallback="U" size={42} online={vm.isOnline(contact)} />
      <div className="contacts-row-names">
        <span className="contacts-row-name">{name}</span>
        <span className="contacts-row-sub">{contactSubtitle(contact)}</span>
      </div>
      <div className="contacts-row-actions" onClick={(event) => event.stopPropagation()}>
        <button type="button" className="contacts-icon-button" title="Написать" aria-label="Написать" onClick={() => vm.openChat(contact)}>
          <svg width="17" height="17" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
            <path d="M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z" />
          </svg>
        </button>
        <button type="button" className="contacts-icon-button" title="Позвонить" aria-label="Позвонить" onClick={() => vm.call(contact)}>
          <svg width="17" height="17" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
            <path d="M22 16.9v3a2 2 0 0 1-2.2 2 19.8 19.8 0 0 1-8.6-3.1 19.5 19.5 0 0 1-6-6A19.8 19.8 0 0 1 2.1 4.2 2 2 0 0 1 4.1 2h3a2 2 0 0 1 2 1.7c.1.9.4 1.8.7 2.7a2 2 0 0 1-.5 2.1L8 9.8a16 16 0 0 0 6 6l1.3-1.3a2 2 0 0 1 2.1-.4c.9.3 1.8.6 2.7.7a2 2 0 0 1 1.7 2z" />
          </svg>
        </button>
        <div className="contacts-menu-anchor">
          <button type="button" className="contacts-icon-button" title="Ещё" aria-label="Ещё" aria-expanded={menuOpen} onClick={() => vm.toggleMenu(contact.id)}>
            ⋯
          </button>
          {menuOpen && (
            <div className="contacts-menu" role="menu">
              <button type="button" role="menuitem" onClick={() => vm.openRename(contact)}>
                Переименовать
              </button>
              <button type="button" role="menuitem" className="danger" onClick={() => vm.openDelete(contact)}>
                Удалить
              </button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

function FoundRow({ user, vm }: { user: UserSummary; vm: ContactsScreenModel }) {
  const busy = vm.isAdding(user.id);
  return (
    <div className="contacts-row found" data-found={user.id} onClick={() => vm.openUserProfile(user.id)}>
      <Avatar path={user.avatar} name={user.nickname} fallback="U" size={42} />
      <div className="contacts-row-names">
        <span className="contacts-row-name">{user.nickname}</span>
        <span className="contacts-row-sub">Не в ваших контактах</span>
      </div>
      <button
        type="button"
        className="msg-button primary"
        disabled={busy}
        onClick={(event) => {
          event.stopPropagation();
          void vm.addFound(user);
        }}
      >
        {busy ? '...' : '+ Добавить'}
      </button>
    </div>
  );
}

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="contacts-section">
      <h3 className="contacts-section-title">{title}</h3>
      {children}
    </section>
  );
}

export function ContactsScreen() {
  const vm = useContactsScreen();
  return (
    <div className="contacts-screen">
      <header className="contacts-head">
        <div>
          <h2>Контакты</h2>
          <div className="contacts-count">
            {vm.totalText}
            {vm.onlineCount > 0 && (
              <span className="contacts-online">
                <span className="contacts-online-dot" />
                {vm.onlineCount} в сети
              </span>
            )}
          </div>
        </div>
        <button type="button" className="msg-button primary" onClick={vm.openAdd}>
          Добавить контакт
        </button>
      </header>
      <input className="msg-input contacts-search" placeholder="Поиск среди контактов" value={vm.search} onChange={(e) => vm.setSearch(e.target.value)} />
      <div className="contacts-scroll">
        {vm.friendRequests.requests.length > 0 && (
          <Section title={`Заявки в друзья · ${vm.friendRequests.requests.length}`}>
            {vm.friendRequests.requests.map((request) => (
              <div key={request.id} className="contacts-row" data-request={request.id} onClick={() => vm.openUserProfile(request.user.id)}>
                <Avatar path={request.user.avatar} name={request.user.nickname} fallback="U" size={42} />
                <div className="contacts-row-names">
                  <span className="contacts-row-name">{request.user.nickname}</span>
                  <span className="contacts-row-sub">Хочет добавить вас в друзья</span>
                </div>
                <div className="contacts-row-actions" onClick={(event) => event.stopPropagation()}>
                  <button type="button" className="msg-button primary" disabled={vm.friendRequests.busy === request.id} onClick={() => vm.friendRequests.accept(request)}>
                    Принять
                  </button>
                  <button type="button" className="msg-button" disabled={vm.friendRequests.busy === request.id} onClick={() => vm.friendRequests.decline(request)}>
                    Отклонить
                  </button>
                </div>
              </div>
            ))}
          </Section>
        )}
        {vm.total === 0 && !vm.searching ? (
          <div className="contacts-empty">
            <div className="contacts-empty-title">У вас ещё нет контактов</div>
            <div className="msg-muted">Добавьте первого контакта, чтобы быстро открывать диалоги</div>
            <button type="button" className="msg-button primary" onClick={vm.openAdd}>
              Добавить контакт
            </button>
          </div>
        ) : vm.searching ? (
          <>
            {vm.matches.map((c) => (
              <ContactRow key={c.id} contact={c} vm={vm} />
            ))}
            {vm.found.length > 0 && (
              <Section title="Найдено в ZORVANE">
                {vm.found.map((u) => (
                  <FoundRow key={u.id} user={u} vm={vm} />
                ))}
              </Section>
            )}
            {vm.nothingFound && (
              <div className="contacts-empty">
                <div className="contacts-empty-title">Среди контактов нет совпадений</div>
                <div className="msg-muted">Попробуйте добавить пользователя по никнейму</div>
              </div>
            )}
          </>
        ) : (
          <>
            {vm.onlineList.length > 0 && (
              <Section title={`В сети · ${vm.onlineList.length}`}>
                {vm.onlineList.map((c) => (
                  <ContactRow key={c.id} contact={c} vm={vm} />
                ))}
              </Section>
            )}
            <Section title="Все контакты">
              {vm.all.map((c) => (
                <ContactRow key={c.id} contact={c} vm={vm} />
              ))}
            </Section>
          </>
        )}
      </div>
      {vm.dialog?.kind === 'add' && <AddContactDialog onClose={vm.closeDialog} />}
      {vm.dialog?.kind === 'rename' && <RenameContactDialog contact={vm.dialog.contact} onClose={vm.closeDialog} />}
      {vm.dialog?.kind === 'delete' && <DeleteContactDialog contact={vm.dialog.contact} onClose={vm.closeDialog} />}
    </div>
  );
}
