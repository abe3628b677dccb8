// A job's card in the jobs window: its head, and when open the conversation:
// the task, Zolt's reply, questions and actions, picks, e-mail draft, files,
// write-up and the steps it took.
import { useEffect, useRef, useState } from 'preact/hooks';
import { openLink } from '../lib/bridge';
import { appIconUrl } from '../lib/images';
import { openExternal as openExternalUrl } from '../lib/preferences';
import { jobTitle, openJobFile, timeAgo, type Job, type JobAction, type JobEmail, type JobItem } from '../lib/jobs';
import { actionWord, closedLine, copyText, fileParts, liveLine, mailtoLink } from './feed';
import { InlineMarkdown, Markdown, bareHost } from './markdown';
import type { ConfirmHow } from '../lib/jobs';

export type Answer = (job: Job, action: JobAction, answer: 'confirm' | 'cancel' | 'undo', how?: ConfirmHow) => void;

const GLYPHS: Record<string, [string, string]> = {
  running: ['', 'Working'],
  queued: ['', 'Working'],
  needs_confirm: ['!', 'Needs your OK'],
  error: ['×', "Didn't finish"],
  done: ['✓', 'Done'],
};

/** A button whose label reads "Copied" for 1400 ms after it copied. */
function CopyButton({ label, text, primary }: { label: string; text: () => string; primary?: boolean }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<number>();
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <button
      class={`jobs-button${primary ? ' jobs-button-primary' : ''}`}
      onClick={() => {
        void navigator.clipboard?.writeText(text()).catch(() => undefined);
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = window.setTimeout(() => setCopied(false), 1400);
      }}
    >
      {copied ? 'Copied' : label}
    </button>
  );
}

function ActionCard({ job, action, answer }: { job: Job; action: JobAction; answer: Answer }) {
  const pending = action.status === 'pending';
  if (pending && action.kind === 'choose_email') {
    return (
      <div class="jobs-action">
        <span class="jobs-action-icon" aria-hidden="true">✉</span>
        <b>{action.label}</b>
        <p class="jobs-action-preview">{action.preview}</p>
        <div class="jobs-buttons">
          {(action.options ?? []).map((o) => (
            <button
              key={o.id}
              class={`jobs-button${o.id !== 'none' ? ' jobs-button-primary' : ''}`}
              onClick={() => answer(job, action, 'confirm', { choice: o.id })}
            >
              {o.label}
            </button>
          ))}
        </div>
      </div>
    );
  }
  if (pending && action.kind === 'share_location') {
    return (
      <div class="jobs-action">
        <span class="jobs-action-icon" aria-hidden="true">⌖</span>
        <b>Can Zolt use your rough location?</b>
        <p class="jobs-action-preview">{action.preview}</p>
        <div class="jobs-buttons">
          <button class="jobs-button" onClick={() => answer(job, action, 'cancel')}>
            No thanks
          </button>
          <button class="jobs-button" onClick={() => answer(job, action, 'confirm', { always: true })}>
            Always allow
          </button>
          <button class="jobs-button jobs-button-primary" onClick={() => answer(job, action, 'confirm')}>
            Allow once
          </button>
        </div>
      </div>
    );
  }
  const word = actionWord(action);
  return (
    <div class={`jobs-action${pending ? '' : ' jobs-action-settled'}`}>
      <div>
        <b>{action.label}</b>
        {word && <span class="jobs-action-word">{word}</span>}
      </div>
      <pre class="jobs-preview">{action.preview}</pre>
      {action.outcome && <p class="jobs-action-outcome">{action.outcome}</p>}
      {pending && (
        <div class="jobs-buttons">
          <button class="jobs-button" onClick={() => answer(job, action, 'cancel')}>
            Not now
          </button>
          <button class="jobs-button jobs-button-primary" onClick={() => answer(job, action, 'confirm')}>
            Confirm
          </button>
        </div>
      )}
      {action.status === 'done' && !!action.undo && (
        <div class="jobs-buttons">
          <button class="jobs-button" onClick={() => answer(job, action, 'undo')}>
            Undo
          </button>
        </div>
      )}
    </div>
  );
}

function Picks({ items }: { items: JobItem[] }) {
  return (
    <ol class="jobs-picks">
      {items.map((item, i) => (
        <li key={i} class={`jobs-pick${i === 0 ? ' jobs-pick-top' : ''}`}>
          <span class="jobs-pick-rank">{i + 1}</span>
          <div class="jobs-pick-body">
            <div>
              {item.url ? (
                <a
                  class="jobs-pick-name"
                  href={item.url}
                  onClick={(e) => {
                    e.preventDefault();
                    void openExternalUrl(item.url!);
                  }}
                >
                  {item.name}
                </a>
              ) : (
                <b class="jobs-pick-name">{item.name}</b>
              )}
              {i === 0 && items.length > 1 && <span class="jobs-pick-badge">Top pick</span>}
            </div>
            {item.facts?.length > 0 && <div class="jobs-pick-facts">{item.facts.join('  ·  ')}</div>}
            {item.why && (
              <div class="jobs-pick-why">
                <InlineMarkdown text={item.why} />
              </div>
            )}
          </div>
          {item.url && (
            <a
              class="jobs-pick-visit"
              href={item.url}
              title={item.url}
              onClick={(e) => {
                e.preventDefault();
                void openExternalUrl(item.url!);
              }}
            >
              {`${bareHost(item.url)} ↗`}
            </a>
          )}
        </li>
      ))}
    </ol>
  );
}

function EmailDraft({ email }: { email: JobEmail }) {
  return (
    <div class="jobs-email">
      {email.to && (
        <div class="jobs-email-field">
          <span>To</span> {email.to}
        </div>
      )}
      {email.subject && (
        <div class="jobs-email-field">
          <span>Subject</span> {email.subject}
        </div>
      )}
      <pre class="jobs-email-body">{email.body}</pre>
      <div class="jobs-buttons">
        {email.subject && <CopyButton label="Copy subject" text={() => email.subject} />}
        <button class="jobs-button" onClick={() => openLink(mailtoLink(email))}>
          Open in email app
        </button>
        <CopyButton label="Copy email" text={() => email.body} primary />
      </div>
    </div>
  );
}

function FileRow({ path }: { path: string }) {
  const { name, folder, ext } = fileParts(path);
  return (
    <div class="jobs-file" title={path}>
      <span class="jobs-file-ext">{ext}</span>
      <div class="jobs-file-names">
        <b>{name}</b>
        <span>{folder}</span>
      </div>
      <button class="jobs-button jobs-button-primary" onClick={() => void openJobFile(path).catch(() => undefined)}>
        Open
      </button>
      <button class="jobs-button" onClick={() => void openJobFile(path, true).catch(() => undefined)}>
        Show in folder
      </button>
    </div>
  );
}

export function JobCard(props: {
  job: Job;
  open: boolean;
  now: number;
  onToggle: () => void;
  answer: Answer;
  remove: (job: Job) => void;
}) {
  const { job, open, now, onToggle, answer, remove } = props;
  const [showSteps, setShowSteps] = useState(false);
  const working = job.status === 'running' || job.status === 'queued';
  const [glyph, glyphName] = GLYPHS[job.status] ?? ['', job.status];
  const pending = job.actions?.filter((a) => a.status === 'pending') ?? [];
  const settled = job.actions?.filter((a) => a.status !== 'pending' && a.kind !== 'share_location') ?? [];
  const line = open ? '' : closedLine(job);
  return (
    <article class={`jobs-card${open ? ' jobs-card-open' : ''}`} data-job={job.id}>
      <button class="jobs-card-head" aria-expanded={open} onClick={onToggle}>
        <span class={`jobs-glyph jobs-glyph-${job.status}`} role="img" aria-label={glyphName}>
          {glyph}
        </span>
        <span class="jobs-card-titles">
          <b class="jobs-card-title">{jobTitle(job)}</b>
          {line && <span class="jobs-card-line">{line}</span>}
        </span>
        <span class="jobs-card-time">{timeAgo(job.createdAt, now)}</span>
        <span class="jobs-chevron" aria-hidden="true">
          ⌄
        </span>
      </button>
      {open && (
        <div class="jobs-card-body">
          <div class="jobs-bubble-user">{job.task}</div>
          <div class="jobs-reply">
            <img class="jobs-reply-icon" src={appIconUrl} alt="" />
            {working ? (
              <div class="jobs-live">
                <span>{liveLine(job)}</span>
                <span class="jobs-ellipsis" aria-hidden="true" />
                <span class="jobs-sweep" aria-hidden="true" />
              </div>
            ) : (
              <div class="jobs-reply-text">
                <InlineMarkdown text={job.summary || job.error || 'Finished.'} />
              </div>
            )}
          </div>
          {pending.map((a) => (
            <ActionCard key={a.id} job={job} action={a} answer={answer} />
          ))}
          {job.items && job.items.length > 0 && <Picks items={job.items} />}
          {job.email && <EmailDraft email={job.email} />}
          {(job.files ?? []).map((path) => (
            <FileRow key={path} path={path} />
          ))}
          {job.result && !job.email && <Markdown text={job.result} />}
          {settled.map((a) => (
            <ActionCard key={a.id} job={job} action={a} answer={answer} />
          ))}
          {showSteps && job.steps.length > 0 && (
            <ol class="jobs-steps">
              {job.steps.map((s, i) => (
                <li key={i}>{s}</li>
              ))}
            </ol>
          )}
          <div class="jobs-card-foot">
            {job.steps.length > 0 && (
              <button class="jobs-text-button" onClick={() => setShowSteps(!showSteps)}>
                {showSteps ? 'Hide steps' : `How Zolt got there · ${job.steps.length}`}
              </button>
            )}
            {!working && (job.result || job.items?.length || job.summary) && (
              <CopyButton label="Copy" text={() => copyText(job)} />
            )}
            {!working && (
              <button class="jobs-button" onClick={() => remove(job)}>
                Remove
              </button>
            )}
          </div>
        </div>
      )}
    </article>
  );
}
