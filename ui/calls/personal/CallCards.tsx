// The cards over the content while an invitation rings here (incoming) or at the partner (outgoing),
// each with its tone for as long as it shows.
import { useEffect, useState } from 'react';
import { startRingback, startRingtone, stopAllTones } from '../callTones';
import { useCallState } from '../useCallState';
import { usePersonalCalls } from '../usePersonalCalls';
import './personalCall.css';

const initial = (name: string) => (name.trim()[0] ?? '?').toUpperCase();

/** A value that steps through `0..count-1` every `ms` while mounted. */
function useTicker(count: number, ms: number): number {
  const [step, setStep] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setStep((s) => (s + 1) % count), ms);
    return () => clearInterval(timer);
  }, [count, ms]);
  return step;
}

function useTone(start: () => void) {
  useEffect(() => {
    start();
    return stopAllTones;
  }, [start]);
}

function IncomingCallCard({ nickname }: { nickname: string }) {
  const calls = usePersonalCalls();
  const pulse = useTicker(2, 800);
  useTone(startRingtone);
  return (
    <div className="call-card" data-testid="incoming-call" role="dialog" aria-label="Входящий звонок">
      <div className={`call-card-avatar${pulse ? ' pulse' : ''}`}>{initial(nickname)}</div>
      <div className="call-card-name">{nickname}</div>
      <div className="call-card-line">Входящий звонок...</div>
      <div className="call-card-buttons">
        <button type="button" className="call-card-button reject" onClick={calls.rejectCall}>
          Отклонить
        </button>
        <button type="button" className="call-card-button accept" onClick={() => void calls.acceptCall()}>
          Принять
        </button>
      </div>
    </div>
  );
}

function OutgoingCallCard({ nickname }: { nickname: string }) {
  const calls = usePersonalCalls();
  const dots = useTicker(4, 500);
  useTone(startRingback);
  return (
    <div className="call-card" data-testid="outgoing-call" role="dialog" aria-label="Исходящий звонок">
      <div className="call-card-avatar">{initial(nickname)}</div>
      <div className="call-card-name">{nickname}</div>
      <div className="call-card-line">Вызов{'.'.repeat(dots)}</div>
      <div className="call-card-buttons">
        <button type="button" className="call-card-cancel" title="Отменить" aria-label="Отменить" onClick={calls.cancelCall}>
          ✕
        </button>
      </div>
    </div>
  );
}

export function CallCards() {
  const { incomingCall, outgoingCall } = useCallState();
  if (!incomingCall && !outgoingCall) return null;
  return (
    <div className="call-cards">
      {incomingCall && <IncomingCallCard key={incomingCall.sessionId} nickname={incomingCall.caller_nickname} />}
      {outgoingCall && <OutgoingCallCard key={outgoingCall.roomId} nickname={outgoingCall.nickname} />}
    </div>
  );
}
