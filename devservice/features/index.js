// The service's features in set-up order (a feature may use the services of those before it).
// A new feature is one file exporting setup(ctx) and one line here.
import * as users from './users.js';
import * as privacy from './privacy.js';
import * as relations from './relations.js';
import * as presence from './presence.js';
import * as typing from './typing.js';
import * as contacts from './contacts.js';
import * as friends from './friends.js';
import * as blocks from './blocks.js';
import * as sends from './sends.js';
import * as conversations from './conversations.js';
import * as groups from './groups.js';
import * as channels from './channels.js';
import * as servers from './servers.js';
import * as rooms from './rooms.js';
import * as calls from './calls.js';
import * as voiceMedia from './voiceMedia.js';
import * as music from './music.js';
import * as musicBrowse from './musicBrowse.js';
import * as musicTaste from './musicTaste.js';
import * as channelMusic from './channelMusic.js';
import * as updates from './updates.js';
import * as links from './links.js';
import * as turn from './turn.js';

export const features = [users, privacy, relations, presence, typing, contacts, friends, blocks, sends, conversations, groups, channels, servers, rooms, voiceMedia, calls, music, musicBrowse, musicTaste, channelMusic, updates, links, turn];
