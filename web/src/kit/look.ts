// The kit's look: "keycap" unless the preference uiStyle is "classic", kept
// current as preferences change in any window.
import { useEffect, useState } from 'preact/hooks';
import { listenEvent } from '../lib/bridge';
import { getSettings } from '../lib/preferences';
import { events } from '../generated/protocol';

export const isKeycapStyle = (uiStyle: unknown): boolean => uiStyle !== 'classic';

export function useKeycapLook(): boolean {
  const [keycap, setKeycap] = useState(true);
  useEffect(() => {
    let live = true;
    void getSettings().then((s) => live && setKeycap(isKeycapStyle(s.uiStyle)));
    const stop = listenEvent<{ uiStyle?: unknown }>(events.prefs, (m) => {
      if (m.payload && typeof m.payload === 'object' && 'uiStyle' in m.payload) setKeycap(isKeycapStyle(m.payload.uiStyle));
    });
    return () => {
      live = false;
      stop();
    };
  }, []);
  return keycap;
}
