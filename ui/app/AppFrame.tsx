// The frame around every screen of the main page: the host's title bar (above the sign-in screen
// too), the developer-tools shortcut and the web fonts. The screen fills the rest of the window.
import { useEffect, type ReactNode } from 'react';
import { isInHost } from '../core/host';
import { FONT_FAMILY, loadWebFonts } from './fonts';
import { TitleBar } from './TitleBar';
import { ViewBoundary } from './ViewBoundary';
import { installDevtoolsShortcut } from './windowControls';
import './shell.css';

export function AppFrame({ children }: { children: ReactNode }) {
  useEffect(() => {
    loadWebFonts();
    return installDevtoolsShortcut();
  }, []);
  return (
    <div className="app-frame" style={{ fontFamily: FONT_FAMILY }}>
      {isInHost() && <TitleBar />}
      <div className="app-frame-body">
        <ViewBoundary name="page">{children}</ViewBoundary>
      </div>
    </div>
  );
}
