// The direct chat screen: renders its view model (useChat) only.
import { useState } from 'react';
import { Avatar } from '../../core/kit/Avatar';
import { TypingIndicator } from '../../core/kit/TypingIndicator';
import { uploadFooter } from '../kit/Composer';
import { ConversationComposer } from '../kit/ConversationComposer';
import { MessageList } from '../kit/MessageList';
import { Dialog } from '../../core/kit/Dialog';
import { useChat, type ChatViewModel } from './useChat';
import { ChatCallPanel } from '../../calls/personal/ChatCallPanel';
import { usePersonalCalls } from '../../calls/usePersonalCalls';
import '../kit/kit.css';

const countWord = (n: number) => `${n} сообщение(й)`;

function ChatDialogs({ vm }: { vm: ChatViewModel }) {
  if (vm.dialog === 'delete')
    return (
      <Dialog title={`Удалить ${countWord(vm.selectedCount)}?`} onClose={() => vm.setDialog(null)} closeMs={300}>
        <div className="msg-dialog-body">
          <div className="msg-dialog-actions">
            <button type="button" className="msg-button" onClick={() => void vm.deleteSelected(false)}>
              Удалить у себя
            </button>
            {vm.allSelectedMine && (
              <button type="button" className="msg-button danger" onClick={() => void vm.deleteSelected(true)}>
                Удалить у всех
              </button>
            )}
          </div>
        </div>
      </Dialog>
    );
  if (vm.dialog === 'forward')
    return (
      <Dialog title={`Переслать ${countWord(vm.selectedCount)}`} onClose={() => vm.setDialog(null)} closeMs={300}>
        <div className="msg-dialog-body">
          <div className="msg-user-list">
            {vm.contacts.length === 0 && <div className="msg-note">Загрузка...</div>}
            {vm.contacts.map((c) => (
              <button key={c.id} type="button" className="msg-user-row" onClick={() => void vm.forwardSelected(c.id, c.nickname)}>
                <Avatar path={c.avatar} name={c.nickname} fallback="U" size={32} />
                {c.displayName || c.nickname}
              </button>
            ))}
          </div>
        </div>
      </Dialog>
    );
  if (vm.dialog === 'clear')
    return (
      <Dialog title={`Очистить диалог с ${vm.title}?`} onClose={() => vm.setDialog(null)} closeMs={300}>
        <div className="msg-dialog-body">
          <div className="msg-note">Это действие нельзя отменить.</div>
          <div className="msg-dialog-actions">
            <button type="button" className="msg-button" onClick={() => void vm.clearChat(false)}>
              Удалить у себя
            </button>
            <button type="button" className="msg-button danger" onClick={() => void vm.clearChat(true)}>
              Удалить у всех
            </button>
          </div>
        </div>
      </Dialog>
    );
  return null;
}

export function Chat({ partnerId, nickname }: { partnerId: number; nickname: string }) {
  const vm = useChat(partnerId, nickname);
  const calls = usePersonalCalls();
  const [menu, setMenu] = useState(false);
  // Both buttons start the same audio call; the camera is switched on in the call.
  const call = () => void calls.startCall(partnerId, nickname);
  return (
    <div className="kit-screen" data-testid="chat">
      <header className="kit-header">
        <button type="button" className="kit-avatar-button" onClick={vm.showProfile} aria-label="Профиль">
          <Avatar path={vm.avatar} name={vm.title} fallback="U" size={40} online={vm.online} />
        </button>
        <div className="kit-header-text">
          <div className="kit-header-title">{vm.title}</div>
          <div className={`kit-header-status${vm.online && !vm.typingText ? ' online' : ''}`} data-testid="chat-status">
            {vm.typingText ? <TypingIndicator text={vm.typingText} /> : vm.status}
          </div>
        </div>
        <div className="kit-header-buttons">
          <button type="button" className="kit-icon-button" title="Позвонить" aria-label="Позвонить" onClick={call}>
            📞
          </button>
          <button type="button" className="kit-icon-button" title="Видеозвонок" aria-label="Видеозвонок" onClick={call}>
            🎥
          </button>
          <button type="button" className="kit-icon-button" title="Профиль" aria-label="Профиль" onClick={vm.showProfile}>
            👤
          </button>
          <div className="kit-attach">
            <button type="button" className="kit-icon-button" title="Меню" aria-label="Меню" onClick={() => setMenu((m) => !m)}>
              ⋮
            </button>
            {menu && (
              <div className="kit-attach-menu right" role="menu">
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => {
                    setMenu(false);
                    vm.setDialog('clear');
                  }}
                >
                  Очистить диалог
                </button>
              </div>
            )}
          </div>
          <button type="button" className="kit-icon-button" title="Закрыть" aria-label="Закрыть" onClick={vm.close}>
            ✕
          </button>
        </div>
      </header>
      <ChatCallPanel partnerId={partnerId} />
      <MessageList
        rows={vm.rows}
        ownId={vm.ownId}
        variant="direct"
        actions={vm.actions}
        selected={vm.selected}
        fading={vm.fading}
        footer={uploadFooter(vm.uploads)}
      />
      {vm.selectedCount > 0 && (
        <div className="kit-selection-bar">
          <span>{vm.selectedCount} выбрано</span>
          <button type="button" className="msg-button" onClick={vm.clearSelection}>
            Отменить
          </button>
          {vm.selectedCount === 1 && (
            <button type="button" className="msg-button" onClick={vm.replyToSelected}>
              Ответить
            </button>
          )}
          <button type="button" className="msg-button" onClick={() => vm.setDialog('forward')}>
            Переслать
          </button>
          <button type="button" className="msg-button danger" onClick={() => vm.setDialog('delete')}>
            Удалить
          </button>
        </div>
      )}
      <ConversationComposer vm={vm} placeholder="Написать сообщение..." showComposer={vm.selectedCount === 0} />
      <ChatDialogs vm={vm} />
    </div>
  );
}
