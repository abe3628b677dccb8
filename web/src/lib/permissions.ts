// The permission state the native side reports, the status subscription the
// permission views share, the requests they make, and the checklist the
// dashboard shows on macOS.
import { h, type VNode } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { emitEvent, invokeCommand, listenEvent } from './bridge';
import { isMac } from './platform';
import { events } from '../generated/protocol';

export type PermissionKind = 'accessibility' | 'microphone' | 'screen';
export type AlertKind = PermissionKind | 'no-mic';
export type PermissionStatus = {
  platform: string;
  accessibility: boolean;
  microphone: 'granted' | 'denied' | 'ask';
  screen: boolean;
};
export type AlertState = { kind: AlertKind; notchW: number; notchH: number };
export type GuideState = { kind: string; appPath: string; iconPath: string };

export const PERMISSION_KINDS: readonly PermissionKind[] = ['accessibility', 'microphone', 'screen'];
export const STATUS_POLL_MS = 1500;

export function granted(status: PermissionStatus | null | undefined, kind: string): boolean {
  if (!status || kind === 'no-mic') return false;
  if (kind === 'microphone') return status.microphone === 'granted';
  return (status as unknown as Record<string, unknown>)[kind] === true;
}

export function denied(status: PermissionStatus | null | undefined, kind: string): boolean {
  if (!status || kind === 'no-mic') return false;
  if (kind === 'microphone') return status.microphone === 'denied';
  return (status as unknown as Record<string, unknown>)[kind] === false;
}

export function allPermissionsSet(status: PermissionStatus | null | undefined): boolean {
  if (!status || status.platform !== 'mac') return true;
  return PERMISSION_KINDS.every((k) => granted(status, k));
}

/** Whether the status is read at all: on macOS, and on Linux, whose statuses are live. */
export const watchesStatusFor = (mac: boolean, linux: boolean): boolean => mac || linux;
const isLinux = typeof navigator !== 'undefined' && /linux/i.test(navigator.platform ?? '') && !isMac;

/**
 * The latest non-null permission status, read at once and every 1500 ms while
 * the view is open. Every read is a new object, so a view can tell a status
 * read after some moment from one read before it.
 */
export function watchPermissionStatus(): PermissionStatus | null {
  const [status, setStatus] = useState<PermissionStatus | null>(null);
  useEffect(() => {
    if (!watchesStatusFor(isMac, isLinux)) return;
    let live = true;
    const read = () =>
      invokeCommand<PermissionStatus | null>('permission_status')
        .then((s) => {
          if (live && s) setStatus(s);
        })
        .catch(() => undefined);
    void read();
    const timer = window.setInterval(read, STATUS_POLL_MS);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, []);
  return status;
}

/** Asks the web view for the microphone and lets it go at once; false when refused or unavailable. */
export async function askMicrophone(): Promise<boolean> {
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    for (const track of stream.getTracks()) track.stop();
    return true;
  } catch {
    return false;
  }
}

export const guidePermission = (kind: string): Promise<void> =>
  invokeCommand<void>('guide_permission', { kind }).catch(() => undefined);

/**
 * The request for one kind: the microphone through the web view (guide when
 * that fails or was refused before), the others through ask_permission, with
 * the guide `guideAfterMs` later when it answers false. Answers whether the
 * direct ask succeeded.
 */
export async function requestPermission(
  kind: PermissionKind,
  status: PermissionStatus | null,
  guideAfterMs: number,
  skipMicRequest = false,
): Promise<boolean> {
  if (kind === 'microphone') {
    if (!skipMicRequest && status?.microphone === 'ask' && (await askMicrophone())) return true;
    await guidePermission('microphone');
    return false;
  }
  const ok = await invokeCommand<boolean>('ask_permission', { kind }).catch(() => false);
  if (!ok) window.setTimeout(() => void guidePermission(kind), guideAfterMs);
  return !!ok;
}

const ROWS: readonly { kind: PermissionKind; title: string; why: string }[] = [
  {
    kind: 'accessibility',
    title: 'Accessibility',
    why: 'So holding Option + Command reaches Zolt in any app, and he can point at real buttons and type what you dictate. Never into password fields.',
  },
  {
    kind: 'microphone',
    title: 'Microphone',
    why: 'So Zolt can hear you while you hold the keys. Audio is deleted after every answer.',
  },
  {
    kind: 'screen',
    title: 'Screen Recording',
    why: "So Zolt can see what you're asking about. Without it, macOS only shows him your wallpaper. Screenshots are deleted after every answer.",
  },
];

/** The first row, in table order, other than `except` that is not granted. */
export const nextMissing = (status: PermissionStatus | null, except?: string): PermissionKind | undefined =>
  PERMISSION_KINDS.find((k) => k !== except && !granted(status, k));

/** The macOS checklist; nothing elsewhere or before the first status. */
export function MacPermissions({ onAllSet }: { onAllSet?: () => void }): VNode<any> | null {
  const status = watchPermissionStatus();
  const [pressed, setPressed] = useState<Set<string>>(new Set());
  const [restart, setRestart] = useState(false);
  const told = useRef(false);
  const statusRef = useRef(status);
  statusRef.current = status;

  const request = (kind: PermissionKind) => {
    setPressed((p) => new Set(p).add(kind));
    void requestPermission(kind, statusRef.current, 600).then((ok) => {
      if (!ok && kind === 'screen') setRestart(true);
    });
  };

  const all = !!status && PERMISSION_KINDS.every((k) => granted(status, k));
  useEffect(() => {
    if (all && !told.current) {
      told.current = true;
      onAllSet?.();
    }
  }, [all]);

  useEffect(
    () =>
      listenEvent<{ kind: string }>(events.perm_done, ({ payload }) => {
        const next = nextMissing(statusRef.current, payload?.kind);
        if (next) window.setTimeout(() => request(next), 900);
      }),
    [],
  );

  if (!isMac || !status) return null;
  return h(
    'div',
    { class: 'perm-list' },
    ROWS.map((row) => {
      const ok = granted(status, row.kind);
      const waiting = !ok && (pressed.has(row.kind) || (row.kind === 'microphone' && status.microphone === 'denied'));
      return h(
        'div',
        { class: `perm-row${ok ? ' ok' : ''}${waiting ? ' waiting' : ''}`, key: row.kind, 'data-kind': row.kind },
        h('div', { class: 'perm-title' }, ok ? '✓ ' : '', row.title),
        h('div', { class: 'perm-why' }, row.why),
        waiting &&
          h(
            'div',
            { class: 'perm-wait' },
            "Zolt can't work without this. In System Settings, switch on ",
            h('b', null, 'Zolt'),
            '. This updates by itself',
            h('span', { class: 'perm-dots' }, '...'),
          ),
        waiting &&
          row.kind === 'screen' &&
          restart &&
          h(
            'button',
            { class: 'perm-restart', onClick: () => void invokeCommand('restart_app').catch(() => undefined) },
            'Switched it on? Restart Zolt to finish',
          ),
        !ok && h('button', { class: 'perm-allow', onClick: () => request(row.kind) }, waiting ? 'Open System Settings' : 'Allow'),
      );
    }),
    all && h('div', { class: 'perm-all' }, 'All set. Zolt has everything he needs.'),
  );
}

/** Tells the overlays a permission is on: the island and the mascot's cheer. */
export function announceIsland(text: string, hint: string): void {
  emitEvent(events.island, { text, hint, tone: 'good', ms: 2600 });
}
