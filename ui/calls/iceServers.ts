// The ICE server list every peer connection of the page uses: from the host's configuration inside
// the host, else from the build setting VITE_ICE_SERVERS (a JSON list); none when unset.
import { hostIceServers } from '../core/host';
import { parseIceServers } from './model';

export const configuredIceServers = (): RTCIceServer[] => parseIceServers(hostIceServers() ?? import.meta.env.VITE_ICE_SERVERS);
