// The sign-in and registration screen: a splash, a choice, the sign-in form and a three-step
// registration. Each change of state slides in from the side it comes from.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { sessionTokenOf, usersApi } from './api';
import { writeToken } from './storage';
import { usePalette } from './theme';
import { useToast } from './toast';

type Screen = 'splash' | 'choose' | 'login' | 'register';
const DEPTH: Record<Screen, number> = { splash: 0, choose: 1, login: 2, register: 2 };

const errorMessage = (error: unknown) => (error instanceof Error && error.message ? error.message : String(error));

export function SignIn({ onSignedIn }: { onSignedIn(token: string): void }) {
  const palette = usePalette();
  const [screen, setScreen] = useState<Screen>('splash');
  const [direction, setDirection] = useState<'forward' | 'back'>('forward');

  const go = (next: Screen) => {
    setDirection(DEPTH[next] >= DEPTH[screen] ? 'forward' : 'back');
    setScreen(next);
  };

  const finish = (token: string) => {
    writeToken(token);
    onSignedIn(token);
  };

  return (
    <div className="signin" style={{ background: palette.bg.base, color: palette.text.primary }}>
      <div className="signin-glow" style={{ background: `radial-gradient(circle at 50% 35%, ${palette.accent.glow}, transparent 55%)`, opacity: 0.45 }} />
      <div key={screen} className={`signin-stage slide-${direction}`}>
        {screen === 'splash' && <Splash onDone={() => go('choose')} />}
        {screen === 'choose' && <Choose onLogin={() => go('login')} onRegister={() => go('register')} />}
        {screen === 'login' && <LoginForm onBack={() => go('choose')} onSuccess={finish} />}
        {screen === 'register' && <RegisterForm onBack={() => go('choose')} onSuccess={finish} />}
      </div>
    </div>
  );
}

function Splash({ onDone }: { onDone(): void }) {
  const palette = usePalette();
  const [shown, setShown] = useState({ word: false, line: false });
  const done = useRef(onDone);
  done.current = onDone;
  useEffect(() => {
    const timers = [
      setTimeout(() => setShown((s) => ({ ...s, word: true })), 200),
      setTimeout(() => setShown((s) => ({ ...s, line: true })), 1000),
      setTimeout(() => done.current(), 2800),
    ];
    return () => timers.forEach(clearTimeout);
  }, []);
  return (
    <div className="signin-splash" onClick={onDone} role="button" tabIndex={0}>
      <div className={`signin-word fade${shown.word ? ' in' : ''}`}>ZORVANE</div>
      <div className={`signin-welcome fade${shown.line ? ' in' : ''}`} style={{ color: palette.text.secondary }}>
        Добро пожаловать
      </div>
    </div>
  );
}

function Choose({ onLogin, onRegister }: { onLogin(): void; onRegister(): void }) {
  const [second, setSecond] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setSecond(true), 150);
    return () => clearTimeout(timer);
  }, []);
  return (
    <div className="signin-choose">
      <ChoiceCard title="ВХОД" hint="Уже есть аккаунт" onClick={onLogin} shown />
      <ChoiceCard title="РЕГИСТРАЦИЯ" hint="Создать новый аккаунт" onClick={onRegister} shown={second} />
    </div>
  );
}

function ChoiceCard({ title, hint, onClick, shown }: { title: string; hint: string; onClick(): void; shown: boolean }) {
  const palette = usePalette();
  return (
    <button
      type="button"
      className={`signin-card fade${shown ? ' in' : ''}`}
      style={{ background: palette.bg.elevated, borderColor: palette.border.default, color: palette.text.primary }}
      onClick={onClick}
    >
      <span className="signin-card-title" style={{ color: palette.accent.primary }}>
        {title}
      </span>
      <span className="signin-card-hint" style={{ color: palette.text.secondary }}>
        {hint}
      </span>
    </button>
  );
}

function Field(props: {
  label: string;
  placeholder: string;
  value: string;
  onChange(value: string): void;
  type?: string;
  autoComplete?: string;
  onEnter?(): void;
  autoFocus?: boolean;
}) {
  const palette = usePalette();
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter' && props.onEnter) {
      event.preventDefault();
      props.onEnter();
    }
  };
  return (
    <label className="signin-field">
      <span className="signin-label" style={{ color: palette.text.secondary }}>
        {props.label}
      </span>
      <input
        className="signin-input"
        style={{ background: palette.bg.input, borderColor: palette.border.default, color: palette.text.primary }}
        type={props.type ?? 'text'}
        placeholder={props.placeholder}
        value={props.value}
        autoComplete={props.autoComplete}
        autoFocus={props.autoFocus}
        onChange={(e) => props.onChange(e.target.value)}
        onKeyDown={onKeyDown}
      />
    </label>
  );
}

function FormFrame({ title, children }: { title: ReactNode; children: ReactNode }) {
  const palette = usePalette();
  return (
    <div className="signin-form" style={{ background: palette.bg.glass, borderColor: palette.border.glass }}>
      <h1 className="signin-title">{title}</h1>
      {children}
    </div>
  );
}

function ErrorLine({ text }: { text: string }) {
  const palette = usePalette();
  return text ? (
    <div className="signin-error" role="alert" style={{ color: palette.semantic.error }}>
      {text}
    </div>
  ) : null;
}

function PrimaryButton({ children, disabled, onClick }: { children: ReactNode; disabled?: boolean; onClick(): void }) {
  const palette = usePalette();
  return (
    <button type="button" className="signin-primary" style={{ background: palette.accent.primary }} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

function LinkButton({ children, onClick }: { children: ReactNode; onClick(): void }) {
  const palette = usePalette();
  return (
    <button type="button" className="signin-link" style={{ color: palette.text.secondary }} onClick={onClick}>
      {children}
    </button>
  );
}

// One sign-in request at a time: the service's error shows inline and in a toast.
function useTokenRequest(onSuccess: (token: string) => void) {
  const { showToast } = useToast();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const run = async (request: () => Promise<unknown>, successText: string) => {
    if (busy) return;
    setBusy(true);
    setError('');
    try {
      const token = sessionTokenOf(await request());
      if (!token) throw new Error('Сервер не выдал ключ входа');
      showToast(successText, 'success');
      onSuccess(token);
    } catch (e) {
      const message = errorMessage(e);
      setError(message);
      showToast(message, 'error');
      setBusy(false);
    }
  };
  return { busy, error, run };
}

function LoginForm({ onBack, onSuccess }: { onBack(): void; onSuccess(token: string): void }) {
  const [login, setLogin] = useState('');
  const [password, setPassword] = useState('');
  const { busy, error, run } = useTokenRequest(onSuccess);

  const submit = () => {
    if (!login || !password) return;
    run(() => usersApi.login(login, password), 'Вход выполнен');
  };

  return (
    <FormFrame title="Авторизация">
      <Field label="Email / Логин" placeholder="Введите логин" value={login} onChange={setLogin} autoComplete="username" autoFocus />
      <Field
        label="Пароль"
        placeholder="Введите пароль"
        type="password"
        value={password}
        onChange={setPassword}
        autoComplete="current-password"
        onEnter={submit}
      />
      <ErrorLine text={error} />
      <PrimaryButton onClick={submit} disabled={busy}>
        {busy ? 'Вход...' : 'Войти'}
      </PrimaryButton>
      <LinkButton onClick={onBack}>Назад к выбору</LinkButton>
    </FormFrame>
  );
}

const REGISTER_STEPS = [
  { key: 'login', label: 'Email / Логин', placeholder: 'Введите email', type: 'text', autoComplete: 'username' },
  { key: 'nickname', label: 'Никнейм', placeholder: 'Как вас будут видеть другие', type: 'text', autoComplete: 'nickname' },
  { key: 'password', label: 'Пароль', placeholder: 'Минимум 6 символов', type: 'password', autoComplete: 'new-password' },
] as const;

function RegisterForm({ onBack, onSuccess }: { onBack(): void; onSuccess(token: string): void }) {
  const palette = usePalette();
  const [step, setStep] = useState(0);
  const [values, setValues] = useState({ login: '', nickname: '', password: '' });
  const { busy, error, run } = useTokenRequest(onSuccess);
  const current = REGISTER_STEPS[step];
  const last = step === REGISTER_STEPS.length - 1;

  const submit = () => {
    if (!values.login || !values.nickname || !values.password) return;
    run(() => usersApi.register(values.login, values.nickname, values.password), 'Аккаунт создан');
  };

  const next = () => {
    if (!values[current.key]) return;
    if (last) submit();
    else setStep(step + 1);
  };

  return (
    <FormFrame title={`Регистрация — шаг ${step + 1} из 3`}>
      <div className="signin-dots">
        {REGISTER_STEPS.map((s, i) => (
          <span key={s.key} className="signin-dot" style={{ background: i <= step ? palette.accent.primary : palette.border.default }} />
        ))}
      </div>
      <div key={current.key} className="signin-step">
        <Field
          label={current.label}
          placeholder={current.placeholder}
          type={current.type}
          autoComplete={current.autoComplete}
          value={values[current.key]}
          onChange={(value) => setValues((v) => ({ ...v, [current.key]: value }))}
          onEnter={next}
          autoFocus
        />
      </div>
      <ErrorLine text={error} />
      <PrimaryButton onClick={next} disabled={busy}>
        {last ? (busy ? 'Создание...' : 'Создать аккаунт') : 'Далее'}
      </PrimaryButton>
      <div className="signin-row">
        {step > 0 && (
          <LinkButton onClick={() => setStep(step - 1)}>
            <span>←</span> Назад
          </LinkButton>
        )}
        <LinkButton onClick={onBack}>К выбору</LinkButton>
      </div>
    </FormFrame>
  );
}
