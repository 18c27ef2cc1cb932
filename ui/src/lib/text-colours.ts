// Every text colour the page draws, on every background it is drawn on, as custom
// properties of app.css. A component that puts a text colour on a new background adds
// its pair here, so the contrast check covers it.

export interface TextPair {
  text: string;
  background: string;
  where: string;
  /**
   * The light theme keeps its intended look even where this pair falls short of AA;
   * the more-contrast and dark palettes must still meet it.
   */
  lightBelowAA?: true;
}

export const TEXT_PAIRS: TextPair[] = [
  { text: '--gray-900', background: '--canvas', where: 'header title' },
  { text: '--gray-500', background: '--canvas', where: 'header subtitle', lightBelowAA: true },
  { text: '--gray-900', background: '--surface', where: 'names, titles, figures' },
  { text: '--gray-500', background: '--surface', where: 'secondary texts, sizes, dates' },
  { text: '--gray-400', background: '--surface', where: 'row paths, the empty row, the mostly-shared note', lightBelowAA: true },
  { text: '--gray-600', background: '--surface', where: 'confirmation list' },
  { text: '--gray-700', background: '--surface', where: 'author link' },
  { text: '--blue-600', background: '--surface', where: 'author link under the pointer' },
  { text: '--gray-700', background: '--gray-50', where: 'folder-bar button labels' },
  { text: '--gray-700', background: '--gray-100', where: 'folder-bar buttons under the pointer, gray buttons' },
  { text: '--gray-700', background: '--gray-200', where: 'gray buttons under the pointer' },
  { text: '--gray-600', background: '--gray-50', where: 'path box, result labels' },
  { text: '--gray-500', background: '--gray-50', where: 'table headings, cells of a row under the pointer' },
  { text: '--gray-500', background: '--gray-100', where: 'sortable heading under the pointer', lightBelowAA: true },
  { text: '--gray-800', background: '--gray-50', where: 'sort mark' },
  { text: '--gray-800', background: '--gray-100', where: 'sort mark under the pointer' },
  { text: '--gray-900', background: '--gray-50', where: 'name of a row under the pointer, result figures' },
  { text: '--gray-900', background: '--blue-50', where: 'name of a selected row' },
  { text: '--gray-900', background: '--blue-100', where: 'name of a selected row under the pointer' },
  { text: '--gray-500', background: '--blue-50', where: 'size and date of a selected row', lightBelowAA: true },
  { text: '--gray-500', background: '--blue-100', where: 'size and date of a selected row under the pointer', lightBelowAA: true },
  { text: '--gray-400', background: '--gray-50', where: 'path of a row under the pointer', lightBelowAA: true },
  { text: '--gray-400', background: '--blue-50', where: 'path of a selected row', lightBelowAA: true },
  { text: '--gray-400', background: '--blue-100', where: 'path of a selected row under the pointer', lightBelowAA: true },
  { text: '--blue-700', background: '--blue-100', where: 'folder count badge, Cancel' },
  { text: '--blue-900', background: '--blue-50', where: 'progress phase' },
  { text: '--blue-600', background: '--blue-50', where: 'progress detail' },
  { text: '--blue-900', background: '--blue-200', where: 'Cancel under the pointer' },
  { text: '--red-700', background: '--red-50', where: 'error banner, Dismiss, failed mark of a row' },
  { text: '--red-700', background: '--red-200', where: 'Dismiss under the pointer', lightBelowAA: true },
  { text: '--gray-800', background: '--yellow-100', where: 'in-use mark of a row' },
  { text: '--gray-600', background: '--gray-100', where: 'removing mark of a row' },
  { text: '--red-700', background: '--surface', where: 'warning of the confirmation' },
  { text: '--green-600', background: '--gray-50', where: 'space freed', lightBelowAA: true },
  { text: '--red-600', background: '--gray-50', where: 'failed count' },
  { text: '--on-fill', background: '--fill-red', where: 'Delete Selected, Delete' },
  { text: '--on-fill', background: '--fill-red-hover', where: 'Delete Selected and Delete under the pointer', lightBelowAA: true },
  { text: '--on-fill', background: '--fill-blue', where: 'Select Folder to Scan' },
  { text: '--on-fill', background: '--fill-blue-hover', where: 'Select Folder to Scan under the pointer' },
  { text: '--on-fill', background: '--fill-coffee', where: 'donation button', lightBelowAA: true },
  { text: '--on-fill', background: '--fill-coffee-hover', where: 'donation button under the pointer', lightBelowAA: true },
];
