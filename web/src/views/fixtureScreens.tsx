// The mock desktop screens of the fixture view: plain elements, the important
// ones carrying a role and a name, as known answers for element finding.
import type { ComponentChildren, JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { renderDrawingPng } from '../drawing/render';

export type Role = 'button' | 'tree item' | 'list item' | 'menu item' | 'checkbox' | 'tab item' | 'text' | 'pane' | 'link';

type Props = { role: Role; name: string; class?: string; style?: JSX.CSSProperties; children?: ComponentChildren };

/** An element with a role; its name is its text unless given otherwise. */
function E({ role, name, class: cls, style, children }: Props) {
  return (
    <div class={cls ? `fx-el ${cls}` : 'fx-el'} data-role={role} data-name={name} style={style}>
      {children ?? name}
    </div>
  );
}

function Window({ title, children, class: cls }: { title: string; children: ComponentChildren; class?: string }) {
  return (
    <div class={cls ? `fx-window ${cls}` : 'fx-window'}>
      <div class="fx-titlebar">{title}</div>
      {children}
    </div>
  );
}

const DOCUMENTS = ['Invoice March', 'Lease agreement', 'Boarding pass', 'Tax return 2025', 'Recipe book'];
const COMMANDS = ['New', 'Cut', 'Copy', 'Paste', 'Rename', 'Share', 'Delete', 'Sort', 'View', 'See more'];

function Explorer({ menu, extensions }: { menu?: 'view' | 'show'; extensions?: boolean }) {
  return (
    <Window title="Downloads">
      <div class="fx-row fx-bar">
        {COMMANDS.map((c) => (
          <E role="button" name={c} key={c} />
        ))}
      </div>
      <div class="fx-row fx-fill">
        <div class="fx-side">
          {['Home', 'Desktop', 'Documents', 'Downloads', 'Pictures'].map((f) => (
            <E role="tree item" name={f} key={f} />
          ))}
        </div>
        <div class="fx-main">
          {DOCUMENTS.map((d) => (
            <E role="list item" name={extensions ? `${d}.pdf` : d} key={d} />
          ))}
        </div>
      </div>
      {menu && (
        <div class="fx-menu" style={{ left: '420px', top: '72px' }}>
          {['Extra large icons', 'Large icons', 'Details', 'Tiles'].map((m) => (
            <E role="menu item" name={m} key={m} />
          ))}
          <E role="menu item" name="Compact view" />
          <E role="menu item" name="Show" children="Show ›" />
        </div>
      )}
      {menu === 'show' && (
        <div class="fx-menu" style={{ left: '600px', top: '200px' }}>
          <E role="menu item" name="Navigation pane" />
          <E role="menu item" name="Details pane" />
          <E role="menu item" name="Preview pane" />
          <E role="checkbox" name="Item check boxes" children="☐ Item check boxes" />
          <E role="checkbox" name="File name extensions" children={`${extensions ? '☑' : '☐'} File name extensions`} />
          <E role="checkbox" name="Hidden items" children="☐ Hidden items" />
        </div>
      )}
    </Window>
  );
}

function Editor({ fileMenu }: { fileMenu?: boolean }) {
  return (
    <Window title="Cutting Room - Holiday edit">
      <div class="fx-row fx-bar">
        {['File', 'Edit', 'Clip', 'Sequence', 'Window', 'Help'].map((m) => (
          <E role="menu item" name={m} key={m} />
        ))}
        <E role="button" name="Export" class="fx-accent fx-right" />
      </div>
      <div class="fx-row fx-fill">
        <E role="pane" name="Clip bin" class="fx-side">
          {['Beach.mov', 'Dinner.mov', 'Sunset.mov'].map((c) => (
            <E role="list item" name={c} key={c} />
          ))}
        </E>
        <E role="pane" name="Viewer" class="fx-main fx-dark" />
      </div>
      <E role="pane" name="Timeline" class="fx-timeline" />
      {fileMenu && (
        <div class="fx-menu" style={{ left: '12px', top: '72px' }}>
          {['New Project', 'Open Project...', 'Save', 'Save As...', 'Import...', 'Export Media...'].map((m) => (
            <E role="menu item" name={m} key={m} />
          ))}
        </div>
      )}
    </Window>
  );
}

export const CODE_FILE = [
  'function isAdmin(user) {',
  '  if (!user) {',
  '    return false;',
  '  }',
  "  if (user.role = 'admin') {",
  '    return true;',
  '  }',
  '  return false;',
  '}',
  '',
  'export function canDelete(user, item) {',
  '  return isAdmin(user) || item.owner === user.id;',
  '}',
];

function Code() {
  return (
    <Window title="auth.js - Code">
      <div class="fx-row fx-bar">
        <E role="tab item" name="auth.js" />
        <E role="tab item" name="README.md" />
      </div>
      <div class="fx-code">
        {CODE_FILE.map((line, k) => (
          <E role="text" name={`Line ${k + 1}`} key={k}>
            <span class="fx-gutter">{k + 1}</span>
            {line}
          </E>
        ))}
      </div>
      <E role="text" name="Status bar" class="fx-status" children="Ln 5, Col 17  JavaScript" />
    </Window>
  );
}

function ErrorScreen() {
  return (
    <>
      <Window title="notes.txt - Text Editor" class="fx-dim">
        <div class="fx-main">Meeting notes, Thursday</div>
      </Window>
      <div class="fx-dialog">
        <E role="text" name="Access denied" class="fx-strong" />
        <E role="text" name="The file is read-only and cannot be saved." />
        <div class="fx-row">
          <E role="button" name="Save As..." class="fx-accent" />
          <E role="button" name="Cancel" />
        </div>
      </div>
    </>
  );
}

function Photo() {
  return (
    <Window title="Photos - harbour.jpg">
      <div class="fx-row fx-bar">
        {['Zoom', 'Rotate', 'Crop', 'Resize image', 'Delete', 'File info'].map((b) => (
          <E role="button" name={b} key={b} />
        ))}
      </div>
      <E role="pane" name="Picture" class="fx-main fx-picture" children="" />
    </Window>
  );
}

function Notes() {
  return (
    <Window title="Notes">
      <div class="fx-row fx-bar">
        <E role="button" name="New note" />
        <E role="button" name="Open" />
        <E role="button" name="Save" children="💾" />
        <E role="button" name="Print" />
        <E role="button" name="Bold" children="B" />
        <E role="button" name="Italic" children="I" />
      </div>
      <E role="text" name="Note" class="fx-main" children="Buy milk, call the plumber, book the train for Friday." />
    </Window>
  );
}

function Mail() {
  return (
    <Window title="Mail">
      <div class="fx-row fx-fill">
        <div class="fx-side">
          {['Inbox', 'Starred', 'Sent', 'Drafts'].map((f) => (
            <E role="tree item" name={f} key={f} />
          ))}
        </div>
        <div class="fx-main">
          <E role="text" name="Lunch on Friday?" class="fx-strong" />
          <E role="text" name="Message" children="Hi! Are you free for lunch on Friday at noon? Sam" />
          <div class="fx-row">
            <E role="button" name="Reply" />
            <E role="button" name="Forward" />
          </div>
        </div>
      </div>
    </Window>
  );
}

function Issue() {
  return (
    <Window title="Issue 42 - Tracker">
      <div class="fx-main">
        <E role="text" name="Export stops at 99 %" class="fx-strong" />
        <E role="text" name="Description" children="Exporting a long video stops at 99 % and never finishes. Seen on two machines." />
        <E role="link" name="Assign to me" />
      </div>
    </Window>
  );
}

function SavedDrawing() {
  const [src, setSrc] = useState<string>();
  useEffect(() => {
    let live = true;
    void renderDrawingPng({ kind: 'diagram', title: '', template: 'pythagoras', params: { a: 3, b: 4 } }).then(
      (png) => live && setSrc(`data:image/png;base64,${png}`),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return src ? <img class="fx-saved" src={src} alt="Saved drawing" style={{ left: '40px', top: '20px', height: '760px' }} /> : null;
}

export const SCREENS: Readonly<Record<string, () => JSX.Element | null>> = {
  explorer: () => <Explorer />,
  'explorer-view': () => <Explorer menu="view" />,
  'explorer-show': () => <Explorer menu="show" />,
  'explorer-done': () => <Explorer menu="show" extensions />,
  editor: () => <Editor />,
  'editor-file': () => <Editor fileMenu />,
  code: () => <Code />,
  error: () => <ErrorScreen />,
  photo: () => <Photo />,
  notes: () => <Notes />,
  mail: () => <Mail />,
  issue: () => <Issue />,
  'saved-drawing': () => <SavedDrawing />,
  blank: () => null,
};

export type ScreenElement = { role: string; name: string; box: [number, number, number, number] };

/** Every element that carries a role, in document order, its box rounded to whole pixels. */
export function readElements(root: ParentNode = document): ScreenElement[] {
  return [...root.querySelectorAll<HTMLElement>('[data-role]')].map((el) => {
    const r = el.getBoundingClientRect();
    return {
      role: el.dataset.role ?? '',
      name: el.dataset.name ?? '',
      box: [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)],
    };
  });
}
