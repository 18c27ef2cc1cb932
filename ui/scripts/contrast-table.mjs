// Prints the contrast of every text colour pair of src/app.css under each desktop
// preference (light, dark, each with and without more contrast).
// Usage: node scripts/contrast-table.mjs   (from ui/)
import fs from 'node:fs';
import { createServer } from 'vite';

const server = await createServer({ server: { middlewareMode: true }, appType: 'custom', logLevel: 'error' });
try {
  const { PREFERENCES, contrast, hex, parseColor, rootProperties } = await server.ssrLoadModule('/src/lib/contrast.ts');
  const { TEXT_PAIRS } = await server.ssrLoadModule('/src/lib/text-colours.ts');
  const css = fs.readFileSync(new URL('../src/app.css', import.meta.url), 'utf8');
  for (const [name, pref] of Object.entries(PREFERENCES)) {
    const props = rootProperties(css, pref);
    console.log(`\n${name}`);
    for (const p of TEXT_PAIRS) {
      const fg = parseColor(props.get(p.text));
      const bg = parseColor(props.get(p.background));
      const ratio = contrast(fg, bg);
      const flag = ratio >= 4.5 ? '' : ' (below AA)';
      console.log(
        `  ${ratio.toFixed(2).padStart(5)}:1  ${p.text} ${hex(fg)} on ${p.background} ${hex(bg)}  ${p.where}${flag}`,
      );
    }
  }
} finally {
  await server.close();
}
