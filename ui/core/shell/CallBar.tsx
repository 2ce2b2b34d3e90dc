// The bar at the top of the main column while a call or a voice channel is on: a click goes to it,
// the disconnect button ends it.
import { usePalette } from '../theme';
import { useShell } from './ShellContext';

export function CallBar() {
  const shell = useShell();
  const palette = usePalette();
  const { activeSessionId, callPartner, voiceChannel } = shell.call;
  if (!activeSessionId && !voiceChannel) return null;

  const label = voiceChannel ? `${voiceChannel.channelName} · ${voiceChannel.serverName}` : callPartner?.nickname ?? 'Звонок';
  const open = () => {
    if (voiceChannel) shell.openServer(voiceChannel.serverId);
    else if (callPartner) shell.openChat(callPartner.id, callPartner.nickname);
    else shell.openCallView('');
  };
  const disconnect = () => {
    if (activeSessionId) {
      shell.hub.invoke('CallEnd', activeSessionId).catch(() => {});
      shell.updateCall({ activeSessionId: null, callPartner: null });
    } else if (voiceChannel) {
      shell.hub.invoke('LeaveVoiceChannel', voiceChannel.channelId).catch(() => {});
      shell.setVoiceChannel(null);
    }
  };

  return (
    <div className="call-bar" role="button" tabIndex={0} onClick={open} style={{ background: palette.accent.subtle, borderBottom: `1px solid ${palette.border.default}` }}>
      <span className="call-bar-dot" style={{ background: palette.semantic.success }} />
      <span className="call-bar-label" style={{ color: palette.text.primary }}>
        {label}
      </span>
      <button
        type="button"
        className="call-bar-disconnect"
        title="Отключиться"
        aria-label="Отключиться"
        style={{ background: palette.semantic.error }}
        onClick={(event) => {
          event.stopPropagation();
          disconnect();
        }}
      >
        ✕
      </button>
    </div>
  );
}
