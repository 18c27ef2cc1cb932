import { describe, expect, it } from 'vitest';
import css from '../app.css?raw';
import { PREFERENCES, contrast, hex, parseColor, rootProperties } from './contrast';
import { TEXT_PAIRS } from './text-colours';

describe('colour conversion', () => {
  // OKLCH values of the palette with the sRGB colours they are known to display as.
  it.each([
    ['oklch(70.7% .022 261.325)', '#99a1af'],
    ['oklch(21% .034 264.665)', '#101828'],
    ['oklch(48.8% .243 264.376)', '#1447e6'],
    ['oklch(50.5% .213 27.518)', '#c10007'],
    ['oklch(62.7% .194 149.214)', '#00a63e'],
    ['oklch(68.1% .162 75.834)', '#d08700'],
    ['#fff', '#ffffff'],
  ])('%s shows as %s', (oklch, srgb) => {
    expect(hex(parseColor(oklch))).toBe(srgb);
  });

  it.each([
    ['#000', '#fff', 21],
    ['#99a1af', '#fff', 2.6],
    ['#777', '#fff', 4.48],
  ])('%s on %s has contrast %d:1', (a, b, ratio) => {
    expect(contrast(parseColor(a), parseColor(b))).toBeCloseTo(ratio, 2);
  });
});

describe('stylesheet custom properties under each preference', () => {
  const sample = `
    :root { --a: #fff; --b: var(--a); --c: #000; }
    @supports (x: y) { :root { --a: #111; } }
    @media (prefers-contrast: more) { :root { --c: #222; } }
    @media (prefers-color-scheme: dark) { :root { --a: #333; } }
    @media (prefers-color-scheme: dark) and (prefers-contrast: more) { :root { --c: #444; } }`;

  it.each([
    ['light', { '--a': '#fff', '--b': '#fff', '--c': '#000' }],
    ['light, more contrast', { '--a': '#fff', '--b': '#fff', '--c': '#222' }],
    ['dark', { '--a': '#333', '--b': '#333', '--c': '#000' }],
    ['dark, more contrast', { '--a': '#333', '--b': '#333', '--c': '#444' }],
  ])('%s', (name, expected) => {
    expect(Object.fromEntries(rootProperties(sample, PREFERENCES[name]))).toEqual(expected);
  });
});

describe('text contrast of the page', () => {
  const ratios = (name: string) => {
    const props = rootProperties(css, PREFERENCES[name]);
    return TEXT_PAIRS.map((p) => {
      const text = props.get(p.text);
      const background = props.get(p.background);
      if (!text || !background) throw new Error(`${p.text} or ${p.background} is not defined`);
      return { ...p, ratio: Math.round(contrast(parseColor(text), parseColor(background)) * 100) / 100 };
    });
  };

  it.each(['dark', 'light, more contrast', 'dark, more contrast'])('%s: every text meets AA (4.5:1)', (name) => {
    expect(ratios(name).filter((p) => p.ratio < 4.5)).toEqual([]);
  });

  it('light: only the pairs kept for their intended look fall below AA, and they are marked', () => {
    const below = ratios('light').filter((p) => p.ratio < 4.5);
    expect(below.map((p) => p.where)).toEqual(TEXT_PAIRS.filter((p) => p.lightBelowAA).map((p) => p.where));
  });

  it('light keeps the palette it always had', () => {
    const props = rootProperties(css, PREFERENCES.light);
    const shown = (name: string) => hex(parseColor(props.get(name)!));
    expect([shown('--canvas'), shown('--surface'), shown('--gray-400'), shown('--gray-500'), shown('--fill-red')]).toEqual([
      '#f3f4f6',
      '#ffffff',
      '#99a1af',
      '#6a7282',
      '#c10007',
    ]);
  });
});
