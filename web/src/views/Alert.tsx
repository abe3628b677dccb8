// The permission alert: a dark pill at the top of the display that names what
// is missing, fixes it on request and announces when it is fixed.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invokeCommand, listenEvent } from '../lib/bridge';
import {
  PERMISSION_KINDS,
  announceIsland,
  denied,
  granted,
  guidePermission,
  requestPermission,
  watchPermissionStatus,
  type AlertState,
  type PermissionKind,
} from '../lib/permissions';
import { isMac } from '../lib/platform';
import { openMicSettings } from '../lib/preferences';
import { alertTextFor } from '../permissions/texts';
import { events } from '../generated/protocol';
import '../permissions/permissions.css';

export const AUTO_FIX_MS = 1900;

export default function Alert() {
  const status = watchPermissionStatus();
  const [state, setState] = useState<AlertState | null>(null);
  const announced = useRef<string>();
  const autoFix = useRef(false);
  const statusRef = useRef(status);
  statusRef.current = status;
  // The status as it was when the state came: a kind is judged only on a
  // status read after that, never on one that predates the alert.
  const before = useRef<typeof status>(null);
  const take = (s: AlertState) => {
    before.current = statusRef.current;
    announced.current = undefined;
    setState(s);
  };

  const fix = (kind: string) => {
    if (kind === 'no-mic') {
      if (isMac) void invokeCommand('open_settings_page', { page: 'Voice', focus: null }).catch(() => undefined);
      else void openMicSettings();
    } else if (kind === 'microphone') {
      void guidePermission('microphone');
    } else {
      void requestPermission(kind as PermissionKind, statusRef.current, 500);
    }
  };

  useEffect(() => {
    document.body.classList.add('glass');
    void invokeCommand<AlertState | null>('alert_state')
      .then((s) => {
        if (s) take(s);
      })
      .catch(() => undefined);
    return listenEvent<AlertState>(events.alert, ({ payload }) => take(payload));
  }, []);

  useEffect(() => {
    if (!state || status === before.current) return;
    if (!granted(status, state.kind) || announced.current === state.kind) return;
    announced.current = state.kind;
    announceIsland(alertTextFor(isMac, state.kind).fixed, 'Thanks! All good again.');
    const next = PERMISSION_KINDS.find((k) => k !== state.kind && denied(status, k));
    if (!next) {
      autoFix.current = false;
      void invokeCommand('hide_alert').catch(() => undefined);
      setState(null);
      return;
    }
    setState({ ...state, kind: next });
    // "Not now" in the meantime cancels it.
    if (autoFix.current) window.setTimeout(() => autoFix.current && fix(next), AUTO_FIX_MS);
  }, [state, status]);

  if (!state) return null;
  const text = alertTextFor(isMac, state.kind);
  const notched = state.notchW > 0;
  const style = notched
    ? { height: `${state.notchH + 58}px`, paddingTop: `${state.notchH}px` }
    : { height: '66px' };
  return (
    <div class={`alert-pill${notched ? ' notched' : ''}`} style={style} data-kind={state.kind}>
      <span class="alert-face" aria-hidden="true">
        :(
      </span>
      <div class="alert-words">
        <div class="alert-title">{text.title}</div>
        <div class="alert-why">{text.why}</div>
      </div>
      <button
        class="alert-fix"
        onClick={() => {
          autoFix.current = true;
          fix(state.kind);
        }}
      >
        {text.fix}
      </button>
      <button
        class="alert-close"
        aria-label="Not now"
        onClick={() => {
          autoFix.current = false;
          void invokeCommand('hide_alert').catch(() => undefined);
          void invokeCommand('end_guide').catch(() => undefined);
        }}
      >
        ×
      </button>
    </div>
  );
}
