// The channel music of a joined voice channel inside the call view: the widget and, when opened by
// the call view's music button, the picker.
import { ChannelMusicPicker } from './ChannelMusicPicker';
import { ChannelMusicWidget } from './ChannelMusicWidget';
import type { ChannelMusicModel } from './useChannelMusic';
import './channelMusic.css';

export function ChannelMusic({ music }: { music: ChannelMusicModel }) {
  return (
    <>
      <ChannelMusicWidget music={music} />
      {music.pickerOpen && <ChannelMusicPicker music={music} />}
    </>
  );
}
