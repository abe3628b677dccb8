// The words of the permission alert and guide, for macOS and for the Linux
// desktop (the other branch).
import type { AlertKind } from '../lib/permissions';

export type AlertText = { title: string; why: string; fix: string; fixed: string };

export function alertTextFor(mac: boolean, kind: AlertKind): AlertText {
  switch (kind) {
    case 'screen':
      return {
        title: "Zolt can't see your screen",
        why: 'Screen Recording is switched off for Zolt.',
        fix: 'Switch it on',
        fixed: 'Screen Recording is on',
      };
    case 'accessibility':
      return {
        title: "Zolt can't point or type",
        why: mac ? 'Accessibility is switched off for Zolt.' : "The desktop's accessibility service is off.",
        fix: 'Switch it on',
        fixed: 'Accessibility is on',
      };
    case 'microphone':
      return {
        title: "Zolt can't hear you",
        why: 'The microphone is switched off for Zolt.',
        fix: 'Switch it on',
        fixed: 'Zolt can hear you again',
      };
    default:
      return {
        title: 'No microphone found',
        why: mac ? 'Plug one in, or choose another in Settings.' : 'Plug one in, or check your sound settings.',
        fix: mac ? 'Choose a mic' : 'Sound settings',
        fixed: 'Microphone found',
      };
  }
}

export const GUIDE_LABELS: Readonly<Record<string, string>> = {
  accessibility: 'Accessibility',
  microphone: 'Microphone',
  screen: 'Screen Recording',
};
export const guideLabel = (kind: string): string => GUIDE_LABELS[kind] ?? kind;

export type GuideCard = {
  tile: 'drag' | 'dropped' | 'still' | 'check';
  kicker: string;
  heading: string;
  text: string;
};

export type GuideView = { kind: string; dropped: boolean; done: boolean };

export function guideCardFor(mac: boolean, v: GuideView): GuideCard {
  const label = guideLabel(v.kind);
  if (v.done) return { tile: 'check', kicker: 'All done', heading: `${label} is on.`, text: "Thanks! That's all Zolt needed there." };
  if (!mac) {
    // Nothing to drag on Linux: the switch lives in the desktop's settings.
    if (v.kind === 'microphone')
      return { tile: 'still', kicker: label, heading: 'Choose a microphone.', text: 'Pick an input device in your sound settings.' };
    return {
      tile: 'still',
      kicker: label,
      heading: 'Switch on assistive technologies.',
      text: "Turn them on in your desktop's settings. No such switch? Install at-spi2-core, then sign out and in again.",
    };
  }
  if (v.kind === 'microphone')
    return { tile: 'still', kicker: label, heading: 'Switch Zolt on.', text: 'Find Zolt in the list and flip his switch.' };
  if (v.dropped && v.kind === 'screen')
    return { tile: 'dropped', kicker: label, heading: 'Now reopen Zolt.', text: 'macOS only lets Zolt see your screen after he reopens.' };
  if (v.dropped)
    return {
      tile: 'dropped',
      kicker: label,
      heading: "Check he's on.",
      text: 'Dropping him in usually switches him on. If not, flip his switch.',
    };
  return { tile: 'drag', kicker: label, heading: 'Drag Zolt in.', text: 'Drag his icon onto the list Zolt is pointing at.' };
}

/** The guide's restart button text, or none: never on Linux, where every status is read live. */
export function restartTextFor(mac: boolean, kind: string, dropped: boolean, slow: boolean, done: boolean): string | undefined {
  if (!mac || done) return undefined;
  if (kind === 'screen') return 'Reopen Zolt';
  return dropped || slow ? 'Still off? Reopen Zolt' : undefined;
}
