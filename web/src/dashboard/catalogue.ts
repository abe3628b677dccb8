// The apps background jobs may use, in the order the page lists them.
export type Category = 'mail' | 'files' | 'tasks' | 'notes' | 'code' | 'media';

export type CatalogueApp = { id: string; name: string; category: Category; detail: string; can: string[]; never: string[] };

export const CATEGORIES: readonly [Category, string][] = [
  ['mail', 'Email & calendar'],
  ['files', 'Files & docs'],
  ['tasks', 'Tasks & projects'],
  ['notes', 'Notes & chat'],
  ['code', 'Code'],
  ['media', 'Meetings & music'],
];

const app = (id: string, name: string, category: Category, detail: string, can: string[], never: string[] = []): CatalogueApp => ({
  id,
  name,
  category,
  detail,
  can,
  never,
});

const noFiles = 'Change, move or delete files';
const noTasks = 'Complete or delete tasks';
const noMerge = 'Merge, close or delete anything';

export const appCatalogue: readonly CatalogueApp[] = [
  app('gmail', 'Gmail', 'mail', 'Read mail and draft replies. Nothing is sent until you tap Send.', ['Search and read your email', 'Draft replies and new emails', 'Send an email, only when you tap Send'], ['Delete or archive email']),
  app('outlook', 'Outlook Mail', 'mail', 'Catch up on Outlook mail and draft answers you approve.', ['Search and read your Outlook mail', 'Save drafts and replies', 'Send an email, only when you tap Send'], ['Delete or move email']),
  app('calendar', 'Google Calendar', 'mail', 'See your day and move things around, with your OK.', ['Read your Google Calendar', 'Move or remove an event, only when you confirm']),
  app('outlook_calendar', 'Outlook Calendar', 'mail', "Your Outlook calendar: what's on, and new or moved meetings.", ['Read your Outlook calendar', 'Add or move an event, only when you confirm']),
  app('zoom', 'Zoom', 'media', 'See upcoming meetings and set up new ones.', ['List your upcoming Zoom meetings', 'Schedule a meeting, only when you confirm'], ['Join, record or end a meeting']),
  app('drive', 'Google Drive', 'files', 'Find and summarise Drive files. Read only.', ['Search your Drive', 'Read Docs, Sheets, Slides and text files'], [noFiles]),
  app('docs', 'Google Docs', 'files', 'Read a doc and turn it into notes or a brief.', ['Find and read your Google Docs'], ['Edit or share your docs']),
  app('sheets', 'Google Sheets', 'files', 'Read a spreadsheet and answer questions about it.', ['Find and read your Google Sheets'], ['Edit or share your sheets']),
  app('onedrive', 'OneDrive', 'files', 'Find and read files in OneDrive. Read only.', ['Search your OneDrive', 'Read text files'], [noFiles]),
  app('dropbox', 'Dropbox', 'files', 'Find and read files in Dropbox. Read only.', ['Search and list your Dropbox', 'Read text files'], [noFiles]),
  app('box', 'Box', 'files', 'Find and read files in Box. Read only.', ['Search your Box', 'Read text files'], [noFiles]),
  app('airtable', 'Airtable', 'files', 'Read bases and add rows you approve.', ['See your bases, tables and records', 'Add a row, only when you confirm'], ['Delete records or change tables']),
  app('todoist', 'Todoist', 'tasks', "What's due, and new tasks when you ask.", ['Read your tasks and projects', 'Add a task, only when you confirm'], [noTasks]),
  app('google_tasks', 'Google Tasks', 'tasks', 'Your Google Tasks lists, and new to-dos.', ['Read your task lists', 'Add a task, only when you confirm'], [noTasks]),
  app('microsoft_todo', 'Microsoft To Do', 'tasks', 'Your To Do lists, and new to-dos.', ['Read your task lists', 'Add a task, only when you confirm'], [noTasks]),
  app('asana', 'Asana', 'tasks', "Your tasks, what's due, and quick updates.", ['Read your tasks and their comments', 'Add a task or comment, only when you confirm'], [noTasks]),
  app('clickup', 'ClickUp', 'tasks', 'Your ClickUp tasks, comments and new ones.', ['Read your tasks and comments', 'Add a task or comment, only when you confirm'], ['Close or delete tasks']),
  app('linear', 'Linear', 'tasks', 'Your issues, a quick search, and new tickets.', ['Read and search your issues', 'Create an issue or comment, only when you confirm'], ['Close, assign or delete issues']),
  app('jira', 'Jira', 'tasks', 'Search with JQL, read tickets and comment.', ['Search and read your Jira issues', 'Comment, only when you confirm'], ['Transition, assign or delete issues']),
  app('notion', 'Notion', 'notes', 'Search pages and pull notes into a brief.', ['Search and read pages you share with Zolt', 'Add to a page, only when you confirm'], ['Delete pages']),
  app('slack', 'Slack', 'notes', 'Catch up on a channel. Posting waits for you.', ['List your channels and read recent messages', 'Post a message, only when you confirm'], ['Delete or edit messages']),
  app('github', 'GitHub', 'code', "Catch up on your repos, see what needs your review, open a PR you approve.", ['See your repos, recent commits, pull requests and issues', "Tell you what's waiting for your review", 'Read issues, pull requests and code', 'Comment or open a pull request, only when you confirm'], [noMerge]),
  app('gitlab', 'GitLab', 'code', 'Read issues and merge requests, and comment.', ['Read issues, merge requests and comments', 'Comment, only when you confirm'], [noMerge]),
  app('figma', 'Figma', 'code', "Read a file's pages and comments, and reply.", ['Read files you link and their comments', 'Comment, only when you confirm'], ['Edit your designs']),
  app('spotify', 'Spotify', 'media', "What's playing, your playlists, and picks to play.", ['See what\'s playing and your playlists', 'Play or queue music, only when you confirm'], ['Change or delete playlists']),
];

export const categoryLabel = (c: Category): string => CATEGORIES.find(([id]) => id === c)?.[1] ?? '';
