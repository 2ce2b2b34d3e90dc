// The server view: sidebar with the channel tree and voice participants, the text channel with the
// message kit, the voice channel area, and the owner's dialogs. Renders its view model only.
import type { ServerChannel } from '../../core/api';
import { Avatar } from '../../core/kit/Avatar';
import { uploadFooter } from '../kit/Composer';
import { ConversationComposer } from '../kit/ConversationComposer';
import { MessageList } from '../kit/MessageList';
import { CreateChannelDialog } from './CreateChannelDialog';
import { ServerSettings } from './ServerSettings';
import { useServerView, type ServerViewModel } from './useServerView';
import '../kit/kit.css';
import './servers.css';
import { useRoom } from '../../calls/useRoom';
import { voiceChannelParticipants } from '../../calls/model';
import { ChannelMusic } from '../../calls/music/ChannelMusic';
import { useChannelMusic } from '../../calls/music/useChannelMusic';
import { CallView } from '../../calls/view/CallView';
import { useCallView } from '../../calls/view/useCallView';

const NO_SELECTION = new Set<number>();

function ChannelRow({ vm, channel }: { vm: ServerViewModel; channel: ServerChannel }) {
  const people = vm.participants.get(channel.id) ?? [];
  return (
    <div className="srv-channel-wrap">
      <button
        type="button"
        className={`srv-channel${vm.selected?.id === channel.id ? ' active' : ''}`}
        data-channel-id={channel.id}
        onClick={() => void vm.selectChannel(channel)}
      >
        <span className="srv-channel-icon" aria-hidden="true">
          {channel.type === 'text' ? '#' : '🔊'}
        </span>
        {channel.name}
      </button>
      {channel.type === 'voice' &&
        people.map((p) => (
          <button key={p.userId} type="button" className="srv-participant" onClick={() => vm.showProfile(p.userId)}>
            <Avatar path={p.avatar} name={p.nickname} fallback="U" size={20} />
            {p.nickname}
          </button>
        ))}
    </div>
  );
}

function Heading({ vm, title, categoryId, categoryName }: { vm: ServerViewModel; title: string; categoryId: number | null; categoryName: string | null }) {
  return (
    <div className="srv-heading">
      <span>{title}</span>
      {vm.isOwner && (
        <button type="button" aria-label="Создать канал" title="Создать канал" onClick={() => vm.openCreateChannel(categoryId, categoryName)}>
          +
        </button>
      )}
    </div>
  );
}

function Sidebar({ vm }: { vm: ServerViewModel }) {
  const { tree } = vm;
  return (
    <aside className="srv-sidebar">
      <div className="srv-name">
        <span>{vm.server?.name.toUpperCase()}</span>
        {vm.isOwner && (
          <button type="button" aria-label="Настройки сервера" title="Настройки сервера" onClick={() => vm.setSettingsOpen(true)}>
            ⚙
          </button>
        )}
      </div>
      <div className="srv-tree">
        {tree.categories.map(({ category, channels }) => (
          <div key={category.id}>
            <Heading vm={vm} title={category.name} categoryId={category.id} categoryName={category.name} />
            {channels.map((c) => (
              <ChannelRow key={c.id} vm={vm} channel={c} />
            ))}
          </div>
        ))}
        {tree.headings && <Heading vm={vm} title="Текстовые каналы" categoryId={null} categoryName={null} />}
        {tree.text.map((c) => (
          <ChannelRow key={c.id} vm={vm} channel={c} />
        ))}
        {tree.headings && <Heading vm={vm} title="Голосовые каналы" categoryId={null} categoryName={null} />}
        {tree.voice.map((c) => (
          <ChannelRow key={c.id} vm={vm} channel={c} />
        ))}
        {!tree.headings && vm.isOwner && <Heading vm={vm} title="" categoryId={null} categoryName={null} />}
      </div>
      {vm.joinedId !== null && (
        <button type="button" className="msg-button danger srv-disconnect" onClick={() => void vm.disconnect()}>
          Отключиться
        </button>
      )}
    </aside>
  );
}

function TextChannel({ vm, channel }: { vm: ServerViewModel; channel: ServerChannel }) {
  return (
    <div className="kit-screen">
      <header className="kit-header">
        <div className="kit-header-title"># {channel.name}</div>
      </header>
      <MessageList
        rows={vm.rows}
        ownId={vm.ownId}
        variant="channel"
        actions={vm.actions}
        selected={NO_SELECTION}
        footer={uploadFooter(vm.uploads)}
      />
      <ConversationComposer vm={vm} placeholder={`Message #${channel.name}`} />
    </div>
  );
}

function VoiceChannel({ vm, channel }: { vm: ServerViewModel; channel: ServerChannel }) {
  const people = vm.participants.get(channel.id) ?? [];
  return (
    <div className="srv-voice">
      <div className="srv-voice-icon" aria-hidden="true">
        🔊
      </div>
      <div className="srv-voice-name">{channel.name}</div>
      {people.length === 0 ? (
        <div className="msg-muted">Никого нет</div>
      ) : (
        <div className="srv-voice-people">
          {people.map((p) => (
            <span key={p.userId} className="srv-participant">
              <Avatar path={p.avatar} name={p.nickname} fallback="U" size={28} />
              {p.nickname}
            </span>
          ))}
        </div>
      )}
      {vm.joinedId !== channel.id && <div className="msg-muted">Нажмите на канал слева чтобы подключиться</div>}
    </div>
  );
}

/** The call view of the joined voice channel. */
function JoinedVoiceChannel({ vm, channel }: { vm: ServerViewModel; channel: ServerChannel }) {
  const { state } = useRoom();
  const members = vm.server?.members ?? [];
  const participants = voiceChannelParticipants(vm.participants.get(channel.id) ?? [], vm.ownId, { ...state, avatar: vm.ownAvatar ?? undefined }, (id) => members.find((m) => m.id === id)?.avatar ?? undefined);
  const call = useCallView({ title: channel.name, participants, ownId: vm.ownId, onDisconnect: vm.disconnect, onScreenShareChange: vm.screenShareChanged });
  const music = useChannelMusic(channel.id, vm.server?.channelMusic?.[String(channel.id)] ?? null);
  return <CallView vm={call} music={{ panel: <ChannelMusic music={music} />, open: music.openPicker, playing: music.state.entry !== null }} />;
}

export function ServerView({ serverId }: { serverId: number }) {
  const vm = useServerView(serverId);
  if (!vm.server) return <div className="srv-loading">Загрузка...</div>;
  const channel = vm.selected;
  return (
    <div className="srv" data-testid="server-view">
      <Sidebar vm={vm} />
      <section className="srv-content">
        {!channel && <div className="srv-empty">Выберите канал</div>}
        {channel?.type === 'text' && <TextChannel key={channel.id} vm={vm} channel={channel} />}
        {channel?.type === 'voice' && (vm.joinedId === channel.id ? <JoinedVoiceChannel vm={vm} channel={channel} /> : <VoiceChannel vm={vm} channel={channel} />)}
      </section>
      {vm.createChannelIn && <CreateChannelDialog serverId={serverId} {...vm.createChannelIn} onClose={vm.closeCreateChannel} onCreated={() => void vm.reload()} />}
      {vm.settingsOpen && <ServerSettings serverId={serverId} onClose={() => vm.setSettingsOpen(false)} onChanged={() => void vm.reload()} />}
    </div>
  );
}
