// Colour contrast of the stylesheet's own custom properties, computed the way WCAG 2
// defines it: each colour as the 8-bit sRGB value the screen shows, relative
// luminance from that, contrast as (lighter + 0.05) / (darker + 0.05).

export type Rgb = readonly [number, number, number];

const toLinear = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const toGamma = (c: number) => (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055);
const clip = (c: number) => Math.min(1, Math.max(0, c));

/** OKLCH (lightness 0..1, chroma, hue in degrees) to 8-bit sRGB, out-of-gamut values clipped. */
export function oklchToRgb(l: number, c: number, h: number): Rgb {
  const a = c * Math.cos((h * Math.PI) / 180);
  const b = c * Math.sin((h * Math.PI) / 180);
  const l3 = (l + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m3 = (l - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s3 = (l - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const linear = [
    4.0767416621 * l3 - 3.3077115913 * m3 + 0.2309699292 * s3,
    -1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3,
    -0.0041960863 * l3 - 0.7034186147 * m3 + 1.707614701 * s3,
  ];
  const [r, g, bl] = linear.map((v) => Math.round(clip(toGamma(clip(v))) * 255));
  return [r, g, bl];
}

/** Parses the colour forms the stylesheet uses: `#rgb`, `#rrggbb` and `oklch(L% C H)`. */
export function parseColor(text: string): Rgb {
  const t = text.trim().toLowerCase();
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/.exec(t);
  if (hex) {
    const h = hex[1].length === 3 ? [...hex[1]].map((d) => d + d).join('') : hex[1];
    return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as unknown as Rgb;
  }
  const ok = /^oklch\(\s*([\d.]+)(%?)\s+([\d.]+)\s+([\d.]+)\s*\)$/.exec(t);
  if (ok) {
    const l = parseFloat(ok[1]) / (ok[2] ? 100 : 1);
    return oklchToRgb(l, parseFloat(ok[3]), parseFloat(ok[4]));
  }
  throw new Error(`not a colour this check understands: ${text}`);
}

export function hex(rgb: Rgb): string {
  return '#' + rgb.map((v) => v.toString(16).padStart(2, '0')).join('');
}

export function luminance([r, g, b]: Rgb): number {
  return 0.2126 * toLinear(r / 255) + 0.7152 * toLinear(g / 255) + 0.0722 * toLinear(b / 255);
}

export function contrast(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** What the desktop asks for; decides which `@media` blocks of the stylesheet apply. */
export interface Preference {
  scheme: 'light' | 'dark';
  contrast: 'no-preference' | 'more';
}

export const PREFERENCES: Record<string, Preference> = {
  light: { scheme: 'light', contrast: 'no-preference' },
  'light, more contrast': { scheme: 'light', contrast: 'more' },
  dark: { scheme: 'dark', contrast: 'no-preference' },
  'dark, more contrast': { scheme: 'dark', contrast: 'more' },
};

function mediaMatches(condition: string, pref: Preference): boolean {
  return condition.split(/\band\b/).every((part) => {
    const m = /\(\s*(prefers-color-scheme|prefers-contrast)\s*:\s*([\w-]+)\s*\)/.exec(part);
    if (!m) throw new Error(`media condition this check does not understand: ${part.trim()}`);
    return m[1] === 'prefers-color-scheme' ? pref.scheme === m[2] : pref.contrast === m[2];
  });
}

/**
 * The custom properties that `:root` ends up with under a preference: every top-level
 * `:root` block and every `@media` block around a `:root` block whose condition holds,
 * in source order, then `var()` references resolved.
 */
export function rootProperties(css: string, pref: Preference): Map<string, string> {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const props = new Map<string, string>();
  const block = /(@media([^{]*)\{\s*)?:root\s*\{([^}]*)\}/g;
  for (let m = block.exec(text); m; m = block.exec(text)) {
    const before = text.slice(0, m.index);
    // Only :root blocks at the top level or directly inside @media; not inside @supports.
    const depth = (before.match(/\{/g)?.length ?? 0) - (before.match(/\}/g)?.length ?? 0);
    if (depth !== 0) continue;
    if (m[1] && !mediaMatches(m[2], pref)) continue;
    for (const decl of m[3].split(';')) {
      const d = /^\s*(--[\w-]+)\s*:\s*([\s\S]+?)\s*$/.exec(decl);
      if (d) props.set(d[1], d[2]);
    }
  }
  const resolve = (value: string, seen: Set<string>): string =>
    value.replace(/var\(\s*(--[\w-]+)\s*\)/g, (_, name: string) => {
      if (seen.has(name) || !props.has(name)) throw new Error(`unresolvable ${name}`);
      return resolve(props.get(name)!, new Set([...seen, name]));
    });
  const resolved = new Map<string, string>();
  for (const [name, value] of props) {
    try {
      resolved.set(name, resolve(value, new Set([name])));
    } catch {
      // properties that are not colours may refer to others freely; colours are checked on use
    }
  }
  return resolved;
}
