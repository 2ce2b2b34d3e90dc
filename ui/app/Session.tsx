// Everything the page shows after the start-up splash: the client core's providers, the frame and
// the screen of the session's state. A chunk of its own, loaded while the splash runs.
import { useAuth } from '../core/auth';
import { CoreProviders } from './CoreProviders';
import { LoadingScreen } from '../core/LoadingScreen';
import { AppFrame } from './AppFrame';
import { ConnectionNotice } from './ConnectionNotice';
import { Shell } from './Shell';
import { SignIn } from '../core/SignIn';

export default function Session() {
  return (
    <CoreProviders>
      <AppFrame>
        <Root />
      </AppFrame>
    </CoreProviders>
  );
}

/**
 * Signed out → sign-in; a token whose user is loading → "Загрузка..."; the service out of reach →
 * "Нет связи с сервером" until it answers; signed in → the shell.
 */
function Root() {
  const auth = useAuth();
  if (auth.status === 'signedOut') return <SignIn onSignedIn={auth.signIn} />;
  if (auth.status === 'unreachable') {
    return (
      <div className="start-offline">
        <ConnectionNotice retryAt={auth.retryAt} onRetry={auth.retryNow} />
        <button type="button" className="start-offline-signout" onClick={auth.signOut}>
          Выйти из аккаунта
        </button>
      </div>
    );
  }
  if (auth.status === 'loading' || !auth.user) return <LoadingScreen />;
  return <Shell key={auth.user.id} user={auth.user} />;
}
