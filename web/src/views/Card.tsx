// The card window: the drawing toolbar, the saved-drawing toolbar, what's
// new, a finished job to tap, and the code fixes. The controller picks the
// card and places the window; this page draws it and turns clicks and drags
// into commands.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { JSX } from 'preact';
import { invokeCommand, listenEvent, shellOperation } from '../lib/bridge';
import { BRAND } from '../lib/images';
import { events, shellOperations } from '../generated/protocol';
import { DragStrip } from '../card/dragStrip';
import {
  applyAllText,
  countText,
  diffRows,
  fixButtons,
  footerText,
  linesText,
  readCard,
  statusText,
  type CardState,
  type FixAction,
} from '../card/texts';
import '../card/card.css';

const ignore = () => undefined;

function Svg({ d }: { d: string }) {
  return (
    <svg width="20" height="20" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path d={d} />
    </svg>
  );
}

/** The strip's pointer handlers for one command. */
function useDragStrip(send: (dx: number, dy: number) => void) {
  const strip = useMemo(() => new DragStrip(send), [send]);
  return {
    onPointerDown: (e: JSX.TargetedPointerEvent<HTMLElement>) => strip.down(e),
    onPointerMove: (e: JSX.TargetedPointerEvent<HTMLElement>) => strip.move(e),
    onPointerUp: () => strip.up(),
    onPointerCancel: () => strip.cancel(),
    onLostPointerCapture: () => strip.up(),
  };
}

const dragDrawing = (dx: number, dy: number) => void invokeCommand('drag_drawing', { dx, dy }).catch(ignore);
const dragCard = (dx: number, dy: number) => void invokeCommand('drag_card', { dx, dy }).catch(ignore);

function Toolbar({ card, pinned, setPinned }: { card: CardState & { mode: 'drawing' | 'saved' }; pinned: boolean; setPinned: (p: boolean) => void }) {
  const drag = useDragStrip(dragDrawing);
  const pin = () => {
    const next = !pinned;
    setPinned(next);
    void invokeCommand('pin_drawing', { pinned: next }).catch(ignore);
  };
  return (
    <div class="card-toolbar" {...drag}>
      <svg class="card-grip" width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
        {[3, 9].flatMap((x) => [2, 6, 10].map((y) => <circle key={`${x},${y}`} cx={x} cy={y} r={1.2} />))}
      </svg>
      <button
        class={`card-tool${pinned ? ' card-pinned' : ''}`}
        title={pinned ? 'Kept open. Click to let it fade again.' : 'Keep this open'}
        aria-label={pinned ? 'Let it fade' : 'Keep open'}
        aria-pressed={pinned}
        onClick={pin}
      >
        <Svg d="M9 4h6l-1 6 3 3H7l3-3-1-6ZM12 13v7" />
      </button>
      {card.mode === 'drawing' ? (
        <button
          class="card-tool"
          title="Save it (and Zolt can open it again later)"
          aria-label="Save"
          onClick={() => void invokeCommand('save_drawing_now').catch(ignore)}
        >
          <Svg d="M12 4v11M7.5 10.5L12 15l4.5-4.5M5 19h14" />
        </button>
      ) : (
        <button
          class="card-tool card-saved"
          title="Saved to Pictures › ZOLT, and Zolt can open it again. Click to show it."
          aria-label="Show saved image"
          onClick={() => void shellOperation(shellOperations.opener_reveal_item_in_dir, { path: card.path }).catch(ignore)}
        >
          <Svg d="M5 12.5l4.2 4.2L19 7" />
        </button>
      )}
      <button class="card-tool card-close" title="Close" aria-label="Close drawing" onClick={() => void invokeCommand('close_drawing').catch(ignore)}>
        <Svg d="M6 6l12 12M18 6 6 18" />
      </button>
    </div>
  );
}

function WhatsNew({ card, done }: { card: CardState & { mode: 'whatsnew' }; done: () => void }) {
  return (
    <div class="card-paper card-whatsnew" role="dialog" aria-label={`What's new in Zolt ${card.version}`}>
      <img class="card-icon" src={BRAND.appIcon32} alt="" width={28} height={28} />
      <div class="card-kicker">Updated to {card.version}</div>
      <h1 class="card-heading">What's new</h1>
      <ul class="card-notes">
        {card.notes.map((n, i) => (
          <li key={i}>{n}</li>
        ))}
      </ul>
      <button
        class="card-clay card-nice"
        onClick={() => {
          done();
          void invokeCommand('hide_card').catch(ignore);
        }}
      >
        Nice
      </button>
    </div>
  );
}

function Tap({ card, done }: { card: CardState & { mode: 'tap' }; done: () => void }) {
  return (
    <button
      class="card-paper card-tap"
      onClick={() => {
        done();
        void invokeCommand('tap_open', { job: card.job }).catch(ignore);
      }}
    >
      <img class="card-icon" src={BRAND.appIcon32} alt="" width={28} height={28} />
      <span class="card-tap-words">
        <span class="card-tap-line">{card.line}</span>
        {card.summary && <span class="card-tap-summary">{card.summary}</span>}
      </span>
    </button>
  );
}

const act = (index: number | null, action: FixAction) => void invokeCommand('fix_action', { index, action }).catch(ignore);

function Fixes({ card }: { card: CardState & { mode: 'fixes' } }) {
  const drag = useDragStrip(dragCard);
  const all = applyAllText(card.fixes);
  return (
    <div class="card-paper card-fixes">
      <div class="card-fixes-head" {...drag}>
        <img class="card-icon-small" src={BRAND.appIcon32} alt="" width={20} height={20} />
        <span class="card-count">{countText(card.fixes.length)}</span>
        {card.file && <code class="card-file">{card.file}</code>}
        <button class="card-tool card-close card-fixes-close" title="Close" aria-label="Close fixes" onClick={() => act(null, 'close')}>
          <Svg d="M6 6l12 12M18 6 6 18" />
        </button>
      </div>
      <ol class="card-fix-list">
        {card.fixes.map((f, index) => (
          <li key={f.n} class={`card-fix card-fix-${f.status}`}>
            <div class="card-fix-top">
              <span class="card-fix-n">{f.n}</span>
              <span class="card-fix-lines">{linesText(f)}</span>
              <span class="card-fix-status">{statusText(f.status)}</span>
            </div>
            {f.why && <p class="card-fix-why">{f.why}</p>}
            {f.status !== 'skipped' && (
              <div class="card-diff">
                {diffRows(f).map((r, i) => (
                  <div key={i} class={`card-diff-${r.kind}`}>
                    <span class="card-diff-mark">{r.kind === 'removed' ? '−' : '+'}</span>
                    <span class="card-diff-text">{r.text}</span>
                  </div>
                ))}
              </div>
            )}
            {f.note && <p class="card-fix-note">{f.note}</p>}
            <div class="card-fix-buttons">
              {fixButtons(f, card.busy).map((b) => (
                <button key={b.action} class={b.outlined ? 'card-outlined' : 'card-clay'} disabled={b.disabled} onClick={() => act(index, b.action)}>
                  {b.label}
                </button>
              ))}
            </div>
          </li>
        ))}
      </ol>
      <div class="card-fixes-foot">
        <span class="card-foot-text">{footerText(card.fixes, card.busy)}</span>
        {all && (
          <button class="card-clay" disabled={card.busy} onClick={() => act(null, 'apply_all')}>
            {all}
          </button>
        )}
      </div>
    </div>
  );
}

export default function Card() {
  const [card, setCard] = useState<CardState | undefined>();
  const [pinned, setPinned] = useState(false);
  const current = useRef<CardState | undefined>();
  const show = (next: CardState | undefined) => {
    current.current = next;
    setCard(next);
  };

  useEffect(() => {
    let arrived = false;
    const stops = [
      listenEvent(events.card, (m) => {
        const next = readCard(m.payload);
        arrived = true;
        if (next?.mode === 'drawing') setPinned(false);
        show(next);
      }),
      listenEvent(events.card_timeout, (m) => {
        const job = (m.payload as { job?: unknown } | null)?.job;
        const shown = current.current;
        if (shown?.mode !== 'tap' || shown.job !== job) return;
        void invokeCommand('hide_card').catch(ignore);
        show(undefined);
      }),
    ];
    // A card that arrives while this is on its way wins over its answer.
    invokeCommand('card_current')
      .then((c) => !arrived && show(readCard(c)))
      .catch(ignore);
    return () => stops.forEach((stop) => stop());
  }, []);

  if (!card) return null;
  const drop = () => show(undefined);
  switch (card.mode) {
    case 'drawing':
    case 'saved':
      return <Toolbar card={card} pinned={pinned} setPinned={setPinned} />;
    case 'whatsnew':
      return <WhatsNew card={card} done={drop} />;
    case 'tap':
      return <Tap card={card} done={drop} />;
    case 'fixes':
      return <Fixes card={card} />;
  }
}
