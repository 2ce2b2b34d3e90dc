// The full-screen view of a personal call: the user and, while connected, the partner.
import { useShell } from '../../core/session/ShellContext';
import { useCallState } from '../useCallState';
import { usePersonalCalls } from '../usePersonalCalls';
import { personalCallParticipants } from '../model';
import { useRoom } from '../useRoom';
import { CallView } from './CallView';
import { useCallView } from './useCallView';

export function PersonalCallView() {
  const shell = useShell();
  const call = useCallState();
  const calls = usePersonalCalls();
  const { state } = useRoom();
  const partner = call.callPartner;
  const partnerName = call.outgoingCall?.nickname || call.incomingCall?.caller_nickname || partner?.nickname || '';
  const participants = personalCallParticipants({
    me: { id: shell.user.id, nickname: shell.user.nickname, avatar: shell.user.avatar ?? undefined },
    partner: partner && { id: partner.userId, nickname: partner.nickname },
    partnerName,
    connected: state.status === 'connected',
    isMuted: state.isMuted,
    isCameraOff: state.isCameraOff,
    isSpeakingLocal: state.isSpeakingLocal,
    isSpeakingRemote: state.isSpeakingRemote,
    partnerCameraOn: state.remoteStream !== null,
  });
  const vm = useCallView({
    title: partnerName || 'Звонок',
    participants,
    ownId: shell.user.id,
    onDisconnect: calls.hangUp,
    onMinimise: partner ? () => shell.openChat(partner.userId, partner.nickname) : undefined,
  });
  return <CallView vm={vm} />;
}
