// Page-wide state of the client core, outermost first: theme and appearance (needed by every
// screen), toasts, the session, the hub bound to it, call devices and the address book.
import type { ReactNode } from 'react';
import { AppearanceProvider } from '../core/appearance';
import { AuthProvider } from '../core/auth';
import { ContactsProvider } from '../messaging/contacts/ContactsProvider';
import { DevicesProvider } from '../core/devices';
import { HubProvider } from '../core/hubContext';
import { ThemeProvider } from '../core/theme';
import { ToastProvider } from '../core/toast';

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
