import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { applyAppearance, readAppearance } from './core/appearance';
import { applyInitialTheme } from './core/theme';
import './styles/global.css';

// The look is settled before the first render, so nothing flashes in the default colours.
applyInitialTheme();
applyAppearance(readAppearance());

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
