import { describe, expect, it } from 'vitest';
import { formatBytes, formatDate } from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1280, '1.3 KB'], // an exact half rounds up
    [1126, '1.1 KB'], // 1.0996… rounds to the nearest tenth
    [1177, '1.1 KB'], // 1.1494… stays below the half
    [1048575, '1024.0 KB'], // rounds up to 1024.0 but stays in KB
    [1048576, '1.0 MB'],
    [1048576 * 2.25, '2.3 MB'], // 2.25 is exact in binary: half rounds up
    [1073741823, '1024.0 MB'],
    [1073741824, '1.0 GB'],
    [5 * 1099511627776, '5120.0 GB'], // no unit above GB
  ])('%d bytes read "%s"', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('formatDate', () => {
  it.each([0, undefined, null])('%s is "Unknown"', (value) => {
    expect(formatDate(value)).toBe('Unknown');
  });

  it('writes the date in the default locale: year, short month, day, no time', () => {
    const noon = new Date(2024, 2, 5, 12, 30).getTime();
    const locale = new Intl.DateTimeFormat().resolvedOptions().locale;
    if (locale === 'en-US') expect(formatDate(noon)).toBe('Mar 5, 2024');
    const text = formatDate(noon);
    expect(text).toContain('2024');
    expect(text).toContain('5');
    expect(text).not.toMatch(/12|30|Tue/);
  });
});
