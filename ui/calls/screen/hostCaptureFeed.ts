// The host capture feed: the host streams JPEG frames of a source into a page channel; they are
// painted on a hidden canvas whose capture stream is shared like any screen stream. Only one frame
// is decoded at a time: frames arriving meanwhile are dropped, so the canvas shows the newest frame
// the page keeps up with (the host paces what it sends).
import { createHostChannel, hostInvoke } from '../../core/host';
import { FEED_HEIGHT, FEED_WIDTH, fitPicture } from './model';

const PREFIX = '[HostScreenFeed]';
const REPORTED_FPS = 20;
const CANVAS_STYLE = 'position:fixed;left:0;top:0;width:2px;height:2px;opacity:0.01;pointer-events:none;z-index:-1;';

export interface HostCaptureFeed {
  stream: MediaStream;
  stop(): void;
}

type CanvasTrack = MediaStreamTrack & { requestFrame?: () => void };

export async function startHostCaptureFeed(sourceId: string): Promise<HostCaptureFeed> {
  console.log(PREFIX, 'starting canvas capture for', sourceId, '@', REPORTED_FPS, 'fps');
  const canvas = document.createElement('canvas');
  canvas.width = FEED_WIDTH;
  canvas.height = FEED_HEIGHT;
  canvas.style.cssText = CANVAS_STYLE;
  document.body.appendChild(canvas);
  let stream: MediaStream | null = null;
  let stopped = false;
  const release = () => {
    stopped = true;
    stream?.getTracks().forEach((t) => t.stop());
    canvas.remove();
  };

  try {
    const context = canvas.getContext('2d', { alpha: false });
    if (!context) throw new Error('2D context unavailable');
    context.fillStyle = '#000';
    context.fillRect(0, 0, FEED_WIDTH, FEED_HEIGHT);
    if (typeof canvas.captureStream !== 'function') throw new Error('canvas.captureStream unavailable');
    stream = canvas.captureStream();
    const track = stream.getVideoTracks()[0] as CanvasTrack;
    track.contentHint = 'motion';

    let busy = false;
    let painted = 0;
    const paint = async (message: unknown) => {
      if (stopped || busy || !(message instanceof ArrayBuffer)) return;
      busy = true;
      try {
        const bitmap = await createImageBitmap(new Blob([message], { type: 'image/jpeg' }));
        if (stopped) {
          bitmap.close();
          return;
        }
        const place = fitPicture(bitmap.width, bitmap.height);
        if (place.bars) context.fillRect(0, 0, FEED_WIDTH, FEED_HEIGHT);
        context.drawImage(bitmap, place.x, place.y, place.width, place.height);
        const { width, height } = bitmap;
        bitmap.close();
        track.requestFrame?.();
        painted += 1;
        if (painted === 1 || painted % 60 === 0) console.log(PREFIX, 'painted', painted, `src=${width}×${height}`);
      } catch (error) {
        console.warn(PREFIX, 'decode failed:', error);
      } finally {
        busy = false;
      }
    };
    const channel = createHostChannel((message) => void paint(message));
    if (!channel) throw new Error('not running inside the host');
    let result: unknown;
    try {
      result = await hostInvoke('start_screen_capture', { sourceId, onFrame: channel });
    } catch (error) {
      console.error(PREFIX, 'start threw:', error);
      throw error;
    }
    // An "ERR:" result is only reported: the share goes on with a black canvas.
    console.log(PREFIX, 'start_screen_capture:', result);
  } catch (error) {
    release();
    throw error;
  }

  return {
    stream,
    stop() {
      if (stopped) return;
      release();
      hostInvoke('stop_screen_capture').catch(() => {});
    },
  };
}
