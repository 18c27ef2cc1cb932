// The calculating dots' pulse and the spinners' turn for a web view that composites in
// software.
//
// As a CSS animation every pulsing dot is a compositing layer of its own: with a long table
// that is three layers for each of some forty drawn rows, created and moved as rows come
// and go, and redrawn sixty times a second, which without a GPU costs more than the rows
// themselves. Here one timer sets the dots' opacities a few times a second instead: the
// same curve and the same lag between the dots, drawn in fewer steps, with no layer at all.
//
// A turning spinner is cheap to paint, but it makes the compositor draw the whole window
// sixty times a second, and without a GPU each of those frames costs the web process about
// 17 ms of CPU (measured: one 20 px spinner kept both cores 90% busy). The same timer
// turns the spinners in eighth turns, so the window is drawn eight times a second, once
// for the dots and the spinners together.

const CYCLE_MS = 2000;
/** How far the second and third dot lag behind the first. */
const DOT_DELAYS_MS = [0, 150, 300] as const;
const TICK_MS = 125;
/** One turn of a spinner, drawn in SPIN_STEPS steps of one tick each. */
const SPIN_MS = 1000;
const SPIN_STEPS = 8;

/** y of the CSS timing function cubic-bezier(x1, y1, x2, y2) at x (0..1). */
export function cubicBezier(x1: number, y1: number, x2: number, y2: number, x: number): number {
  const curve = (a: number, b: number, s: number) => 3 * a * s * (1 - s) ** 2 + 3 * b * s * s * (1 - s) + s ** 3;
  // The curve's x is monotonic in s for control points within 0..1: bisection finds s.
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i++) {
    const mid = (lo + hi) / 2;
    if (curve(x1, x2, mid) < x) lo = mid;
    else hi = mid;
  }
  return curve(y1, y2, (lo + hi) / 2);
}

/**
 * Opacity of a dot `ms` after its pulse began: 1, down to 0.5 at the middle of the 2 s
 * cycle and back, eased by cubic-bezier(0.4, 0, 0.6, 1) on each half, as the keyframes do.
 */
export function pulseOpacity(ms: number): number {
  const t = (((ms % CYCLE_MS) + CYCLE_MS) % CYCLE_MS) / (CYCLE_MS / 2);
  const eased = cubicBezier(0.4, 0, 0.6, 1, t <= 1 ? t : t - 1);
  return t <= 1 ? 1 - 0.5 * eased : 0.5 + 0.5 * eased;
}

/** The spinner's angle `ms` after it began: one turn a second, in eighth turns. */
export function spinAngle(ms: number): number {
  const turn = ((ms % SPIN_MS) + SPIN_MS) % SPIN_MS;
  return Math.floor(turn / (SPIN_MS / SPIN_STEPS)) * (360 / SPIN_STEPS);
}

/** What each tick draws, given the time since the first held one began. */
type Painter = (elapsed: number) => void;
const held = new Set<Painter>();
let timer: ReturnType<typeof setInterval> | null = null;
let began = 0;

/**
 * The dots' opacities `elapsed` ms in. A dot waits at full opacity until its delay has
 * passed, as with animation-delay. Every set of dots asks for the same tick's: they are
 * worked out once.
 */
let opacitiesAt = -1;
let opacitiesThen: string[] = [];
function opacities(elapsed: number): string[] {
  if (elapsed !== opacitiesAt) {
    opacitiesAt = elapsed;
    opacitiesThen = DOT_DELAYS_MS.map((delay) => (elapsed < delay ? '1' : pulseOpacity(elapsed - delay).toFixed(2)));
  }
  return opacitiesThen;
}

// Set on the dots themselves: a property of the document would restyle the whole page.
function paint(dots: HTMLElement, opacity: readonly string[]): void {
  const spans = dots.children;
  for (let i = 0; i < spans.length && i < opacity.length; i++) {
    const span = spans[i] as HTMLElement;
    if (span.style.opacity !== opacity[i]) span.style.opacity = opacity[i];
  }
}

function tick(): void {
  const elapsed = performance.now() - began;
  for (const draw of held) draw(elapsed);
}

/** Draws with every other held painter on the one timer until the returned release. */
function hold(draw: Painter): () => void {
  held.add(draw);
  if (timer === null) {
    began = performance.now();
    timer = setInterval(tick, TICK_MS);
  }
  // Only the new one: rows that mount together must not repaint each other's.
  draw(performance.now() - began);
  return () => {
    held.delete(draw);
    if (held.size === 0 && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
}

/** Pulses the children of `dots` with every other held one until the returned release. */
export function holdPulse(dots: HTMLElement): () => void {
  return hold((elapsed) => paint(dots, opacities(elapsed)));
}

/** Turns `arc` with every other held one until the returned release. */
export function holdSpin(arc: HTMLElement): () => void {
  return hold((elapsed) => {
    const transform = `rotate(${spinAngle(elapsed)}deg)`;
    if (arc.style.transform !== transform) arc.style.transform = transform;
  });
}
