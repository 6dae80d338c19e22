import { describe, expect, it } from 'vitest';
import sheet from '../styles.css?raw';

// The style sheet's design tokens are its only colours and radii: a rule that names a token
// :root does not define draws nothing (the browser drops the declaration without a word), a
// token nobody names is dead weight, and a literal colour in a rule escapes the palette.

const sources = import.meta.glob<string>(['../**/*.{ts,tsx}', '!../test/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

// Colours written out rather than named by a token: hexadecimal, the colour functions and
// the common colour keywords. transparent and currentColor are not the palette's: they follow
// what lies behind or the text, and stay literal.
const LITERAL_COLOUR =
  /#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\(|(?<![\w-])(?:white|black|red|green|blue|gray|grey|silver|orange|yellow|purple|navy|teal)(?![\w-])/i;

/** What is wrong with a sheet's tokens, given the sheet and the sources that may name them. */
function tokenProblems(sheetText: string, sourceTexts: string[]) {
  const css = sheetText.replace(/\/\*[\s\S]*?\*\//g, '');
  const start = css.indexOf(':root {');
  if (start < 0) throw new Error('the sheet has no :root block');
  const end = css.indexOf('}', start);
  const root = css.slice(start, end);
  const rules = css.slice(0, start) + css.slice(end + 1);

  const defined = [...root.matchAll(/(--[\w-]+)\s*:/g)].map((match) => match[1]);
  const named = new Set(
    [css, ...sourceTexts].flatMap((text) =>
      [...text.matchAll(/var\(\s*(--[\w-]+)/g)].map((match) => match[1]),
    ),
  );
  return {
    definedTwice: defined.filter((name, index) => defined.indexOf(name) !== index),
    undefinedNames: [...named].filter((name) => !defined.includes(name)),
    unnamed: defined.filter((name) => !named.has(name)),
    literalColours: [...rules.matchAll(/([\w-]+)\s*:\s*([^;{}]+);/g)]
      .filter(([, property]) => !['src', 'unicode-range', 'font-family'].includes(property))
      .filter(([, , value]) => LITERAL_COLOUR.test(value))
      .map(([, property, value]) => `${property}: ${value.trim()}`),
  };
}

const NO_PROBLEMS = { definedTwice: [], undefinedNames: [], unnamed: [], literalColours: [] };

describe('style sheet tokens', () => {
  it('are defined once each, all named, and the only colours of the rules', () => {
    expect(tokenProblems(sheet, Object.values(sources))).toEqual(NO_PROBLEMS);
  });

  it('are checked for every fault the check is for', () => {
    const faulty = `:root {
      --color-ink: #123;
      --color-ink: #124;
      --color-old: #fff;
      --radius-m: 10px;
    }
    /* color: #abcdef in a comment is no rule */
    .a { color: var(--color-ink); border: 1px solid #d9e6f4; white-space: nowrap; }
    .b { background: rgb(0 0 0 / 40%); outline: 2px solid currentColor; fill: transparent; }
    .c { color: var(--color-gone); border-color: white; }`;
    expect(
      tokenProblems(faulty, ['style={{ borderRadius: "var(--radius-m)", x: "var( --nope)" }}']),
    ).toEqual({
      definedTwice: ['--color-ink'],
      undefinedNames: ['--color-gone', '--nope'],
      unnamed: ['--color-old'],
      literalColours: [
        'border: 1px solid #d9e6f4',
        'background: rgb(0 0 0 / 40%)',
        'border-color: white',
      ],
    });
  });
});
