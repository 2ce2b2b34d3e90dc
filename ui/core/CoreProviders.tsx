// Page-wide state of the client core, outermost first: theme and appearance (needed by every
// screen), toasts, the session, the hub bound to it, call devices and the address book.
import type { ReactNode } from 'react';
import { AppearanceProvider } from './appearance';
import { AuthProvider } from './auth';
import { ContactsProvider } from '../messaging/contacts/ContactsProvider';
import { DevicesProvider } from './devices';
import { HubProvider } from './hubContext';
import { ThemeProvider } from './theme';
import { ToastProvider } from './toast';

export function CoreProviders({ children }: { children: ReactNode }) {
  return (
    <ThemeProvider>
      <AppearanceProvider>
        <ToastProvider>
          <AuthProvider>
            <HubProvider>
              <DevicesProvider>
                <ContactsProvider>{children}</ContactsProvider>
              </DevicesProvider>
            </HubProvider>
          </AuthProvider>
        </ToastProvider>
      </AppearanceProvider>
    </ThemeProvider>
  );
}
