import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { applyAppearance, readAppearance } from './core/appearance';
import { listenForHostInvites } from './core/invite';
import { applyInitialTheme } from './core/theme';
import './styles/global.css';

// The look is settled before the first render, so nothing flashes in the default colours.
applyInitialTheme();
applyAppearance(readAppearance());
// Before the first render, so an invitation the host hands over right after the load is not missed.
listenForHostInvites();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
