// A broadcast channel's page: renders useChannelPage (and each post's useComments) only.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { BroadcastChannel, Post } from '../../core/api';
import { Avatar } from '../../core/kit/Avatar';
import { VoicePlayer } from '../kit/Attachments';
import { Composer } from '../kit/Composer';
import { clockTime, type KitMessage } from '../kit/model';
import { ConfirmDialog } from '../../core/kit/Dialog';
import { ChannelSettings } from './ChannelDialogs';
import { replyExcerpt } from './model';
import { useChannelPage, type ChannelPageModel } from './useChannelPage';
import { useComments } from './useComments';
import '../kit/kit.css';
import '../groups/groups.css';
import './channels.css';

/** The voice player of the message kit, fed with a post's audio. */
const voiceMessage = (post: Post) => ({ id: post.id, senderId: post.authorId, attachmentUrl: post.audioUrl, attachmentSize: 0, attachmentType: 'audio', createdAt: post.created_at, text: '' }) as KitMessage;

function Comments({ postId, isOwner, showProfile }: { postId: number; isOwner: boolean; showProfile(userId: number): void }) {
  const vm = useComments(postId);
  return (
    <div className="ch-comments" data-testid="comments">
      {vm.comments === null && <div className="msg-note">Загрузка...</div>}
      {vm.comments?.map((c) => (
        <div key={c.id} className="ch-comment" data-testid="comment">
          <button type="button" className="kit-avatar-button" onClick={() => showProfile(c.userId)} aria-label={c.nickname}>
            <Avatar path={c.avatar} name={c.nickname} fallback="U" size={28} />
          </button>
          <div className="ch-comment-body">
            <div>
              <span className="ch-comment-name">{c.nickname}</span> <span className="msg-muted">{clockTime(c.created_at)}</span>
            </div>
            {c.replyToNickname !== undefined && (
              <div className="ch-comment-quote">
                @{c.replyToNickname} {replyExcerpt(c.replyToText)}
              </div>
            )}
            <div className="ch-comment-text">{c.text}</div>
          </div>
          <button type="button" className="kit-icon-button" title="Ответить" aria-label="Ответить" onClick={() => vm.reply(c)}>
            ↩
          </button>
          {isOwner && (
            <button type="button" className="kit-icon-button" title="Удалить" aria-label="Удалить комментарий" onClick={() => void vm.remove(c.id)}>
              ✕
            </button>
          )}
        </div>
      ))}
      {vm.replyTo && (
        <div className="ch-reply-bar">
          ↩ {vm.replyTo.nickname}
          <button type="button" className="kit-icon-button" aria-label="Отменить ответ" onClick={vm.cancelReply}>
            ✕
          </button>
        </div>
      )}
      <div className="ch-comment-input">
        <input
          className="msg-input"
          placeholder={vm.placeholder}
          value={vm.text}
          onChange={(e) => vm.setText(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && void vm.send()}
        />
        <button type="button" className="msg-button primary" disabled={!vm.text.trim()} onClick={() => void vm.send()} aria-label="Отправить комментарий">
          ➤
        </button>
      </div>
    </div>
  );
}

function PostView({ post, grouped, channel, vm }: { post: Post; grouped: boolean; channel: BroadcastChannel; vm: ChannelPageModel }) {
  const [commentsOpen, setCommentsOpen] = useState(false);
  const name = post.asChannel ? channel.name : post.authorNickname;
  const editing = vm.editing?.id === post.id ? vm.editing : null;
  return (
    <div className={`ch-post${grouped ? ' grouped' : ''}`} data-testid="post" data-post-id={post.id}>
      <div className="ch-post-avatar">
        {!grouped && (
          <button type="button" className="kit-avatar-button" disabled={post.asChannel} onClick={() => vm.showProfile(post.authorId)} aria-label={name}>
            <Avatar path={post.asChannel ? channel.avatar : post.authorAvatar} name={name} fallback="#" size={36} shape={post.asChannel ? 'rounded' : 'circle'} />
          </button>
        )}
      </div>
      <div className="ch-post-body">
        {!grouped && (
          <div className="ch-post-head">
            <span className="ch-post-name">{name}</span>
            {post.asChannel && <span className="ch-badge">КАНАЛ</span>}
            <span className="msg-muted">{clockTime(post.created_at)}</span>
          </div>
        )}
        {editing ? (
          <div className="ch-edit">
            <textarea className="msg-input" rows={3} value={editing.text} onChange={(e) => vm.setEditText(e.target.value)} autoFocus />
            <div className="msg-dialog-actions">
              <button type="button" className="msg-button" onClick={vm.cancelEdit}>
                Отмена
              </button>
              <button type="button" className="msg-button primary" onClick={() => void vm.saveEdit()}>
                Сохранить
              </button>
            </div>
          </div>
        ) : (
          post.text && <div className="ch-post-text">{post.text}</div>
        )}
        {post.audioUrl && <VoicePlayer message={voiceMessage(post)} unlistened={false} />}
        {grouped && <span className="ch-post-time">{clockTime(post.created_at)}</span>}
        {channel.allowComments && (
          <button type="button" className="ch-comment-button" onClick={() => setCommentsOpen((o) => !o)} data-testid="comment-button">
            💬 {commentsOpen ? 'Скрыть' : post.commentCount ?? 0}
          </button>
        )}
        {commentsOpen && <Comments postId={post.id} isOwner={channel.isOwner} showProfile={vm.showProfile} />}
      </div>
      {vm.isOwner && !editing && (
        <div className="kit-hover-actions ch-post-actions">
          <button type="button" title="Редактировать" aria-label="Редактировать" onClick={() => vm.startEdit(post)}>
            ✎
          </button>
          <button type="button" title="Удалить" aria-label="Удалить" onClick={() => vm.askDelete(post.id)}>
            🗑
          </button>
        </div>
      )}
    </div>
  );
}

/**
 * The post list follows its end whenever its last post changes (only the list scrolls, never the
 * page); older posts put in front keep the view where it was.
 */
function useFollowEnd(rows: readonly { key: string }[]) {
  const list = useRef<HTMLDivElement>(null);
  const lastKey = rows.at(-1)?.key;
  const height = useRef(0);
  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    // Rows put in front grow the list above the view: it keeps its place.
    if (element.scrollHeight > height.current && height.current > 0) element.scrollTop += element.scrollHeight - height.current;
    height.current = element.scrollHeight;
  }, [rows.length]);
  useEffect(() => {
    list.current?.scrollTo({ top: list.current.scrollHeight, behavior: 'smooth' });
  }, [lastKey]);
  return list;
}

export function ChannelPage({ slug }: { slug: string }) {
  const vm = useChannelPage(slug);
  const list = useFollowEnd(vm.rows);
  const channel = vm.channel;
  if (vm.state !== 'ready' || !channel) {
    return (
      <div className="kit-screen">
        <div className="ch-state">{vm.state === 'loading' ? 'Загрузка...' : 'Канал не найден'}</div>
      </div>
    );
  }
  return (
    <div className="kit-screen" data-testid="channel-page">
      <header className="kit-header">
        <Avatar path={channel.avatar} name={channel.name} fallback="#" size={40} shape="rounded" />
        <div className="kit-header-text">
          <div className="kit-header-title">{channel.name}</div>
          <div className="kit-header-status" data-testid="channel-subscribers">
            {vm.subscriberLine}
          </div>
        </div>
        <div className="kit-header-buttons">
          {!vm.isOwner && (
            <button type="button" className="msg-button" onClick={() => void vm.toggleSubscription()}>
              {channel.isSubscribed ? 'Отписаться' : 'Подписаться'}
            </button>
          )}
          {vm.isOwner && (
            <button type="button" className="kit-icon-button" title="Настройки" aria-label="Настройки" onClick={() => vm.setSettingsOpen(true)}>
              ⚙
            </button>
          )}
          <div className="kit-attach">
            <button type="button" className="kit-icon-button" title="Меню" aria-label="Меню" onClick={() => vm.setMenuOpen(!vm.menuOpen)}>
              ⋮
            </button>
            {vm.menuOpen && (
              <div className="kit-attach-menu right" role="menu">
                {!vm.isOwner && (
                  <button type="button" role="menuitem" onClick={() => void vm.toggleSubscription()}>
                    {channel.isSubscribed ? 'Отписаться' : 'Подписаться'}
                  </button>
                )}
                {channel.isSubscribed && (
                  <button type="button" role="menuitem" onClick={() => void vm.toggleMute()}>
                    {channel.muted ? 'Включить уведомления' : 'Отключить уведомления'}
                  </button>
                )}
              </div>
            )}
          </div>
          <button type="button" className="kit-icon-button" title="Закрыть" aria-label="Закрыть" onClick={vm.close}>
            ✕
          </button>
        </div>
      </header>
      <div className="ch-posts" data-testid="posts" ref={list}>
        {vm.empty && <div className="ch-state">Нет публикаций</div>}
        {vm.hasOlder && (
          <button type="button" className="msg-button ch-older" disabled={vm.loadingOlder} onClick={() => void vm.loadOlder()}>
            {vm.loadingOlder ? 'Загрузка...' : 'Показать более ранние публикации'}
          </button>
        )}
        {vm.rows.map((row) =>
          row.kind === 'day' ? (
            <div key={row.key} className="kit-day">
              {row.label}
            </div>
          ) : (
            <PostView key={row.key} post={row.post} grouped={row.grouped} channel={channel} vm={vm} />
          ),
        )}
      </div>
      {vm.isOwner && (
        <>
          <div className="ch-as">
            От имени:
            <button type="button" className={`msg-button${vm.asChannel ? ' primary' : ''}`} onClick={() => vm.setAsChannel(true)}>
              Канал
            </button>
            <button type="button" className={`msg-button${vm.asChannel ? '' : ' primary'}`} onClick={() => vm.setAsChannel(false)}>
              Профиль
            </button>
          </div>
          <Composer
            placeholder="Написать публикацию..."
            reply={null}
            cancelReply={() => {}}
            sendText={vm.sendText}
            sendFile={(file, kind, seconds) => kind === 'voice' && void vm.sendVoice(file, seconds ?? 0)}
            onTyping={() => {}}
            attachments={false}
          />
        </>
      )}
      {vm.confirmDelete !== null && (
        <ConfirmDialog
          title="Удалить публикацию?"
          text="Публикация и комментарии к ней будут удалены у всех подписчиков."
          action="Удалить"
          onConfirm={() => void vm.deletePost(vm.confirmDelete ?? 0)}
          onClose={() => vm.askDelete(null)}
        />
      )}
      {vm.settingsOpen && <ChannelSettings channel={channel} onClose={() => vm.setSettingsOpen(false)} onSaved={vm.settingsSaved} onAvatar={vm.avatarChanged} />}
    </div>
  );
}
