// The group chat screen: renders its view model (useGroupChat) only.
import { Avatar } from '../../core/kit/Avatar';
import { TypingIndicator } from '../../core/kit/TypingIndicator';
import { uploadFooter } from '../kit/Composer';
import { ConversationComposer } from '../kit/ConversationComposer';
import { MessageList } from '../kit/MessageList';
import { GroupSettings } from './GroupSettings';
import { useGroupChat } from './useGroupChat';
import '../kit/kit.css';
import './groups.css';

const NO_SELECTION: ReadonlySet<number> = new Set();

export function GroupChat({ groupId }: { groupId: number }) {
  const vm = useGroupChat(groupId);
  return (
    <div className="kit-screen" data-testid="group-chat">
      <header className="kit-header">
        <Avatar path={vm.group?.avatar} name={vm.group?.name} fallback="G" size={40} shape="rounded" />
        <div className="kit-header-text">
          <div className="kit-header-title">{vm.title}</div>
          <div className="kit-header-status" data-testid="group-status">
            {vm.typingText ? <TypingIndicator text={vm.typingText} /> : vm.status}
          </div>
        </div>
        <div className="kit-header-buttons">
          {vm.isMember && (
            <button type="button" className="kit-icon-button" title="Настройки группы" aria-label="Настройки группы" onClick={() => vm.setSettingsOpen(true)}>
              ⚙
            </button>
          )}
          <button type="button" className="kit-icon-button" title="Закрыть" aria-label="Закрыть" onClick={vm.close}>
            ✕
          </button>
        </div>
      </header>
      <MessageList rows={vm.rows} ownId={vm.ownId} variant="group" actions={vm.actions} selected={NO_SELECTION} footer={uploadFooter(vm.uploads)} />
      <ConversationComposer vm={vm} placeholder="Написать сообщение..." showComposer={vm.isMember} />
      {vm.group && !vm.isMember && (
        <div className="grp-join-bar">
          {vm.canJoin ? (
            <button type="button" className="msg-button primary" disabled={vm.joining} onClick={() => void vm.join()}>
              Вступить в группу
            </button>
          ) : (
            <span className="msg-muted">Только по приглашению администратора</span>
          )}
        </div>
      )}
      {vm.settingsOpen && vm.group && (
        <GroupSettings group={vm.group} members={vm.members} onClose={() => vm.setSettingsOpen(false)} onChanged={vm.changed} onGone={vm.gone} />
      )}
    </div>
  );
}
