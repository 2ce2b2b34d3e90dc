// The service's features in set-up order (a feature may use the services of those before it).
// A new feature is one file exporting setup(ctx) and one line here.
import * as users from './users.js';
import * as privacy from './privacy.js';
import * as presence from './presence.js';
import * as typing from './typing.js';

export const features = [users, privacy, presence, typing];
