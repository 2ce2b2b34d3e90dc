// The profile card of any user (the own one offers no actions); renders useProfileCard only.
import { Avatar } from '../../core/kit/Avatar';
import { useAnimatedClose } from '../../core/kit/Dialog';
import { useProfileCard, type ProfileCardProps } from './useProfileCard';
import '../../core/kit/dialog.css';
import './contacts.css';

export const PROFILE_CARD_CLOSE_MS = 300;

export function ProfileCard(props: ProfileCardProps) {
  const { closing, close } = useAnimatedClose(props.onClose, PROFILE_CARD_CLOSE_MS);
  const vm = useProfileCard({ ...props, onClose: close });
  return (
    <div className={`profile-card-layer${closing ? ' closing' : ''}`} onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="profile-card-box" role="dialog" aria-label="Профиль" data-profile={props.userId}>
        {vm.loading && <div className="msg-note">Загрузка...</div>}
        {vm.missing && <div className="msg-note">Пользователь не найден</div>}
        {vm.user && (
          <>
            <Avatar path={vm.user.avatar} name={vm.user.nickname} fallback="U" size={84} />
            <div className="profile-card-nick">{vm.user.nickname}</div>
            <div className="profile-card-id">ID: {vm.user.id}</div>
            {vm.own ? (
              <div className="msg-note">Это ваш профиль</div>
            ) : (
              <div className="profile-card-actions">
                <button type="button" className="msg-button primary" onClick={vm.openChat}>
                  Написать сообщение
                </button>
                <button type="button" className="msg-button" onClick={vm.call}>
                  Позвонить
                </button>
                {!vm.friend && (
                  <button type="button" className="msg-button" disabled={vm.busy} onClick={() => void vm.addFriend()}>
                    Добавить в друзья
                  </button>
                )}
                {vm.confirmingBlock ? (
                  <div className="profile-card-confirm">
                    <span>
                      Заблокировать <strong>{vm.user.nickname}</strong>? Он не сможет писать вам и звонить. Разблокировать можно в настройках приватности.
                    </span>
                    <div className="profile-card-confirm-buttons">
                      <button type="button" className="msg-button" onClick={vm.cancelBlock}>
                        Отмена
                      </button>
                      <button type="button" className="msg-button danger" onClick={() => void vm.block()}>
                        Заблокировать
                      </button>
                    </div>
                  </div>
                ) : (
                  <button type="button" className="msg-button" disabled={vm.busy} onClick={vm.askBlock}>
                    Заблокировать
                  </button>
                )}
                <div className={`profile-card-result${vm.result?.error ? ' error' : ''}`} role="status">
                  {vm.result?.text}
                </div>
              </div>
            )}
          </>
        )}
      </div>
    </div>
  );
}
