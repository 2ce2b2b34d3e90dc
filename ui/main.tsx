import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { prefetch } from './core/api/request';
import { applyAppearance, readAppearance } from './core/appearance';
import { listenForHostLinks } from './core/invite';
import { applyInitialTheme } from './core/theme';
import { checkAhead } from './core/update/updater';
import './styles/global.css';

// The start-up waits for the update check and, with a stored token, for the user and the lists of the
// signed-in view: all of them are asked for first, so they run while the page loads and the splash shows.
checkAhead();
prefetch(['/api/me', '/api/servers', '/api/conversations', '/api/channels/subscribed', '/api/groups', '/api/contacts']);

// The look is settled before the first render, so nothing flashes in the default colours.
applyInitialTheme();
applyAppearance(readAppearance());
// Before the first render, so a link the host hands over right after the load is not missed.
listenForHostLinks();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
