// The service's features. Each declares the services it needs and offers; core/features.js sets
// them up in the order that gives. A new feature is one file exporting
// `feature = { name, needs, offers, setup }` and one line here.
import { feature as users } from './users.js';
import { feature as privacy } from './privacy.js';
import { feature as relations } from './relations.js';
import { feature as presence } from './presence.js';
import { feature as typing } from './typing.js';
import { feature as contacts } from './contacts.js';
import { feature as friends } from './friends.js';
import { feature as blocks } from './blocks.js';
import { feature as sends } from './sends.js';
import { feature as conversations } from './conversations.js';
import { feature as groups } from './groups.js';
import { feature as channels } from './channels.js';
import { feature as servers } from './servers.js';
import { feature as rooms } from './rooms.js';
import { feature as calls } from './calls.js';
import { feature as voiceMedia } from './voiceMedia.js';
import { feature as music } from './music.js';
import { feature as musicBrowse } from './musicBrowse.js';
import { feature as musicTaste } from './musicTaste.js';
import { feature as channelMusic } from './channelMusic.js';
import { feature as updates } from './updates.js';
import { feature as links } from './links.js';
import { feature as turn } from './turn.js';

export const features = [users, privacy, relations, presence, typing, contacts, friends, blocks, sends, conversations, groups, channels, servers, rooms, voiceMedia, calls, music, musicBrowse, musicTaste, channelMusic, updates, links, turn];
