import { render } from 'preact';
import { describe, expect, it } from 'vitest';
import { bareHost, blocks, InlineMarkdown, Markdown } from './markdown';

/** The rendered tree as tags and text, e.g. "p(strong(em(x)))". */
function shape(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE) return JSON.stringify(node.textContent);
  const el = node as Element;
  const href = el.getAttribute('href');
  const inner = [...el.childNodes].map(shape).join(',');
  return `${el.tagName.toLowerCase()}${href ? `[${href}]` : ''}(${inner})`;
}

const inlineShape = (text: string) => {
  const root = document.createElement('span');
  render(<InlineMarkdown text={text} />, root);
  return [...root.childNodes].map(shape).join(',');
};

const markdownOf = (text: string) => {
  const root = document.createElement('div');
  render(<Markdown text={text} />, root);
  return root;
};

describe('inlineMarkdown', () => {
  it.each([
    ['plain', 'just text', '"just text"'],
    ['bold holding italic', '**a *b* c**', 'strong("a ",em("b")," c")'],
    ['underscores', '__b__ and _i_', 'strong("b")," and ",em("i")'],
    ['snake_case stays', 'snake_case_name', '"snake_case_name"'],
    ['star before space is no italic', 'a * b * c', '"a * b * c"'],
    ['code is not rendered further', 'run `**x**` now', '"run ",code("**x**")," now"'],
    ['link', 'see [the **docs**](https://ex.com/a)', '"see ",a[https://ex.com/a]("the ",strong("docs"))'],
    ['bare link shows the host', 'at https://www.shop.example/p?q=1#x.', '"at ",a[https://www.shop.example/p?q=1#x.]("shop.example")'],
    ['bare link ends at a parenthesis', '(https://ex.com/a) ok', '"(",a[https://ex.com/a]("ex.com"),") ok"'],
    ['unclosed marks stay text', '**open *also `tick [x](', '"**open *also `tick [x]("'],
    ['bold is within one line', '**a\nb**', '"**a\\nb**"'],
    ['bold is the shortest text', '**a **b** c**', 'strong("a "),"b",strong(" c")'],
    ['three levels render, the fourth stays plain', '**A *B __C _D_ C__ B* A**', 'strong("A ",em("B ",strong("C _D_ C")," B")," A")'],
  ])('%s', (_name, text, want) => {
    expect(inlineShape(text)).toBe(want);
  });

  it.each([
    ['img with onerror', '<img src=x onerror="window.__ran=1">'],
    ['script', '<script>window.__ran=1</script>'],
    ['javascript link', '[x](javascript:window.__ran=1)'],
    ['data URL link', '[x](data:text/html,<script>window.__ran=1</script>)'],
    ['markup inside bold and code', '**<b onclick=x>hi</b>** `<i>`'],
    ['nesting far past three', '**_**_**_**_x_**_**_**_**'],
  ])('hostile input only yields the grammar: %s', (_name, text) => {
    for (const root of [markdownOf(text), markdownOf(`# ${text}\n| ${text} |\n- ${text}`)]) {
      const tags = new Set([...root.querySelectorAll('*')].map((e) => e.tagName.toLowerCase()));
      for (const tag of tags) expect(['div', 'p', 'strong', 'em', 'code', 'a', 'h3', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'ul', 'li']).toContain(tag);
      for (const a of root.querySelectorAll('a')) expect(a.getAttribute('href')).toMatch(/^https?:\/\//);
      for (const el of root.querySelectorAll('*')) {
        expect([...el.attributes].map((x) => x.name).filter((n) => n !== 'href' && n !== 'class')).toEqual([]);
      }
      expect(root.textContent).toContain(text.includes('<') ? '<' : '');
    }
    expect((window as unknown as { __ran?: number }).__ran).toBeUndefined();
  });

  it('bareHost', () => {
    expect(['https://www.a.com/x?y', 'http://b.org#z', 'https://c.net?q', 'https://wwwx.io/'].map(bareHost)).toEqual([
      'a.com',
      'b.org',
      'c.net',
      'wwwx.io',
    ]);
  });
});

describe('Markdown blocks', () => {
  it.each([
    ['headings', '# A\n## B\n### C\n#### D\n##### E', ['heading 3 A', 'heading 3 B', 'heading 4 C', 'heading 4 D', 'paragraph ##### E']],
    ['a rule under text stays in the paragraph; after a blank line it is a rule', 'text\n---\n\n---', ['paragraph text ---', 'rule']],
    ['lists: numbered by the first line', '1. a\n- b\n\n* c\n2. d', ['list ol a|b', 'list ul c|d']],
    ['a paragraph runs lines together until a list', 'one\ntwo\n- three', ['paragraph one two', 'list ul three']],
    ['CRLF', 'a\r\nb', ['paragraph a b']],
  ])('%s', (_name, text, want) => {
    const got = blocks(text).map((b) => {
      switch (b.kind) {
        case 'heading':
          return `heading ${b.level} ${b.text}`;
        case 'paragraph':
          return `paragraph ${b.text}`;
        case 'list':
          return `list ${b.ordered ? 'ol' : 'ul'} ${b.items.join('|')}`;
        case 'rule':
          return 'rule';
        case 'table':
          return `table ${b.head.join('|')} / ${b.body.map((r) => r.join('|')).join(' / ')}`;
      }
    });
    expect(got).toEqual(want);
  });

  it('a table drops its alignment row and takes the first row as its head', () => {
    const root = markdownOf('| Name | Price |\n| :--- | ---: |\n| **Tea** | 3 |\n  | Cake | 4 |  ');
    expect([...root.querySelectorAll('th')].map((c) => c.textContent)).toEqual(['Name', 'Price']);
    expect([...root.querySelectorAll('tbody tr')].map((r) => r.textContent)).toEqual(['Tea3', 'Cake4']);
    expect(root.querySelector('td strong')?.textContent).toBe('Tea');
  });
});
