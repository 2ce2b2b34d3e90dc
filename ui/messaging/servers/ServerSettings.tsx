// Server settings for the owner: overview, categories, channels, members and the danger zone.
import { useRef, useState } from 'react';
import { Avatar } from '../../core/kit/Avatar';
import { AvatarCropDialog } from '../../core/kit/avatarCrop/AvatarCropDialog';
import { Dialog } from '../../core/kit/Dialog';
import { channelTree } from './model';
import { useServerSettings, type ServerSettingsModel, type SettingsSection } from './useServerSettings';

const SECTIONS: [SettingsSection, string][] = [
  ['overview', 'Обзор'],
  ['categories', 'Категории'],
  ['channels', 'Каналы'],
  ['members', 'Участники'],
  ['danger', 'Опасная зона'],
];

function NameForm({ initial, placeholder, action, onSubmit }: { initial?: string; placeholder: string; action: string; onSubmit(value: string): unknown }) {
  const [value, setValue] = useState(initial ?? '');
  return (
    <div className="srv-settings-row">
      <input className="msg-input" placeholder={placeholder} value={value} onChange={(e) => setValue(e.target.value)} />
      <button
        type="button"
        className="msg-button primary"
        onClick={() => {
          void onSubmit(value);
          if (initial === undefined) setValue('');
        }}
      >
        {action}
      </button>
    </div>
  );
}

function Overview({ m }: { m: ServerSettingsModel }) {
  const server = m.server!;
  const picker = useRef<HTMLInputElement>(null);
  const textChannels = server.channels.filter((c) => c.type === 'text');
  return (
    <>
      <button type="button" className="srv-avatar-button" onClick={() => picker.current?.click()} aria-label="Аватар сервера">
        <Avatar path={server.avatar} name={server.name} fallback="S" size={72} shape="rounded" />
      </button>
      <input ref={picker} type="file" hidden accept="image/jpeg,image/png,image/webp,image/gif" onChange={(e) => e.target.files?.[0] && m.pickAvatar(e.target.files[0])} />
      <label className="msg-label">
        Название сервера
        <NameForm initial={server.name} placeholder="Мой сервер" action="Сохранить" onSubmit={m.rename} />
      </label>
      <label className="msg-label">
        Ссылка-приглашение
        <div className="srv-settings-row">
          <input className="msg-input" readOnly value={m.inviteLink} />
          <button type="button" className="msg-button" onClick={() => void m.copyInvite()}>
            Копировать
          </button>
        </div>
      </label>
      <label className="msg-label">
        Приветственный канал
        <select className="msg-input" value={server.welcomeChannelId ?? 0} onChange={(e) => void m.setWelcome(Number(e.target.value))}>
          <option value={0}>Не выбран</option>
          {textChannels.map((c) => (
            <option key={c.id} value={c.id}>
              # {c.name}
            </option>
          ))}
        </select>
        <span className="msg-muted">Новые участники увидят приветствие в этом канале</span>
      </label>
      <div className="srv-counters">
        <div>Участники: {server.members.length}</div>
        <div>Каналы: {server.channels.length}</div>
        <div>Категории: {server.categories?.length ?? 0}</div>
      </div>
      {m.avatarFile && <AvatarCropDialog file={m.avatarFile} title="Аватар сервера" onClose={() => m.pickAvatar(null)} onConfirm={m.uploadAvatar} />}
    </>
  );
}

function Categories({ m }: { m: ServerSettingsModel }) {
  const tree = channelTree(m.server);
  return (
    <>
      <div>
        <b>Категории каналов</b>
        <div className="msg-muted">Группируйте текстовые и голосовые каналы по категориям</div>
      </div>
      <label className="msg-label">
        Новая категория
        <NameForm placeholder="Например: Разработка" action="Создать" onSubmit={m.createCategory} />
      </label>
      {tree.categories.length === 0 && <div className="msg-note">Категорий пока нет. Создайте первую!</div>}
      {tree.categories.map(({ category, channels }) => (
        <div key={category.id}>
          <div className="srv-settings-row">
            <b style={{ flex: 1 }}>{category.name}</b>
            <span className="msg-muted">{channels.length} кан.</span>
            <button type="button" className="msg-button" onClick={() => void m.deleteCategory(category.id)}>
              Удалить
            </button>
          </div>
          {channels.map((c) => (
            <div key={c.id} className="srv-settings-row">
              <span style={{ flex: 1 }}>
                {c.type === 'text' ? '#' : '🔊'} {c.name}
              </span>
              <button type="button" className="msg-button" onClick={() => void m.deleteChannel(c.id)}>
                Удалить
              </button>
            </div>
          ))}
        </div>
      ))}
    </>
  );
}

function Channels({ m }: { m: ServerSettingsModel }) {
  const tree = channelTree(m.server);
  const [name, setName] = useState('');
  const [type, setType] = useState<'text' | 'voice'>('text');
  const [category, setCategory] = useState(0);
  const list = (title: string, channels: typeof tree.text) =>
    channels.length > 0 && (
      <div>
        <div className="msg-muted">{title}</div>
        {channels.map((c) => (
          <div key={c.id} className="srv-settings-row">
            <span style={{ flex: 1 }}>{c.name}</span>
            <button type="button" className="msg-button" onClick={() => void m.deleteChannel(c.id)}>
              Удалить
            </button>
          </div>
        ))}
      </div>
    );
  return (
    <>
      <div>
        <b>Каналы сервера</b>
        <div className="msg-muted">Текстовые и голосовые каналы для общения</div>
      </div>
      <label className="msg-label">
        Новый канал
        <div className="srv-settings-row">
          <input className="msg-input" placeholder="Название канала" value={name} onChange={(e) => setName(e.target.value)} />
          <select className="msg-input" value={type} onChange={(e) => setType(e.target.value === 'voice' ? 'voice' : 'text')}>
            <option value="text">Текстовый</option>
            <option value="voice">Голосовой</option>
          </select>
          <select className="msg-input" value={category} onChange={(e) => setCategory(Number(e.target.value))}>
            <option value={0}>Без категории</option>
            {tree.categories.map(({ category: c }) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
          <button
            type="button"
            className="msg-button primary"
            onClick={() => {
              void m.createChannel(name, type, category || null);
              setName('');
            }}
          >
            Создать
          </button>
        </div>
      </label>
      {list('Текстовые каналы', tree.text)}
      {list('Голосовые каналы', tree.voice)}
      {tree.text.length + tree.voice.length === 0 && <div className="msg-note">Все каналы распределены по категориям</div>}
    </>
  );
}

function Members({ m }: { m: ServerSettingsModel }) {
  const members = m.server!.members;
  return (
    <>
      <div>
        <b>Участники сервера</b>
        <div className="msg-muted">{members.length} участников на этом сервере</div>
      </div>
      {members.map((member) => (
        <div key={member.id} className="srv-settings-row">
          <Avatar path={member.avatar} name={member.nickname} fallback="U" size={32} />
          <span style={{ flex: 1 }}>
            {member.nickname}
            {member.role === 'owner' && <span className="srv-badge">ВЛАДЕЛЕЦ</span>}
            <div className="msg-muted">{member.role === 'owner' ? 'Owner' : 'Member'}</div>
          </span>
        </div>
      ))}
    </>
  );
}

function Danger({ m }: { m: ServerSettingsModel }) {
  const [confirming, setConfirming] = useState(false);
  return (
    <>
      <div className="msg-muted">Необратимые действия. Будьте осторожны</div>
      <div>
        <b>Удалить сервер</b>
        <div className="msg-muted">Все каналы, сообщения и участники будут удалены навсегда</div>
      </div>
      {confirming ? (
        <div className="srv-settings-row">
          <button type="button" className="msg-button danger" onClick={() => void m.deleteServer()}>
            Подтвердить
          </button>
          <button type="button" className="msg-button" onClick={() => setConfirming(false)}>
            Отмена
          </button>
        </div>
      ) : (
        <button type="button" className="msg-button danger" onClick={() => setConfirming(true)}>
          Удалить
        </button>
      )}
    </>
  );
}

export function ServerSettings({ serverId, onClose, onChanged }: { serverId: number; onClose(): void; onChanged(): void }) {
  const m = useServerSettings(serverId, onChanged, onClose);
  return (
    <Dialog title="Настройки сервера" onClose={onClose} closeMs={250} width={760}>
      <div className="srv-settings">
        <nav className="srv-settings-menu">
          {SECTIONS.map(([id, label]) => (
            <button key={id} type="button" className={`${m.section === id ? 'active' : ''}${id === 'danger' ? ' danger' : ''}`} onClick={() => m.setSection(id)}>
              {label}
            </button>
          ))}
        </nav>
        <div className="srv-settings-body">
          {m.result && <div className="srv-result">{m.result}</div>}
          {!m.server && <div className="msg-note">Загрузка...</div>}
          {m.server && m.section === 'overview' && <Overview m={m} />}
          {m.server && m.section === 'categories' && <Categories m={m} />}
          {m.server && m.section === 'channels' && <Channels m={m} />}
          {m.server && m.section === 'members' && <Members m={m} />}
          {m.server && m.section === 'danger' && <Danger m={m} />}
        </div>
      </div>
    </Dialog>
  );
}
