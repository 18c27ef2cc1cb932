const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

// One decimal, exact halves rounded up. Works on integers of tenths so that
// binary fractions such as 1.25 cannot tip the rounding the wrong way.
function oneDecimal(bytes: number, unit: number): string {
  const tenths = Math.floor((bytes * 10) / unit);
  const rest = bytes * 10 - tenths * unit;
  const rounded = rest * 2 >= unit ? tenths + 1 : tenths;
  return `${Math.floor(rounded / 10)}.${rounded % 10}`;
}

/** Byte count as text with a 1024-based unit; the page's only size text. */
export function formatBytes(bytes: number): string {
  if (bytes >= GB) return `${oneDecimal(bytes, GB)} GB`;
  if (bytes >= MB) return `${oneDecimal(bytes, MB)} MB`;
  if (bytes >= KB) return `${oneDecimal(bytes, KB)} KB`;
  return `${bytes} B`;
}

const dateFormat = new Intl.DateTimeFormat(undefined, {
  year: 'numeric',
  month: 'short',
  day: 'numeric',
});

/** Calendar date in the user's locale and time zone; 0 or absent is "Unknown". */
export function formatDate(ms: number | null | undefined): string {
  if (!ms) return 'Unknown';
  return dateFormat.format(new Date(ms));
}
