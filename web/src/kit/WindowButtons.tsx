// Minimize, maximize and close for a window drawn without the system's frame;
// close hides the window, as its program keeps it for the next open.
import { shellOperation } from '../lib/bridge';
import { WindowIcon } from './Icon';

export function WindowButtons() {
  return (
    <>
      <button class="kit-window-button" aria-label="Minimize" onClick={() => void shellOperation('window:minimize')}>
        <WindowIcon name="minimize" />
      </button>
      <button class="kit-window-button" aria-label="Maximize" onClick={() => void shellOperation('window:toggle_maximize')}>
        <WindowIcon name="maximize" />
      </button>
      <button class="kit-window-button" aria-label="Close" onClick={() => void shellOperation('window:hide')}>
        <WindowIcon name="close" />
      </button>
    </>
  );
}
