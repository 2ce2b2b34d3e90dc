// Whether a view is the content the user has open: false while it fades out after being left, so a
// chat the user has closed does not take what arrives during the fade as read.
import { createContext, useContext } from 'react';

export const ContentShownContext = createContext(true);

export function useContentShown(): boolean {
  return useContext(ContentShownContext);
}
